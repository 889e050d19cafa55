// The JobControl object's life, its borrowed context, and its 25 members: one table of
// report names and checks, one frame that walks it, and a body per member on the job record.
#include "com/CJobControl.h"

#include "com/Library.h"
#include "com/MethodFrame.h"

#include "core/ConfigurationVariables.h"
#include "core/JobVariables.h"
#include "core/MutexNames.h"
#include "core/StatusCodes.h"
#include "core/StringConversion.h"
#include "core/StringFormat.h"
#include "printer/T3Prn.h"

namespace tyxo::com {

namespace {

constexpr int16_t kMinIntensity = -100;
constexpr int16_t kMaxIntensity = 100;

// The encoder a member needs installed.
enum class Encoder : uint8_t { None, Magnetic, SmartCard };

// What a member checks of its arguments before it touches the record.
enum class Check : uint8_t {
    // Nothing is refused here. Enum setters with this check replace unknown values through Kept,
    // and the boolean setters take any value.
    None,
    PropertyOut,    // a property getter's output: not written through when null
    Intensity,      // -100 to 100
    ValueOut,       // an intensity getter's output
    ConvTypeOut,    // GetMonoConvType's output
    SmartCardType,  // not None
};

struct MemberRow {
    CJobControl::Member member;  // the slot the row sits in
    // Errors carry this name, not that of the COM method: get_FeederSource reports as
    // GetFeederSource.
    const char* reportName;
    Encoder encoder;
    Check check;
};

// In the order of the interface's slots (CJobControl::Member).
constexpr MemberRow kMembers[CJobControl::MemberCount] = {
    {CJobControl::GetMagVerification, "GetMagVerification", Encoder::Magnetic, Check::PropertyOut},
    {CJobControl::SetMagVerification, "SetMagVerification", Encoder::Magnetic, Check::None},
    {CJobControl::GetMagEncodingType, "GetMagEncodingType", Encoder::Magnetic, Check::PropertyOut},
    {CJobControl::SetMagEncodingType, "SetMagEncodingType", Encoder::Magnetic, Check::None},
    {CJobControl::GetMagCoercivity, "GetMagCoercivity", Encoder::Magnetic, Check::PropertyOut},
    {CJobControl::SetMagCoercivity, "SetMagCoercivity", Encoder::Magnetic, Check::None},
    {CJobControl::GetFeederSource, "GetFeederSource", Encoder::None, Check::PropertyOut},
    {CJobControl::SetFeederSource, "SetFeederSource", Encoder::None, Check::None},
    {CJobControl::GetDestination, "GetDestination", Encoder::None, Check::PropertyOut},
    {CJobControl::SetDestination, "SetDestination", Encoder::None, Check::None},
    {CJobControl::SetYellow, "SetYellowIntensity", Encoder::None, Check::Intensity},
    {CJobControl::GetYellow, "GetYellowIntensity", Encoder::None, Check::ValueOut},
    {CJobControl::GetMagenta, "GetMagentaIntensity", Encoder::None, Check::ValueOut},
    {CJobControl::SetMagenta, "SetMagentaIntensity", Encoder::None, Check::Intensity},
    {CJobControl::GetCyan, "GetCyanIntensity", Encoder::None, Check::ValueOut},
    {CJobControl::SetCyan, "SetCyanIntensity", Encoder::None, Check::Intensity},
    {CJobControl::GetBlack, "GetBlackIntensity", Encoder::None, Check::ValueOut},
    {CJobControl::SetBlack, "SetBlackIntensity", Encoder::None, Check::Intensity},
    {CJobControl::GetDataSource, "GetDataSource", Encoder::None, Check::PropertyOut},
    {CJobControl::SetDataSource, "SetDataSource", Encoder::None, Check::None},
    {CJobControl::SetMonoConv, "SetMonoConvType", Encoder::None, Check::None},
    {CJobControl::GetMonoConv, "GetMonoConvType", Encoder::None, Check::ConvTypeOut},
    {CJobControl::GetDeleteAfter, "GetDeleteAfter", Encoder::None, Check::PropertyOut},
    {CJobControl::SetDeleteAfter, "SetDeleteAfter", Encoder::None, Check::None},
    {CJobControl::SmartCard, "SmartCardConfiguration", Encoder::SmartCard, Check::SmartCardType},
};
static_assert(EveryRowInItsSlot(kMembers), "one row per member, in the order of CJobControl::Member");

// The values a setter keeps (bit n for the value n, on the full 32-bit argument) and the one
// that silently replaces any other.
struct Accepted {
    // In 0b10111 the bits 0, 1, 2 and 4 are set, so those values are kept, while 3 and everything
    // from 5 up are replaced.
    uint32_t values;
    int16_t otherwise;
};
constexpr Accepted kEncodingTypes{0b11, ISO};          // ISO, JIS
constexpr Accepted kCoercivities{0b11, HighCo};        // LowCo, HighCo
constexpr Accepted kFeederSources{0b1111, CardFeeder}; // ATMSlot to AutoDetect
constexpr Accepted kDestinations{0b11, Eject};         // Eject, Hold
constexpr Accepted kDataSources{0b10111, NoData};      // NoData and the single tracks 1, 2, 3
// Values 0 to 3 are kept; 4 or -1 would be stored as MonoDiffusion.
constexpr Accepted kMonoConvTypes{0b1111, MonoDiffusion};

int32_t Kept(const Accepted& rule, int32_t value) {
    // The range test has to come before the shift, since shifting by a negative count or by 32 and
    // more is undefined. Callers narrow to 16 bits only afterwards: 65537 is replaced here,
    // whereas narrowing it first would have made it pass as 1.
    const bool kept = value >= 0 && value < 32 && ((rule.values >> value) & 1u) != 0;
    return kept ? value : rule.otherwise;
}

// A side's field: Front selects the front one, every other side the back one.
template <class T>
struct SideFields {
    // Pointers to members let one body serve both sides of a card, with the record supplied at the
    // call.
    T JobVarsInfoStruct::*front;
    T JobVarsInfoStruct::*back;
    T& of(JobVarsInfoStruct& job, SideEnum side) const { return job.*(side == Front ? front : back); }
};
constexpr SideFields<int16_t> kYellow{&JobVarsInfoStruct::yellowIntensityFront, &JobVarsInfoStruct::yellowIntensityBack};
constexpr SideFields<int16_t> kMagenta{&JobVarsInfoStruct::magentaIntensityFront,
                                       &JobVarsInfoStruct::magentaIntensityBack};
constexpr SideFields<int16_t> kCyan{&JobVarsInfoStruct::cyanIntensityFront, &JobVarsInfoStruct::cyanIntensityBack};
constexpr SideFields<int16_t> kBlack{&JobVarsInfoStruct::blackIntensityFront, &JobVarsInfoStruct::blackIntensityBack};
// These fields are 32 bits wide, unlike the intensities, so SetMonoConvType stores its value
// without narrowing.
constexpr SideFields<int32_t> kMonoConv{&JobVarsInfoStruct::monoConvTypeFront, &JobVarsInfoStruct::monoConvTypeBack};

// Any nonzero value counts as true and is stored as 1, so a caller passing 1 and one passing
// VARIANT_TRUE leave the same record.
uint8_t Flag(VARIANT_BOOL value) { return value != 0 ? 1 : 0; }
// VARIANT_TRUE is -1, so the stored 1 cannot be handed out directly: a COM caller comparing with
// VARIANT_TRUE would take it for something else.
VARIANT_BOOL Bool(uint8_t flag) { return flag != 0 ? VARIANT_TRUE : VARIANT_FALSE; }

void CheckEncoder(const MemberRow& row, const ConfigurationVariables* config) {
    switch (row.encoder) {
        case Encoder::None: return;
        case Encoder::Magnetic:
            if (config == nullptr || config->magEncoderInfo.present == 0)
                throw Error(row.reportName, status::NoMagneticEncoder, Fatal, nullptr);
            return;
        case Encoder::SmartCard:
            if (config == nullptr ||
                (config->smartCardInfo.internalEncoder == 0 && config->smartCardInfo.externalEncoder == 0))
                throw Error(row.reportName, status::NoSmartCardEncoder, Fatal, nullptr);
            return;
    }
}

void CheckArgument(const MemberRow& row, int32_t argument, const void* out) {
    auto refuse = [&](const char* description) {
        throw Error(row.reportName, status::InvalidArgument, Retry, description);
    };
    switch (row.check) {
        case Check::None: return;
        case Check::PropertyOut:
            if (out == nullptr) refuse(kNullArguments);
            return;
        case Check::Intensity: {
            const int16_t value = static_cast<int16_t>(argument);
            if (value < kMinIntensity || value > kMaxIntensity)
                refuse(FormatString("Invalid intensity value: %d - min value: %d, max value: %d.", value,
                                    kMinIntensity, kMaxIntensity)
                           .c_str());
            return;
        }
        case Check::ValueOut:
            if (out == nullptr) refuse("Argument 'value' cannot be NULL.");
            return;
        case Check::ConvTypeOut:
            if (out == nullptr) refuse("Argument 'convType' cannot be NULL.");
            return;
        case Check::SmartCardType:
            if (argument == None) refuse("Invalid smartcard type.");
            return;
    }
}

}  // namespace

CJobControl::CJobControl(HRESULT& /*result*/) : ErrorReporting(kEventSourceName, &CLSID_JobControl, &IID_IJobControl) {}

CJobControl::~CJobControl() = default;

// The pointers in the context are borrowed: what they point to has to stay alive until detach, and
// this object does not free it.
void CJobControl::attach(const JobContext& context) { mContext = context; }

// With an empty context the object itself can live on, but its members then fail with
// kDeviceNotOpen.
void CJobControl::detach() { mContext = JobContext(); }

// Copes with a detached object, for which there is no printer to ask.
std::string CJobControl::frameSymbolicName() const {
    return mContext.printer ? mContext.printer->GetSymbolicName() : std::string();
}

std::string CJobControl::frameDeviceName() const { return NarrowString(mContext.deviceName); }

// The null test has to come first, because run calls this on an object that may be detached.
bool CJobControl::frameIsOpen() const { return mContext.printer != nullptr && mContext.printer->IsOpen(); }

template <class Body>
HRESULT CJobControl::run(Member member, int32_t argument, const void* out, Body&& body) {
    const MemberRow& row = kMembers[member];
    // The mutex is taken inside the guarded part, so a failure leaves it before it is reported.
    return RunFrame(*this, &mMethodName, FrameRow{row.reportName, Lock::None, false}, [&] {
        HeldMutex lock(MutexNames::JobControl);
        if (!frameIsOpen()) throw Error(row.reportName, status::DeviceNotOpen, Fatal, nullptr);
        CheckEncoder(row, mContext.config);
        CheckArgument(row, argument, out);
        if (mContext.jobVars == nullptr) throw Error(row.reportName, status::DeviceNotOpen, Fatal, nullptr);
        body(mContext.jobVars->jobVarsInfo);
    });
}

STDMETHODIMP CJobControl::get_MagVerification(VARIANT_BOOL* verify) {
    // The output pointer is passed twice in effect: run checks it for null, and the body, called
    // only afterwards, writes through it.
    return run(GetMagVerification, 0, verify, [&](JobVarsInfoStruct& job) { *verify = Bool(job.magVerification); });
}

STDMETHODIMP CJobControl::put_MagVerification(VARIANT_BOOL a) {
    return run(SetMagVerification, a, nullptr, [&](JobVarsInfoStruct& job) { job.magVerification = Flag(a); });
}

STDMETHODIMP CJobControl::get_MagEncodingType(MagEncodingTypeEnum* pVal) {
    return run(GetMagEncodingType, 0, pVal,
               [&](JobVarsInfoStruct& job) { *pVal = static_cast<MagEncodingTypeEnum>(job.magEncodingType); });
}

STDMETHODIMP CJobControl::put_MagEncodingType(MagEncodingTypeEnum a) {
    // An unknown value is stored as ISO and the call still succeeds, so a caller can find out only
    // by reading the property back.
    return run(SetMagEncodingType, a, nullptr,
               [&](JobVarsInfoStruct& job) { job.magEncodingType = static_cast<int16_t>(Kept(kEncodingTypes, a)); });
}

STDMETHODIMP CJobControl::get_MagCoercivity(MagCoercivityEnum* pVal) {
    return run(GetMagCoercivity, 0, pVal,
               [&](JobVarsInfoStruct& job) { *pVal = static_cast<MagCoercivityEnum>(job.magCoercivity); });
}

STDMETHODIMP CJobControl::put_MagCoercivity(MagCoercivityEnum a) {
    // A value such as 2 is stored as HighCo.
    return run(SetMagCoercivity, a, nullptr,
               [&](JobVarsInfoStruct& job) { job.magCoercivity = static_cast<int16_t>(Kept(kCoercivities, a)); });
}

STDMETHODIMP CJobControl::get_FeederSource(FeederSourceEnum* pVal) {
    return run(GetFeederSource, 0, pVal,
               [&](JobVarsInfoStruct& job) { *pVal = static_cast<FeederSourceEnum>(job.feederSource); });
}

STDMETHODIMP CJobControl::put_FeederSource(FeederSourceEnum a) {
    // Values 0 to 3 are kept; 4 would become CardFeeder.
    return run(SetFeederSource, a, nullptr,
               [&](JobVarsInfoStruct& job) { job.feederSource = static_cast<int16_t>(Kept(kFeederSources, a)); });
}

STDMETHODIMP CJobControl::get_Destination(DestinationTypeEnum* pVal) {
    return run(GetDestination, 0, pVal,
               [&](JobVarsInfoStruct& job) { *pVal = static_cast<DestinationTypeEnum>(job.destination); });
}

STDMETHODIMP CJobControl::put_Destination(DestinationTypeEnum a) {
    // Anything but Eject and Hold ends as Eject.
    return run(SetDestination, a, nullptr,
               [&](JobVarsInfoStruct& job) { job.destination = static_cast<int16_t>(Kept(kDestinations, a)); });
}

// The value goes to run for the range check and is then stored unchanged. The side is not checked:
// whatever is not Front writes the back field. Note that yellow's setter stands before its getter
// in the table, the reverse of the other three colours.
STDMETHODIMP CJobControl::SetYellowIntensity(SideEnum side, short value) {
    return run(SetYellow, value, nullptr, [&](JobVarsInfoStruct& job) { kYellow.of(job, side) = value; });
}

// The 0 is a filler, since this row checks only the output pointer.
STDMETHODIMP CJobControl::GetYellowIntensity(SideEnum side, short* value) {
    return run(GetYellow, 0, value, [&](JobVarsInfoStruct& job) { *value = kYellow.of(job, side); });
}

STDMETHODIMP CJobControl::GetMagentaIntensity(SideEnum side, short* value) {
    return run(GetMagenta, 0, value, [&](JobVarsInfoStruct& job) { *value = kMagenta.of(job, side); });
}

STDMETHODIMP CJobControl::SetMagentaIntensity(SideEnum side, short value) {
    return run(SetMagenta, value, nullptr, [&](JobVarsInfoStruct& job) { kMagenta.of(job, side) = value; });
}

STDMETHODIMP CJobControl::GetCyanIntensity(SideEnum side, short* value) {
    // The stored number is returned as it is; the range is enforced by the setter alone.
    return run(GetCyan, 0, value, [&](JobVarsInfoStruct& job) { *value = kCyan.of(job, side); });
}

STDMETHODIMP CJobControl::SetCyanIntensity(SideEnum side, short value) {
    return run(SetCyan, value, nullptr, [&](JobVarsInfoStruct& job) { kCyan.of(job, side) = value; });
}

STDMETHODIMP CJobControl::GetBlackIntensity(SideEnum side, short* value) {
    return run(GetBlack, 0, value, [&](JobVarsInfoStruct& job) { *value = kBlack.of(job, side); });
}

STDMETHODIMP CJobControl::SetBlackIntensity(SideEnum side, short value) {
    return run(SetBlack, value, nullptr, [&](JobVarsInfoStruct& job) { kBlack.of(job, side) = value; });
}

STDMETHODIMP CJobControl::get_DataSource(DataSourceEnum* pVal) {
    return run(GetDataSource, 0, pVal,
               [&](JobVarsInfoStruct& job) { *pVal = static_cast<DataSourceEnum>(job.dataSource); });
}

STDMETHODIMP CJobControl::put_DataSource(DataSourceEnum a) {
    // The accepted values have a gap: 4 is kept, but 3 is stored as NoData.
    return run(SetDataSource, a, nullptr,
               [&](JobVarsInfoStruct& job) { job.dataSource = static_cast<int16_t>(Kept(kDataSources, a)); });
}

STDMETHODIMP CJobControl::SetMonoConvType(SideEnum side, MonoConvTypeEnum convType) {
    // The type is replaced when unknown, while the side again falls to the back field unless it is
    // Front.
    return run(SetMonoConv, convType, nullptr,
               [&](JobVarsInfoStruct& job) { kMonoConv.of(job, side) = Kept(kMonoConvTypes, convType); });
}

STDMETHODIMP CJobControl::GetMonoConvType(SideEnum side, MonoConvTypeEnum* convType) {
    return run(GetMonoConv, 0, convType,
               [&](JobVarsInfoStruct& job) { *convType = static_cast<MonoConvTypeEnum>(kMonoConv.of(job, side)); });
}

STDMETHODIMP CJobControl::get_DeleteAfter(VARIANT_BOOL* pVal) {
    return run(GetDeleteAfter, 0, pVal, [&](JobVarsInfoStruct& job) { *pVal = Bool(job.deleteAfter); });
}

STDMETHODIMP CJobControl::put_DeleteAfter(VARIANT_BOOL a) {
    return run(SetDeleteAfter, a, nullptr, [&](JobVarsInfoStruct& job) { job.deleteAfter = Flag(a); });
}

// Needs an installed smart card encoder and a type other than None. Both are tested before the
// body, so a refused call leaves the earlier side and type in place.
STDMETHODIMP CJobControl::SmartCardConfiguration(SideEnum side, SmartCardTypeEnum smartCardType) {
    return run(SmartCard, smartCardType, nullptr, [&](JobVarsInfoStruct& job) {
        // Here the side is itself a value of the record, stored as given, and does not choose
        // between a front and a back field.
        job.smartCardSide = static_cast<int16_t>(side);
        job.smartCardType = static_cast<int16_t>(smartCardType);
    });
}

}  // namespace tyxo::com
