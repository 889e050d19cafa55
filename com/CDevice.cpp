// The Device object's life, its borrowed context, the Device frame and its table, and the
// forty members, each a call of the printer model in that frame.
#include "com/CDevice.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include "com/Library.h"
#include "core/ConfigurationVariables.h"
#include "core/StatusCodes.h"
#include "core/StringConversion.h"
#include "core/StringFormat.h"
#include "core/VariantConversion.h"
#include "printer/Helpers.h"
#include "printer/T3Prn.h"

namespace tyxo::com {

namespace {

using Alarm = CDevice::Alarm;

// What differs from member to member in the frame: the report name (not always the type
// library's), the alarm steps, and whether the device pair and the open check are taken.
// In the order of the interface's slots (CDevice::Member).
using M = CDevice::Member;
// `run` indexes this table by the enum value, so a member's behaviour in the frame is changed here
// and not in its method. The last column drives two things at once: with true the call takes the
// device pair of locks and must find an open printer, with false it does neither.
// GetStatusMessageString is the one row with false. The name column is what errors carry, so
// SetCardPreFeed reports itself as "SetPreFeed".
constexpr CDevice::Row kMembers[static_cast<size_t>(M::Count)] = {
    {M::GetHeadResistance, "GetHeadResistance", Alarm::Raised, true},
    {M::SetHeadResistance, "SetHeadResistance", Alarm::Raised, true},
    {M::GetNetworkParams, "GetNetworkParams", Alarm::StartEnd, true},
    {M::SetNetworkParams, "SetNetworkParams", Alarm::Record, true},
    {M::GetDeviceInfo, "GetDeviceInfo", Alarm::StartEnd, true},
    {M::GetMagneticEncoderConfiguration, "GetMagneticEncoderConfiguration", Alarm::StartEnd, true},
    {M::GetTotalCardCount, "GetTotalCardCount", Alarm::StartEnd, true},
    {M::GetStatusMessageString, "GetStatusMessageString", Alarm::None, false},
    {M::GetPrinterStatus, "GetPrinterStatus", Alarm::None, true},  // the record's word, written by the member
    {M::GetRibbonParams, "GetRibbonParams", Alarm::StartEnd, true},
    {M::GetSensorStates, "GetSensorStates", Alarm::StartEnd, true},
    {M::GetSensorValues, "GetSensorValues", Alarm::StartEnd, true},
    {M::GetSmartCardConfiguration, "GetSmartCardConfiguration", Alarm::StartEnd, true},
    {M::UpgradeFirmware, "UpgradeFirmware", Alarm::StartEnd, true},
    {M::SetXOffset, "SetXOffset", Alarm::StartEnd, true},
    {M::GetXOffset, "GetXOffset", Alarm::StartEnd, true},
    {M::MoveCard, "MoveCard", Alarm::StartEnd, true},
    {M::GetYOffset, "GetYOffset", Alarm::StartEnd, true},
    {M::SetYOffset, "SetYOffset", Alarm::StartEnd, true},
    {M::BuildOCPMessage, "BuildOCPMessage", Alarm::None, true},
    {M::DisplayOCPMessage, "DisplayOCPMessage", Alarm::StartEnd, true},
    {M::ClearOCPMessage, "ClearOCPMessage", Alarm::EndOnly, true},
    {M::GetConfiguration, "GetConfiguration", Alarm::StartEnd, true},
    {M::GetCardPreFeed, "GetCardPreFeed", Alarm::Raised, true},
    {M::SetCardPreFeed, "SetPreFeed", Alarm::Raised, true},
    {M::GetSmartCardOffset, "GetSmartCardOffset", Alarm::Raised, true},
    {M::SetSmartCardOffset, "SetSmartCardOffset", Alarm::Raised, true},
    {M::GetATMMode, "GetATMMode", Alarm::Raised, true},
    {M::SetATMMode, "SetATMMode", Alarm::Raised, true},
    {M::GetPrintCapability, "GetPrintCapability", Alarm::Raised, true},
    {M::GetDisplayedOCPMessage, "GetDisplayedOCPMessage", Alarm::StartEnd, true},
    {M::UpgradeEthernetFirmware, "UpgradeEthernetFirmware", Alarm::StartEnd, true},
    {M::GetEndOfPrint, "GetEndOfPrint", Alarm::Raised, true},
    {M::SetEndOfPrint, "SetEndOfPrint", Alarm::Raised, true},
    {M::GetMonoBias, "GetMonoBias", Alarm::Raised, true},
    {M::SetMonoBias, "SetMonoBias", Alarm::Raised, true},
    {M::SendCommand, "SendCommand", Alarm::QueryEnd, true},
    {M::GetErrorCount, "GetErrorCount", Alarm::QueryEnd, true},
    {M::GetPrintOptimizationMode, "GetPrintOptimizationMode", Alarm::Raised, true},
    {M::SetPrintOptimizationMode, "SetPrintOptimizationMode", Alarm::Raised, true},
};

// A row out of place would give a member another one's name, locks and alarm steps without any
// error at run time, so the order is proved when the file is built.
static_assert(EveryRowInItsSlot(kMembers), "one row per member, in the order of CDevice::Member");

// RequireNetwork refuses with this text when the device type is anything but "ENET".
constexpr char kNotOverUsbText[] = "Operation not supported over USB.";
// Used where SupportsExtCmds is false: clearing the panel message and reading back the displayed
// one.
constexpr char kOldFirmwareText[] = "Operation not supported with current firmware version.";
constexpr char kPanelCharacterText[] = "Argument 'message' holds a character the operator panel cannot show.";
constexpr char kFirmwarePathText[] = "Argument 'firmwareFile' holds characters that cannot be used.";
constexpr char kFirmwareNameText[] = "Argument 'firmwareFile' is Empty or NULL.";
// Counted in wide characters before the text is narrowed: 36 are accepted, 37 are refused.
constexpr size_t kPanelLength = 36;
// The printer takes a moment after a download before it answers again; a refusal of the
// image has arrived by then.
constexpr uint32_t kAfterFirmwareMs = 1500;

// True for the kinds whose members must be given an alarmCode pointer. For None and Raised the
// pointer may be null, as the property accessors pass nullptr, so neither `start` nor `end`
// touches it for them.
bool HasAlarmCode(Alarm alarm) { return alarm != Alarm::None && alarm != Alarm::Raised; }

// A NULL BSTR counts as empty text. The length comes from the BSTR itself and not from a
// terminator, so a zero inside the text survives the copy; PathNamesOneFile and PanelCanShow can
// only refuse such a zero because of that.
std::wstring TextOf(BSTR text) { return text ? std::wstring(text, ::SysStringLen(text)) : std::wstring(); }

// Detach hands the string over to the COM caller, who frees it. Nothing here may keep or free it
// afterwards.
BSTR Out(const std::string& text) { return StringToBstr(text).Detach(); }
// The wide counterpart of Out, with the same handover of ownership.
BSTR OutWide(const std::wstring& text) { return WStringToBstr(text).Detach(); }

// A decimal number from the leading digits of a reply; 0 when there are none.
int32_t LeadingNumber(const std::string& text) {
    // strtol stops at the first character that is no digit, so "12 left" gives 12 and "none" gives
    // 0. It saturates at the ends of long; the clamp keeps the narrowing in range where long is
    // wider than 32 bits.
    return static_cast<int32_t>(std::clamp<long>(std::strtol(text.c_str(), nullptr, 10), INT32_MIN, INT32_MAX));
}

// The panel shows Latin-1 text; a control character (or one whose low byte is one, once
// narrowed) would end the display command and start another.
bool PanelCanShow(const std::wstring& text) {
    // The upper bound is what catches the narrowing case: U+010D has the low byte 0x0D, a carriage
    // return, and is refused because it lies above 0xFF. Empty text passes, and BuildOCPMessage
    // deals with it later.
    return std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= 0x20 && c != 0x7F && c <= 0xFF; });
}

// The file is opened by the client's wide name; a zero inside it would end the name early,
// at the name of another file.
bool PathNamesOneFile(const std::wstring& path) { return path.find(L'\0') == std::wstring::npos; }

// An address as the client wrote it: dotted IPv4 before it is narrowed, not after.
bool IsAddressAsWritten(const std::wstring& text) {
    // If narrowing replaces a character, widening the result gives a different text and the
    // address is refused. Checking only the narrow form could accept digits the client never
    // wrote.
    const std::string narrow = NarrowString(text);
    return WidenString(narrow) == text && T3Prn::IsDottedIPv4(narrow);
}

}  // namespace

// The context starts out empty, so frameIsOpen stays false until `attach` has supplied a printer,
// helpers and a configuration record.
CDevice::CDevice(HRESULT& /*result*/) : ErrorReporting(kEventSourceName, &CLSID_Device, &IID_IDevice) {}

CDevice::~CDevice() = default;

// Copies the context, but the printer, helpers and configuration it points to remain the Job's.
// They must stay alive until `detach` is called.
void CDevice::attach(const JobContext& context) { mContext = context; }

// Puts an empty context in place, which drops the borrowed pointers. From then on members whose
// row asks for an open printer fail the open check.
void CDevice::detach() { mContext = JobContext(); }

// Gives an empty name when there is no printer, so it can be called on a Device that was never
// attached or has been detached.
std::string CDevice::frameSymbolicName() const {
    return mContext.printer ? mContext.printer->GetSymbolicName() : std::string();
}

std::string CDevice::frameDeviceName() const { return NarrowString(mContext.deviceName); }

// A Device its Job has not opened, or one a client made itself, has no printer.
bool CDevice::frameIsOpen() const {
    // The null tests come first because IsOpen is called through the printer pointer. Helpers and
    // configuration are required too, since the members reach them through the Call without
    // testing them again.
    return mContext.printer != nullptr && mContext.helpers != nullptr && mContext.config != nullptr &&
           mContext.printer->IsOpen();
}

// ---------------------------------------------------------------- the call

void CDevice::Call::keep() {
    // Keeps the first alarm of the call. If three operations leave the codes 0, 5 and 7, mKept
    // ends as 5: the zero does not settle it, and the later 7 no longer replaces the 5. A member
    // made of several operations thus holds on to the alarm that came first.
    if (mKept == 0) mKept = status().alarmCode;
}

// To be called after each printer operation and before its results are used or cached. When it
// throws, the rest of the member's body is skipped, and so is the frame's alarm end.
void CDevice::Call::check() {
    // A property's accessor has no alarm code: an alarm passed over would read as success,
    // and a setter would go on to save and cache a value the printer refused.
    if (mAlarm == Alarm::Raised && error.isSet()) throw Error(error);
    // The alarm is kept only when CheckForError returns, so an operation that ends in an exception
    // adds nothing to the kept code.
    Helpers::CheckForError(error, status());
    keep();
}

// The usual refusal for a bad argument: the InvalidArgument code, marked Retry, with the member's
// own text.
void CDevice::Call::refuse(const char* detail) const { refuse(status::InvalidArgument, Retry, detail); }

// Does not return. Callers write it as a plain statement in a guard and rely on the exception to
// stop the member, under the report name from the table.
void CDevice::Call::refuse(int32_t code, ErrorType type, const char* detail) const {
    throw Error(mReportName, code, type, detail);
}

// The alarm step before the member's own operations. The row's kind decides whether the printer is
// asked for its alarm, whether a failure of that question counts, and whether the status record is
// cleared.
void CDevice::Call::start(Alarm alarm, short* alarmCode) {
    switch (alarm) {
        // The printer's standing alarm goes to the caller first, and a failed query ends the
        // member before its own operation is sent.
        case Alarm::StartEnd:
            *alarmCode = helpers().GetAlarmCode(error, false);
            // Cleared between the query and the check, so that `check` judges the query's own
            // error and `keep` does not pick up an alarm an earlier call left in the shared
            // record.
            status().clear();
            check();
            break;
        // Like StartEnd, the caller gets the standing alarm, but the error goes into a local
        // object that is dropped, so a printer that cannot answer the query does not block
        // SendCommand or GetErrorCount.
        case Alarm::QueryEnd: {
            // The query's failure is not this member's: its own command follows at once.
            Error query;
            *alarmCode = helpers().GetAlarmCode(query, false);
            break;
        }
        // No query is sent. The zero gives the caller a defined value, since `end` writes only a
        // nonzero word for this kind.
        case Alarm::EndOnly:
            *alarmCode = 0;
            break;
        // Only the record is cleared here. The caller's alarmCode is written by `end`, which for
        // this kind does so even when the word is zero.
        case Alarm::Record:
            status().clear();
            break;
        // These kinds may come with a null alarmCode, so nothing is written through it.
        case Alarm::None:
        case Alarm::Raised:
            break;
    }
}

// The alarm step after the body. It is reached only when the body returned normally; after an
// exception the caller's alarmCode still holds what `start` wrote.
void CDevice::Call::end(Alarm alarm, short* alarmCode) {
    if (!HasAlarmCode(alarm)) return;
    const uint32_t word = alarmWord();
    // The record carries the call's alarm for whoever reads it next.
    status().alarmCode = word;
    // A zero word does not erase the alarm found by `start`: if the query gave 5 and the member's
    // operations raised nothing, the caller still sees 5. Record has no such earlier value, so it
    // writes zero as well. Only the low 16 bits fit, read as signed: a word of 65019 (0xFDFB)
    // reaches the caller as -517.
    if (word != 0 || alarm == Alarm::Record) *alarmCode = static_cast<short>(word & 0xFFFF);
}

// The Device frame: the row's locks and open check, the member's argument checks, the
// alarm start, the printer operations, the alarm end.
template <class Checks, class Body>
HRESULT CDevice::run(Member member, short* alarmCode, Checks&& checks, Body&& body) {
    // The enum value is the index. The static_assert on the table makes this lookup valid, so a
    // new member needs its row in the same position.
    const Row& row = kMembers[static_cast<size_t>(member)];
    // One flag fills both the lock and the open-check field, so a member cannot ask for an open
    // printer without also taking the locks.
    const FrameRow frame{row.reportName, row.locked ? Lock::DevicePair : Lock::None, row.locked};
    return RunFrame(*this, &mMethodName, frame, [&]() -> HRESULT {
        // A fresh Call per invocation, so no error or kept alarm carries over from an earlier
        // member.
        Call call(*this, row.reportName, row.alarm);
        // The checks come before the alarm start, so a refused argument is reported without the
        // alarm query having been sent.
        checks(call);
        // Tested after the member's own checks, so a member's more specific text for its own
        // arguments wins. It has to come before `start`, which writes through the pointer.
        if (HasAlarmCode(row.alarm)) call.requireOut(kNullArguments, alarmCode);
        call.start(row.alarm, alarmCode);
        HRESULT hr = S_OK;
        // Most bodies return nothing and succeed with S_OK unless they throw. A body that returns
        // an HRESULT, such as the sensor reads, decides the member's result itself.
        if constexpr (std::is_void_v<std::invoke_result_t<Body, Call&>>) {
            body(call);
        } else {
            hr = body(call);
        }
        // Runs even when the body returned a failing HRESULT, so the alarm code is delivered along
        // with that failure. An exception skips it.
        call.end(row.alarm, alarmCode);
        return hr;
    });
}

namespace {
// For members that have nothing to test before the alarm start. Values passed to such setters go
// to the printer model as the client gave them.
constexpr auto kNoChecks = [](CDevice::Call&) {};

// The identity and configuration reads clear what they fill and fill it again from the
// printer, in a record of their own: the Job's record takes it only when every read of the
// member passed, so that a read the printer refuses, or answers with an alarm, leaves the
// identity that the layers' side check and the print-optimization mode go by.
class OwnRecord {
public:
    // Starts as a copy of the Job's record, so sections that the read neither clears nor fills
    // still hold the Job's values when `finish` copies the whole record back. The redirect then
    // makes the printer model fill this copy.
    explicit OwnRecord(CDevice::Call& call) : mCall(call), mRecord(call.config()) {
        mRedirect.emplace(call.printer(), mRecord);
    }
    // Still valid after `finish`, which lets a member answer from what the printer just said even
    // when the Job's record did not take it.
    ConfigurationVariables& record() { return mRecord; }
    // After each printer operation of the read, in place of the call's own check.
    void check() {
        // Noted before the call's own check, which can throw or let an alarm through. The flag
        // only ever goes from true to false, so one failed read among several is enough to keep
        // the Job's record as it was.
        mPassed = mPassed && mCall.error.isClear();
        mCall.check();
    }
    // The reads are over: the printer model has its record back, and it takes this one
    // when they passed.
    void finish() {
        // The redirect ends before the copy, so the model is back on its own record when that
        // record receives the new values. If a check threw earlier, this function is not reached
        // and the Job's record is unchanged.
        mRedirect.reset();
        if (mPassed) mCall.config() = mRecord;
    }

private:
    CDevice::Call& mCall;
    // Declared before the redirect and therefore destroyed after it. When an exception unwinds the
    // member, the model stops using this record while it still exists.
    ConfigurationVariables mRecord;
    std::optional<T3Prn::RecordRedirect> mRedirect;
    bool mPassed = true;
};
}  // namespace

// ---------------------------------------------------------------- status and identity

STDMETHODIMP CDevice::GetPrinterStatus(BSTR* status, LONG* errorCode, LONG* jobsPending, LONG* jobsActive,
                                       LONG* jobsComplete, LONG* jobErrors, LONG* jobsTotal, LONG* nextActionID,
                                       short* alarmCode) {
    // The row's kind is None, so the frame neither asks for nor writes an alarm. The body fills
    // both errorCode and alarmCode from one word.
    return run(
        Member::GetPrinterStatus, alarmCode,
        [&](Call& call) {
            // The pointers are tested before the counters are zeroed through them. A call the
            // printer refuses afterwards therefore leaves zero counters and not the caller's old
            // values.
            call.requireOut(kNullArguments, status, errorCode, jobsPending, jobsActive, jobsComplete, jobErrors,
                            jobsTotal, nextActionID, alarmCode);
            *errorCode = *jobsPending = *jobsActive = *jobsComplete = *jobErrors = *jobsTotal = *nextActionID = 0;
        },
        [&](Call& call) {
            std::string word;
            call.printer().GetDeviceStatus(word, call.status(), call.error, true);
            call.check();
            *status = Out(word);
            *jobsPending = call.printer().GetJobsPending();
            *jobsActive = call.printer().GetJobsActive();
            *jobsTotal = call.printer().Registry().GetJobsTotal();
            *jobErrors = call.printer().Registry().GetJobErrors();
            *jobsComplete = call.printer().Registry().GetJobsComplete();
            *nextActionID = call.helpers().GetNextActionID();
            // The same word goes out twice: whole as errorCode and cut to 16 signed bits as
            // alarmCode. For 65019 the caller gets 65019 and -517.
            const uint32_t alarm = call.alarmWord();
            *errorCode = static_cast<LONG>(alarm);
            *alarmCode = static_cast<short>(alarm & 0xFFFF);
        });
}

STDMETHODIMP CDevice::GetDeviceInfo(BSTR* vendor, BSTR* model, BSTR* serialNumber, BSTR* MAC, BSTR* headSerialNumber,
                                    BSTR* oemCode, BSTR* firmwareVersion, short* alarmCode) {
    // Two reads at most, the identity and, on a network printer, its parameters for the MAC
    // address. Both go into an OwnRecord, so the Job's record changes only when both passed.
    return run(
        Member::GetDeviceInfo, alarmCode,
        [&](Call& call) {
            call.requireOut(kNullArguments, vendor, model, serialNumber, MAC, headSerialNumber, oemCode,
                            firmwareVersion);
        },
        [&](Call& call) {
            OwnRecord own(call);
            // Clearing first makes a field the printer does not report come out cleared, not left
            // over from an earlier read.
            own.record().ClearDevInfoStruct();
            call.printer().GetDeviceInfo(call.status(), call.error, true, true);
            own.check();
            // Cleared for USB printers as well. There the network read is skipped, and the MAC the
            // caller gets comes from this cleared section.
            own.record().ClearNetworkInfoStruct();
            if (call.printer().GetDeviceType() == "ENET") {
                call.printer().GetNetworkParams(call.status(), call.error, true);
                own.check();
            }
            own.finish();
            // Read from the own record and not from the Job's, which may have declined the values
            // after an alarm.
            const DevInfoStruct& info = own.record().devInfo;
            *vendor = Out(info.vendor);
            *model = Out(info.model);
            *serialNumber = Out(info.serialNumber);
            *MAC = Out(own.record().networkInfo.macAddress);
            *headSerialNumber = Out(info.headNumber);
            *oemCode = Out(info.oemCode);
            *firmwareVersion = Out(info.firmwareVersion);
        });
}

STDMETHODIMP CDevice::GetStatusMessageString(LONG statusCode, BSTR* message) {
    // The body does not use its Call, and the row asks for neither locks nor an open printer, so a
    // client can translate a code on a Device that is not open. There is no alarmCode, hence the
    // nullptr.
    return run(
        Member::GetStatusMessageString, nullptr, [&](Call& call) { call.requireOut(kNullArguments, message); },
        [&](Call&) {
            std::wstring text;
            Helpers::GetMessageString(kEventSourceName, &CLSID_Device, statusCode, text);
            // Message-table texts end in a line end.
            if (text.find(L"\r\n") != std::wstring::npos) text.resize(text.size() - 2);
            *message = OutWide(text);
        });
}

STDMETHODIMP CDevice::GetRibbonParams(LONG* type, BSTR* description, BSTR* oem, LONG* initialSize,
                                      LONG* panelsRemaining, short* alarmCode) {
    // The ribbon section is cleared and read in the Job's record directly, without an OwnRecord.
    // After a refused read it stays cleared, so an old panel count cannot pass for a current one.
    return run(
        Member::GetRibbonParams, alarmCode,
        [&](Call& call) { call.requireOut(kNullArguments, type, description, oem, initialSize, panelsRemaining); },
        [&](Call& call) {
            call.config().ClearRibbonInfoStruct();
            call.printer().GetMedia(call.status(), call.error, true, true);
            call.check();
            const RibbonInfoStruct& ribbon = call.config().ribbonInfo;
            *type = ribbon.type;
            *initialSize = ribbon.initialSize;
            *panelsRemaining = ribbon.panelsRemaining;
            *description = Out(ribbon.description);
            *oem = Out(ribbon.oemCode);
        });
}

namespace {

// The sensor lines, widened, into the caller's VARIANT; the conversion's result is the member's.
template <class Read>
HRESULT SensorLines(CDevice::Call& call, VARIANT* output, Read read) {
    // `read` is a pointer to one of two printer-model members with the same signature, so states
    // and values share the check and the conversion. The caller's VARIANT is filled only after the
    // check has passed.
    std::vector<std::string> lines;
    (call.printer().*read)(lines, call.status(), call.error, true);
    call.check();
    std::vector<std::wstring> wide;
    wide.reserve(lines.size());
    for (const std::string& line : lines) wide.push_back(WidenString(line));
    // The conversion can fail on its own, and its HRESULT goes back through `run`, which still
    // performs the alarm end.
    return WStringVectorToVariant(wide, output);
}

}  // namespace

STDMETHODIMP CDevice::GetSensorStates(VARIANT* sensorStates, short* alarmCode) {
    return run(
        Member::GetSensorStates, alarmCode,
        [&](Call& call) { call.requireOut("Argument 'sensorStates' is NULL.", sensorStates); },
        [&](Call& call) { return SensorLines(call, sensorStates, &T3Prn::GetSensorStates); });
}

STDMETHODIMP CDevice::GetSensorValues(VARIANT* sensorValues, short* alarmCode) {
    return run(
        Member::GetSensorValues, alarmCode,
        [&](Call& call) { call.requireOut("Argument 'sensorValues' is NULL.", sensorValues); },
        [&](Call& call) { return SensorLines(call, sensorValues, &T3Prn::GetSensorValues); });
}

STDMETHODIMP CDevice::GetTotalCardCount(LONG* cardCount, short* alarmCode) {
    return run(
        Member::GetTotalCardCount, alarmCode,
        [&](Call& call) {
            // The pointer is tested, then zeroed, so a refused read leaves 0 in the caller's
            // count.
            call.requireOut("Argument 'cardCount' is NULL.", cardCount);
            *cardCount = 0;
        },
        [&](Call& call) {
            // A local is needed because the model takes an int32_t reference, which cannot bind to
            // a LONG. It also keeps the caller's value untouched until the check has passed.
            int32_t count = 0;
            call.printer().GetTotalCardCount(count, call.status(), call.error, true);
            call.check();
            *cardCount = count;
        });
}

STDMETHODIMP CDevice::GetErrorCount(LONG* errorCount, short* alarmCode) {
    // The number comes from the print-count reply, whose second field is taken as the error count.
    // A reply of "1200 3" gives 3, while one with fewer than two fields gives -1, which tells a
    // missing count from a count of zero.
    return run(
        Member::GetErrorCount, alarmCode, [&](Call& call) { call.requireOut(kNullArguments, errorCount); },
        [&](Call& call) {
            std::string text;
            call.printer().GetPrintCount(text, call.status(), call.error, true);
            call.check();
            // The array size and the limit given to SplitString must stay equal, as the limit is
            // what bounds the writes into the array.
            std::string fields[5];
            uint32_t count = 0;
            Helpers::SplitString(text, " ", fields, 5, count);
            *errorCount = count >= 2 ? LeadingNumber(fields[1]) : -1;
        });
}

STDMETHODIMP CDevice::GetSmartCardConfiguration(BSTR* encoderType, short* alarmCode) {
    // Reports one word for two flags. Internal is tested first, so a printer with both flags set
    // is reported as "internal".
    return run(
        Member::GetSmartCardConfiguration, alarmCode,
        [&](Call& call) { call.requireOut("Argument 'encoderType' cannot be NULL.", encoderType); },
        [&](Call& call) {
            call.config().ClearSmartCardInfoStruct();
            call.printer().GetSmartCardConfiguration(call.status(), call.error, true, true);
            call.check();
            const SmartCardInfoStruct& smartCard = call.config().smartCardInfo;
            *encoderType = OutWide(smartCard.internalEncoder   ? L"internal"
                                   : smartCard.externalEncoder ? L"external"
                                                               : L"none");
        });
}

STDMETHODIMP CDevice::GetMagneticEncoderConfiguration(BSTR* headType, BSTR* stripeLocation, short* alarmCode) {
    return run(
        Member::GetMagneticEncoderConfiguration, alarmCode,
        [&](Call& call) { call.requireOut(kNullArguments, headType, stripeLocation); },
        [&](Call& call) {
            // Cleared first, so a format or head placement that the printer leaves out is not
            // answered from an earlier read.
            call.config().ClearMagEncoderInfoStruct();
            call.printer().GetMagEncoderConfig(call.status(), call.error, true, true);
            call.check();
            *headType = Out(call.config().magEncoderInfo.format);
            *stripeLocation = Out(call.config().magEncoderInfo.headPlacement);
        });
}

STDMETHODIMP CDevice::get_PrintCapability(TransferTypeEnum* pVal) {
    return run(
        Member::GetPrintCapability, nullptr, [&](Call& call) { call.requireOut(kNullArguments, pVal); },
        [&](Call& call) {
            // The answer is the return value, while failure travels in the error object. The check
            // must come before the value is used, or a failed read could pass for a single-sided
            // printer.
            const bool dual = call.printer().GetPrintCapability(call.status(), call.error, true);
            call.check();
            *pVal = dual ? DualSided : SingleSided;
        });
}

STDMETHODIMP CDevice::GetConfiguration(BSTR* xmlConfig, short* alarmCode) {
    return run(
        Member::GetConfiguration, alarmCode, [&](Call& call) { call.requireOut("Argument 'xmlConfig' is NULL.", xmlConfig); },
        [&](Call& call) {
            // One printer-model call fills many sections, so they are cleared and filled in a
            // separate record. If a check throws or sees an alarm, the Job keeps its previous
            // sections complete, not half refreshed.
            OwnRecord own(call);
            ConfigurationVariables& config = own.record();
            // Seven sections are cleared. The magnetic encoder section and the panel message are
            // not among them, so those keep the values copied from the Job's record unless the
            // read writes them.
            config.ClearDevInfoStruct();
            config.ClearNetworkInfoStruct();
            config.ClearRibbonInfoStruct();
            config.ClearSmartCardInfoStruct();
            config.ClearCardOffsetInfoStruct();
            config.ClearLcdInfoStruct();
            config.ClearCleaningInfoStruct();
            std::string xml;
            call.printer().GetConfiguration(xml, call.status(), call.error, true);
            own.check();
            own.finish();
            *xmlConfig = Out(xml);
        });
}

// ---------------------------------------------------------------- printer settings

namespace {

// A setter's range: the value, the bounds and the member's text, formatted with the three
// numbers unless the text holds none.
void CheckRange(CDevice::Call& call, long value, long low, long high, const char* text) {
    // Both bounds are allowed. With 0 to 48, an x offset of 48 passes and 49 is refused as
    // "Invalid xOffset value: 49 - min value: 0, max value: 48." A text holding a percent sign
    // must have exactly three %d, for the value, the low and the high bound.
    if (value >= low && value <= high) return;
    const std::string detail =
        std::strchr(text, '%') ? FormatString(text, static_cast<int>(value), static_cast<int>(low), static_cast<int>(high))
                               : std::string(text);
    call.refuse(detail.c_str());
}

// Setters call this once the printer has accepted the new value and before they cache it. If
// saving fails, the exception leaves the cached value as it was.
void SaveSettings(CDevice::Call& call) {
    call.printer().SaveData(call.status(), call.error);
    call.check();
}

// Returns a reference into the record, so the same lookup serves reading, presetting and storing.
// Any side other than Front selects the back field, matching the `side == Front` flag passed to
// the printer model.
int16_t& OffsetField(CardOffsetInfoStruct& offsets, bool x, SideEnum side) {
    const bool front = side == Front;
    if (x) return front ? offsets.xOffsetFront : offsets.xOffsetBack;
    return front ? offsets.yOffsetFront : offsets.yOffsetBack;
}

// The print-optimization setting exists only on the listed models: 65019, nothing sent.
void RequireListedModel(CDevice::Call& call) {
    if (!call.helpers().isListedModel()) throw Error("", status::InvalidDevice, Fatal, nullptr);
}

// Refreshes devInfo.monoBias from the printer. The mode accessors need it because a change of the
// print-optimization mode can change the bias, and the cached one would then be stale.
void RereadMonoBias(CDevice::Call& call) {
    call.printer().GetMonoBias(call.status(), call.error, true, true);
    call.check();
}

}  // namespace

STDMETHODIMP CDevice::get_HeadResistance(LONG* resistance) {
    return run(
        Member::GetHeadResistance, nullptr, [&](Call& call) { call.requireOut(kNullArguments, resistance); },
        [&](Call& call) {
            int32_t value = 0;
            call.printer().GetHeadResistance(value, call.status(), call.error, true);
            call.check();
            *resistance = value;
        });
}

STDMETHODIMP CDevice::put_HeadResistance(LONG a) {
    return run(
        Member::SetHeadResistance, nullptr,
        [&](Call& call) {
            // Runs before anything is sent, and also makes the cast to unsigned in the body
            // lossless, since no negative value gets past it.
            CheckRange(call, a, 2000, 4275, "Invalid Printhead Resistance value: %d - min value: %d, max value: %d.");
        },
        [&](Call& call) {
            call.printer().SetHeadResistance(static_cast<uint32_t>(a), call.status(), call.error, true);
            call.check();
            SaveSettings(call);
            // Cached last, after the set and the save have both passed, so the record does not
            // claim a value the printer turned down.
            call.config().devInfo.headResistance = a;
        });
}

namespace {

constexpr char kXOffsetRange[] = "Invalid xOffset value: %d - min value: %d, max value: %d.";
constexpr char kYOffsetRange[] = "Invalid yOffset value: %d - min value: %d, max value: %d.";

// The getters preset the field, so that a printer that reports nothing gives -1.
void ReadOffset(CDevice::Call& call, bool x, SideEnum side, short* out) {
    // A reference into the Job's record, which the read below updates. The preset must therefore
    // come before the read and the copy to the caller after it.
    int16_t& field = OffsetField(call.config().cardOffsetInfo, x, side);
    // 0xFFFF is -1 as a signed 16-bit value. It lies outside the 0 to 48 the setters accept, so it
    // cannot be mistaken for a real offset. A refused read leaves it in the record.
    field = static_cast<int16_t>(0xFFFF);
    if (x) {
        call.printer().GetXOffset(side == Front, call.status(), call.error, true, true);
    } else {
        call.printer().GetYOffset(side == Front, call.status(), call.error, true, true);
    }
    call.check();
    *out = field;
}

// The order is send, check, save, cache. A failure at any step throws, and the cached offset keeps
// its old value.
void WriteOffset(CDevice::Call& call, bool x, SideEnum side, short value) {
    if (x) {
        call.printer().SetXOffset(side == Front, value, call.status(), call.error, true);
    } else {
        call.printer().SetYOffset(side == Front, value, call.status(), call.error, true);
    }
    call.check();
    SaveSettings(call);
    OffsetField(call.config().cardOffsetInfo, x, side) = value;
}

}  // namespace

STDMETHODIMP CDevice::GetXOffset(SideEnum side, short* xOffset, short* alarmCode) {
    return run(
        Member::GetXOffset, alarmCode, [&](Call& call) { call.requireOut("Argument 'xOffset' cannot be NULL.", xOffset); },
        [&](Call& call) { ReadOffset(call, true, side, xOffset); });
}

STDMETHODIMP CDevice::SetXOffset(SideEnum side, short xOffset, short* alarmCode) {
    return run(
        Member::SetXOffset, alarmCode, [&](Call& call) { CheckRange(call, xOffset, 0, 48, kXOffsetRange); },
        [&](Call& call) { WriteOffset(call, true, side, xOffset); });
}

STDMETHODIMP CDevice::GetYOffset(SideEnum side, short* yOffset, short* alarmCode) {
    return run(
        Member::GetYOffset, alarmCode, [&](Call& call) { call.requireOut("Argument 'yOffset' cannot be NULL.", yOffset); },
        [&](Call& call) { ReadOffset(call, false, side, yOffset); });
}

STDMETHODIMP CDevice::SetYOffset(SideEnum side, short yOffset, short* alarmCode) {
    return run(
        Member::SetYOffset, alarmCode, [&](Call& call) { CheckRange(call, yOffset, 0, 48, kYOffsetRange); },
        [&](Call& call) { WriteOffset(call, false, side, yOffset); });
}

STDMETHODIMP CDevice::get_EndOfPrint(short* pVal) {
    return run(
        Member::GetEndOfPrint, nullptr, [&](Call& call) { call.requireOut(kNullArguments, pVal); },
        [&](Call& call) {
            // Works as ReadOffset does, with -1 preset through a reference and returned when the
            // printer reports nothing. Only the front offset is handled, in the getter and in the
            // setter.
            int16_t& field = call.config().cardOffsetInfo.endOfPrintOffsetFront;
            field = static_cast<int16_t>(0xFFFF);
            call.printer().GetEndOfPrint(true, call.status(), call.error, true, true);
            call.check();
            *pVal = field;
        });
}

STDMETHODIMP CDevice::put_EndOfPrint(short a) {
    return run(
        Member::SetEndOfPrint, nullptr,
        [&](Call& call) { CheckRange(call, a, 0, 48, "Invalid endOfPrint value: %d - min value: %d, max value: %d."); },
        [&](Call& call) {
            call.printer().SetEndOfPrint(true, a, call.status(), call.error, true);
            call.check();
            SaveSettings(call);
            call.config().cardOffsetInfo.endOfPrintOffsetFront = a;
        });
}

STDMETHODIMP CDevice::get_MonoBias(short* pVal) {
    return run(
        Member::GetMonoBias, nullptr, [&](Call& call) { call.requireOut(kNullArguments, pVal); },
        [&](Call& call) {
            RereadMonoBias(call);
            // The record holds a double and the property a short. A bias of -3.7 gives -3, and NaN
            // or infinity gives 0. The clamp precedes the cast because converting an out-of-range
            // double to short is undefined.
            const double bias = call.config().devInfo.monoBias;
            // Toward zero, within a short; the printer's bias lies far inside it.
            *pVal = std::isfinite(bias) ? static_cast<short>(std::clamp(std::trunc(bias), -32768.0, 32767.0)) : 0;
        });
}

STDMETHODIMP CDevice::put_MonoBias(short a) {
    // The range text here has no percent sign, so CheckRange passes it on as it stands, without
    // the numbers.
    return run(
        Member::SetMonoBias, nullptr, [&](Call& call) { CheckRange(call, a, -127, 127, "Invalid value."); },
        [&](Call& call) {
            call.printer().SetMonoBias(a, call.status(), call.error, true);
            call.check();
            SaveSettings(call);
            call.config().devInfo.monoBias = a;
        });
}

STDMETHODIMP CDevice::get_CardPreFeed(VARIANT_BOOL* enabled) {
    return run(
        Member::GetCardPreFeed, nullptr, [&](Call& call) { call.requireOut(kNullArguments, enabled); },
        [&](Call& call) {
            bool state = false;
            call.printer().GetCardPreFeed(state, call.status(), call.error, true);
            call.check();
            // The getter refreshes the cached state as well, stored as 1 or 0, so the record
            // follows the printer even if the setting was changed elsewhere.
            call.config().devInfo.preFeedState = state ? 1 : 0;
            *enabled = ToVariantBool(state);
        });
}

STDMETHODIMP CDevice::put_CardPreFeed(VARIANT_BOOL a) {
    return run(Member::SetCardPreFeed, nullptr, kNoChecks, [&](Call& call) {
        // Any nonzero value means true: VARIANT_TRUE is -1, but a client that passes 1 is
        // understood too.
        const bool state = a != 0;
        call.printer().SetCardPreFeed(state, call.status(), call.error, true);
        call.check();
        // Saves through saveData with its extra flag and not through SaveSettings, but keeps the
        // same order: the save is checked before the state is cached.
        call.printer().saveData(call.status(), call.error, true);
        call.check();
        call.config().devInfo.preFeedState = state ? 1 : 0;
    });
}

STDMETHODIMP CDevice::get_SmartCardOffset(LONG* offset) {
    return run(
        Member::GetSmartCardOffset, nullptr, [&](Call& call) { call.requireOut(kNullArguments, offset); },
        [&](Call& call) {
            // The printer model hands back the reply as text. LeadingNumber turns it into the
            // offset, and a reply without a leading number gives 0.
            std::string reply;
            call.printer().getSmartCardOffset(reply, call.status(), call.error, true);
            call.check();
            *offset = LeadingNumber(reply);
        });
}

STDMETHODIMP CDevice::put_SmartCardOffset(LONG a) {
    // There is no range test on this side, so an offset the printer does not accept shows up as an
    // error from the check, before the save and the caching.
    return run(Member::SetSmartCardOffset, nullptr, kNoChecks, [&](Call& call) {
        call.printer().SetSmartCardOffset(a, call.status(), call.error, true);
        call.check();
        SaveSettings(call);
        call.config().smartCardInfo.offset = a;
    });
}

STDMETHODIMP CDevice::get_ATMMode(ATMModeEnum* mode) {
    return run(
        Member::GetATMMode, nullptr, [&](Call& call) { call.requireOut(kNullArguments, mode); },
        [&](Call& call) {
            int32_t value = 0;
            call.printer().GetATMMode(value, call.status(), call.error, true);
            call.check();
            *mode = static_cast<ATMModeEnum>(value);
        });
}

STDMETHODIMP CDevice::put_ATMMode(ATMModeEnum a) {
    return run(Member::SetATMMode, nullptr, kNoChecks, [&](Call& call) {
        call.printer().SetATMMode(a, call.status(), call.error, true);
        call.check();
        SaveSettings(call);
        // The record keeps the mode in one byte, so only the low eight bits of the enum value are
        // stored, while the printer model was given the whole value.
        call.config().devInfo.atmMode = static_cast<uint8_t>(a & 0xFF);
    });
}

STDMETHODIMP CDevice::get_PrintOptimizationMode(PrintOptimizationModeEnum* pVal) {
    return run(
        Member::GetPrintOptimizationMode, nullptr,
        [&](Call& call) {
            call.requireOut(kNullArguments, pVal);
            // Placed with the argument checks so that an unsupported model is refused before the
            // frame starts the member's printer operations.
            RequireListedModel(call);
        },
        [&](Call& call) {
            int32_t mode = 0;
            call.printer().GetPrintOptimizationMode(mode, call.status(), call.error, true);
            call.check();
            *pVal = static_cast<PrintOptimizationModeEnum>(mode);
            // The bias follows the mode.
            RereadMonoBias(call);
        });
}

STDMETHODIMP CDevice::put_PrintOptimizationMode(PrintOptimizationModeEnum a) {
    return run(
        Member::SetPrintOptimizationMode, nullptr, [&](Call& call) { RequireListedModel(call); },
        [&](Call& call) {
            // Unlike the other setters this one sends no separate save.
            call.printer().SetPrintOptimizationMode(a, call.status(), call.error, true);
            call.check();
            // Cached before the bias is read again. If that second read fails, the member reports
            // an error, but the record already holds the mode the printer accepted.
            call.config().devInfo.printOptimizationMode = a;
            RereadMonoBias(call);
        });
}

// ---------------------------------------------------------------- card movement, panel, raw commands

STDMETHODIMP CDevice::MoveCard(CardDirectionEnum direction, LONG steps, short* alarmCode) {
    return run(
        Member::MoveCard, alarmCode,
        [&](Call& call) {
            // Zero and negative counts are stopped here because the body casts to unsigned, where
            // -1 would become 4294967295 steps.
            if (steps < 1) call.refuse("Invalid value for 'steps'.");
        },
        [&](Call& call) {
            call.printer().MoveCard(direction, static_cast<uint32_t>(steps), call.status(), call.error, true);
            call.check();
        });
}

STDMETHODIMP CDevice::BuildOCPMessage(BSTR message, OCPDisplayModeEnum dispMode) {
    // Copied inside the frame, where running out of memory is the member's error.
    std::wstring wide;
    // Sends nothing to the printer: it checks the text and stores it in the Job's record for a
    // later DisplayOCPMessage. That is why the row has no alarm steps and `run` can be given a
    // nullptr.
    return run(
        Member::BuildOCPMessage, nullptr,
        [&](Call& call) {
            wide = TextOf(message);
            if (wide.size() > kPanelLength)
                call.refuse(FormatString("Argument 'message' exceeds max length of %d.", static_cast<int>(kPanelLength))
                                .c_str());
            // Tested on the wide text, before narrowing could turn an unsuitable character into
            // one that looks acceptable.
            if (!PanelCanShow(wide)) call.refuse(kPanelCharacterText);
        },
        [&](Call& call) {
            std::string text = NarrowString(wide);
            // An empty or NULL message is stored as a single space, so the record always has at
            // least one character to show.
            if (text.empty()) text.assign(1, ' ');
            OCPMessageStruct& panel = call.config().ocpMessage;
            // The clear has to come before the two assignments, or it would wipe the new message.
            // The reference taken above stays valid, as the section is emptied in place.
            call.config().ClearOCPMessageStruct();
            panel.message = text;
            panel.displayMode = dispMode;
        });
}

STDMETHODIMP CDevice::DisplayOCPMessage(short* alarmCode) {
    // No text is passed from here. BuildOCPMessage has to be called first to put the message and
    // display mode into the record.
    return run(Member::DisplayOCPMessage, alarmCode, kNoChecks, [&](Call& call) {
        call.printer().DisplayOCPMessage(call.status(), call.error);
        call.check();
    });
}

STDMETHODIMP CDevice::ClearOCPMessage(short* alarmCode) {
    return run(
        Member::ClearOCPMessage, alarmCode,
        [&](Call& call) {
            // Tested among the checks, so firmware without the extended commands is refused while
            // the stored message is still intact.
            if (!call.printer().SupportsExtCmds()) call.refuse(status::InvalidOperation, Retry, kOldFirmwareText);
        },
        [&](Call& call) {
            // Cleared before the command goes out, so the stored message is gone even if the
            // printer then refuses to clear its panel.
            call.config().ClearOCPMessageStruct();
            call.printer().ClearOCPMessage(call.status(), call.error, true);
            call.check();
        });
}

STDMETHODIMP CDevice::GetDisplayedOCPMessage(BSTR* message, short* alarmCode) {
    return run(
        Member::GetDisplayedOCPMessage, alarmCode,
        [&](Call& call) {
            call.requireOut("Argument 'message' cannot be NULL.", message);
            if (!call.printer().SupportsExtCmds()) call.refuse(status::InvalidOperation, Retry, kOldFirmwareText);
        },
        [&](Call& call) {
            std::string text;
            call.printer().GetDisplayedOCPMessage(text, call.status(), call.error, true);
            call.check();
            *message = Out(text);
        });
}

STDMETHODIMP CDevice::SendCommand(BSTR command, BSTR* cmdResponse, short* alarmCode) {
    return run(
        Member::SendCommand, alarmCode, [&](Call& call) { call.requireOut(kNullArguments, cmdResponse); },
        [&](Call& call) {
            std::string reply;
            // A NULL command is treated as empty text. The reply goes to the caller only after the
            // check, so a failed command leaves no partial answer.
            call.printer().sendCommand(NarrowString(TextOf(command)), reply, call.status(), call.error, true);
            call.check();
            *cmdResponse = Out(reply);
        });
}

// ---------------------------------------------------------------- network settings and firmware

namespace {

void RequireNetwork(CDevice::Call& call) {
    // Meant for the checks of members that change the network module. It stops a USB printer
    // before an alarm query or a file read takes place.
    if (call.printer().GetDeviceType() != "ENET") call.refuse(status::InvalidDevice, Retry, kNotOverUsbText);
}

// The client's file name, copied inside the frame, where running out of memory is the
// member's error.
std::wstring CheckedFirmwarePath(CDevice::Call& call, BSTR firmwareFile) {
    // The empty test comes first, so a NULL or empty name gets its own message. A name with a zero
    // inside is not empty and falls to the second test, which works because TextOf keeps such
    // zeros.
    std::wstring path = TextOf(firmwareFile);
    if (path.empty()) call.refuse(kFirmwareNameText);
    if (!PathNamesOneFile(path)) call.refuse(kFirmwarePathText);
    return path;
}

// The image read whole into a buffer of the call's own; a file that cannot be read fails
// the member before anything reaches the printer.
std::vector<uint8_t> ReadImage(CDevice::Call& call, const std::wstring& path, uint32_t& size) {
    std::vector<uint8_t> image;
    size = 0;
    // The report name is passed along so that a file error names the member the client called. The
    // error lands in the call's own object and the check that follows raises it.
    Helpers::ReadFirmwareFile(path, image, size, call.reportName(), call.error);
    call.check();
    return image;
}

}  // namespace

STDMETHODIMP CDevice::GetNetworkParams(BSTR* MAC, BSTR* ipAddress, BSTR* submask, BSTR* gateway,
                                       VARIANT_BOOL* dhcpEnabled, short* alarmCode) {
    return run(
        Member::GetNetworkParams, alarmCode,
        [&](Call& call) { call.requireOut(kNullArguments, MAC, ipAddress, submask, gateway, dhcpEnabled); },
        [&](Call& call) {
            // Reads straight into the Job's record, with no device type test here; whether the
            // connection allows it is left to the printer model and the check.
            call.printer().GetNetworkParams(call.status(), call.error, true);
            call.check();
            const NetworkInfoStruct& network = call.config().networkInfo;
            *MAC = Out(network.macAddress);
            *ipAddress = Out(network.ipAddress);
            *submask = Out(network.subnetMask);
            *gateway = Out(network.gateway);
            *dhcpEnabled = ToVariantBool(network.dhcp != 0);
        });
}

STDMETHODIMP CDevice::SetNetworkParams(BSTR ipAddress, BSTR submask, BSTR gateway, BoolTypeEnum dhcpEnabled,
                                       short* alarmCode) {
    // Gathered in one array so that the syntax check and the "was anything given" test cover the
    // same three arguments.
    const BSTR given[] = {ipAddress, submask, gateway};
    return run(
        Member::SetNetworkParams, alarmCode,
        [&](Call& call) {
            // First of all the checks, so on a USB printer the client hears about the connection
            // and not about an argument.
            RequireNetwork(call);
            call.requireOut(kNullArguments, alarmCode);
            // The DHCP rule knows these three only; another value would post addresses while
            // the module's DHCP stays on.
            if (dhcpEnabled != False_BT && dhcpEnabled != True_BT && dhcpEnabled != NoChange)
                call.refuse("Invalid value for 'dhcpEnabled'.");
            // NULL and empty addresses pass this loop; only text that is actually there has to be
            // a dotted IPv4 address.
            for (BSTR address : given) {
                const std::wstring text = TextOf(address);
                if (!text.empty() && !IsAddressAsWritten(text)) call.refuse("Invalid network address.");
            }
        },
        [&](Call& call) {
            // Tests for NULL and not for emptiness, so an empty but non-NULL string counts as
            // given and triggers the DHCP rule below.
            const bool anyAddress = std::any_of(std::begin(given), std::end(given), [](BSTR b) { return b != nullptr; });
            // The printer is asked for its current DHCP state only when the answer matters. With
            // an address, NoChange and DHCP on at the printer, the call is refused before anything
            // is set. With False_BT the same call skips the read and goes straight to the setting.
            if (anyAddress && dhcpEnabled != False_BT) {
                call.printer().GetNetworkParams(call.status(), call.error, true);
                call.check();
                if ((dhcpEnabled == True_BT || dhcpEnabled == NoChange) && call.config().networkInfo.dhcp != 0)
                    call.refuse("DHCP must be disabled when changing network settings.");
            }
            call.printer().SetNetworkParams(NarrowString(TextOf(ipAddress)), NarrowString(TextOf(submask)),
                                            NarrowString(TextOf(gateway)), dhcpEnabled, call.status(), call.error);
            call.check();
        });
}

STDMETHODIMP CDevice::UpgradeFirmware(BSTR firmwareFile, short* alarmCode) {
    // Declared outside the lambdas because the checks fill it and the body reads it. The copy
    // itself happens inside the frame.
    std::wstring path;
    return run(
        Member::UpgradeFirmware, alarmCode, [&](Call& call) { path = CheckedFirmwarePath(call, firmwareFile); },
        [&](Call& call) {
            uint32_t size = 0;
            // The buffer must outlive the download, which works on a bare pointer into it. An
            // unreadable file throws here, before the printer has been sent any of the image.
            const std::vector<uint8_t> image = ReadImage(call, path, size);
            // The data connection stays open through the pause, for the printer's verdict.
            call.printer().UpgradeFirmware(image.data(), static_cast<int32_t>(size), call.status(), call.error,
                                           false);
            // A download that already failed ends here, without the pause or the verdict read.
            call.check();
            Helpers::Wait(kAfterFirmwareMs);
            // The second half of the answer: the download call can pass and the printer still
            // refuse the image afterwards. Reading without the pause before it could miss that
            // refusal.
            call.printer().ReadFirmwareVerdict(call.status(), call.error, true);
            call.check();
        });
}

STDMETHODIMP CDevice::UpgradeEthernetFirmware(BSTR firmwareFile, short* alarmCode) {
    std::wstring path;
    return run(
        Member::UpgradeEthernetFirmware, alarmCode,
        [&](Call& call) {
            // The connection is tested before the file name, so over USB the member is refused
            // whatever path was given.
            RequireNetwork(call);
            path = CheckedFirmwarePath(call, firmwareFile);
        },
        [&](Call& call) {
            uint32_t size = 0;
            // As in UpgradeFirmware, the whole image is in memory before the transfer begins. This
            // download has no pause and no separate verdict read; its result is what the check
            // after it finds.
            const std::vector<uint8_t> image = ReadImage(call, path, size);
            call.printer().UpgradeEthernetFirmware(image.data(), static_cast<int32_t>(size), call.status(),
                                                   call.error);
            call.check();
        });
}

}  // namespace tyxo::com
