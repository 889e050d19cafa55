// The Job's jobs without graphics: magnetic tracks encoded or read back, the smart-card
// step set through JobControl, and a card moved to its position. Each is submitted as a
// print is; the read also waits for its job and hands back the tracks.
#include "com/CJob.h"

#include "core/DebugTrace.h"
#include "core/StatusCodes.h"
#include "core/StringConversion.h"

namespace tyxo::com {

namespace {

// A read tests its time limit only after such a pause, so it can run past the limit by about this
// much.
constexpr uint32_t kReadPollMs = 500;
constexpr int16_t kSmartCardNone = 0;

// Pairs a DataSource bit with the text for a null output pointer. ReadMagData walks this table and
// its own array of output pointers with one index, so the rows must stay in the order track 1, 2,
// 3.
struct TrackArgument {
    int32_t bit;
    const char* nullText;
};
constexpr TrackArgument kTrackArguments[] = {
    {1, "Argument 'track1Data' is NULL."},
    {2, "Argument 'track2Data' is NULL."},
    {4, "Argument 'track3Data' is NULL."},
};

// The wait of a read under way, for the calls its message pump lets in.
class WaitUnderWay {
public:
    // The flag is set for exactly the life of this object. The destructor clears it even when a
    // poll throws; otherwise later calls of the Job would go on being refused. It clears without
    // restoring an earlier value, so two of these must not overlap, and a copy would clear the
    // flag too soon.
    explicit WaitUnderWay(bool& flag) : mFlag(flag) { mFlag = true; }
    ~WaitUnderWay() { mFlag = false; }
    WaitUnderWay(const WaitUnderWay&) = delete;
    WaitUnderWay& operator=(const WaitUnderWay&) = delete;

private:
    bool& mFlag;
};

}  // namespace

// Throws or reports through the caller's frame, so it has to be called inside a run body. The
// encoding type in the job record is checked before any track text is converted.
void CJob::takeMagTracks(const char* method, BSTR track1, BSTR track2, BSTR track3) {
    Error error;
    mHelpers.validateMagEncoderType(mJobVars.jobVarsInfo.magEncodingType, method, error);
    // The status is emptied before the check's result goes into it, so nothing of an earlier call
    // remains there.
    mCommandStatus = CommandStatus{};
    Helpers::CheckForError(error, mCommandStatus);
    // ConvertTrackData takes pointers, so the texts live in a local array that lasts until it
    // returns.
    const std::wstring tracks[] = {BstrText(track1), BstrText(track2), BstrText(track3)};
    mHelpers.ConvertTrackData(&tracks[0], &tracks[1], &tracks[2], method, error);
    Helpers::CheckForError(error, mCommandStatus);
}

STDMETHODIMP CJob::MagDataOnly(LONG copies, BSTR track1, BSTR track2, BSTR track3, LONG* actionID, short* alarmCode) {
    constexpr Member member = Member::MagDataOnly;
    const char* method = reportNameOf(member);
    if (waitUnderWay()) return refuseDuringWait(member);
    if (actionID == nullptr || alarmCode == nullptr)
        return refuse(member, Error(method, status::InvalidArgument, Retry, kNullArguments));
    setGraphicsClearedFlag(0);
    *actionID = 0;
    const HRESULT hr = run(member, [&] {
        if (mConfigVars.magEncoderInfo.present == 0) throw Error(method, status::NoMagneticEncoder, Fatal, nullptr);
        const int32_t count = copies < 1 ? 1 : copies;
        if (isJobBufferFull()) throw Error("", status::JobBufferFull, Fatal, "");
        takeMagTracks(method, track1, track2, track3);
        mJobVars.ClearImageData();
        mJobVars.jobVarsInfo.magDataOnly = 1;
        submitJob(method, count, CopyCount::Given, true, actionID, alarmCode);
    });
    endSubmission();
    return hr;
}

STDMETHODIMP CJob::ReadMagData(DataSourceEnum tracksToRead, BSTR* Track1Data, BSTR* Track2Data, BSTR* Track3Data,
                               LONG* actionID, short* alarmCode) {
    constexpr Member member = Member::ReadMagData;
    const char* method = reportNameOf(member);
    if (waitUnderWay()) return refuseDuringWait(member);
    if (actionID == nullptr || alarmCode == nullptr)
        return refuse(member, Error(method, status::InvalidArgument, Retry, kNullArguments));
    setGraphicsClearedFlag(0);
    *actionID = 0;
    // Outlives the way out, so that a WM_QUIT the wait took is posted again as the call returns.
    Helpers::KeptQuit kept;
    const HRESULT hr = run(member, [&] {
        if (mConfigVars.magEncoderInfo.present == 0) throw Error(method, status::NoMagneticEncoder, Fatal, nullptr);
        if (isJobBufferFull()) throw Error("", status::JobBufferFull, Fatal, "");
        const int32_t source = static_cast<int32_t>(tracksToRead);
        if (source == 0) throw Error(method, status::InvalidArgument, Retry, "Invalid DataSource.");
        BSTR* const outs[] = {Track1Data, Track2Data, Track3Data};
        for (size_t i = 0; i < 3; ++i)
            if ((source & kTrackArguments[i].bit) != 0 && outs[i] == nullptr)
                throw Error(method, status::InvalidArgument, Retry, kTrackArguments[i].nullText);
        mJobVars.ClearImageData();
        mJobVars.jobVarsInfo.magDataOnly = 1;
        mJobVars.jobVarsInfo.dataSource = static_cast<int16_t>(source);
        submitJob(method, 0, CopyCount::Kept, true, actionID, nullptr);
        const int32_t id = *actionID;

        // The client's thread keeps its messages flowing while the read runs, so its other
        // calls can arrive; those that would build, submit or close are refused meanwhile.
        const ULONGLONG timeout = static_cast<ULONGLONG>(T3Prn::GetReadMagDataTimeout());
        const ULONGLONG start = ::GetTickCount64();
        bool done = false;
        {
            WaitUnderWay waiting(mWaitUnderWay);
            while (!done) {
                Error error;
                done = pollJobStatus(id, error);
                if (done) break;
                if (error.isSet()) DebugTrace("CJob::ReadMagData - error:%d", error.getId());
                Helpers::Wait(kReadPollMs, kept);
                // A call the wait let in leaves the report name empty as its frame ends.
                setMethodName(method);
                if (::GetTickCount64() > start + timeout) break;
            }
        }
        if (!done) {
            Error cancel;
            mActivePrinter->SetJobCancelFlag(id, cancel);
            throw Error(method, status::TimedOut, Retry, "Timeout during magnetic data read operation.");
        }
        std::string tracks[3];
        Error error;
        mActivePrinter->Registry().GetMagReadResults(id, tracks[0], tracks[1], tracks[2], error);
        Helpers::CheckForError(error, mCommandStatus);
        for (size_t i = 0; i < 3; ++i)
            if (outs[i] != nullptr) *outs[i] = WStringToBstr(WidenString(tracks[i])).Detach();
        *alarmCode = Helpers::isMagDataMissing(source, tracks[0], tracks[1], tracks[2]) ? status::NoMagneticDataRead : 0;
    });
    endSubmission();
    return hr;
}

STDMETHODIMP CJob::SmartCardDataOnly(LONG copies, LONG* actionID, short* alarmCode) {
    constexpr Member member = Member::SmartCardDataOnly;
    const char* method = reportNameOf(member);
    if (waitUnderWay()) return refuseDuringWait(member);
    if (actionID == nullptr || alarmCode == nullptr)
        return refuse(member, Error(method, status::InvalidArgument, Retry, kNullArguments));
    setGraphicsClearedFlag(0);
    *actionID = 0;
    const HRESULT hr = run(member, [&] {
        const SmartCardInfoStruct& encoders = mConfigVars.smartCardInfo;
        if (encoders.internalEncoder == 0 && encoders.externalEncoder == 0)
            throw Error(method, status::NoSmartCardEncoder, Fatal, nullptr);
        const int32_t count = copies < 1 ? 1 : copies;
        if (isJobBufferFull()) throw Error("", status::JobBufferFull, Fatal, "");
        if (mJobVars.jobVarsInfo.smartCardType == kSmartCardNone)
            throw Error(method, status::InvalidArgument, Retry, "Invalid JobControl smartcard type.");
        mJobVars.ClearImageData();
        mJobVars.jobVarsInfo.smartCardDataOnly = 1;
        submitJob(method, count, CopyCount::Given, true, actionID, alarmCode);
    });
    endSubmission();
    return hr;
}

STDMETHODIMP CJob::PositionCard(LONG* actionID, short* alarmCode) {
    constexpr Member member = Member::PositionCard;
    const char* method = reportNameOf(member);
    if (waitUnderWay()) return refuseDuringWait(member);
    if (actionID == nullptr || alarmCode == nullptr)
        return refuse(member, Error(method, status::InvalidArgument, Retry, kNullArguments));
    *actionID = 0;
    const HRESULT hr = run(member, [&] {
        if (isJobBufferFull()) throw Error("", status::JobBufferFull, Fatal, "");
        submitJob(method, 0, CopyCount::Kept, false, actionID, alarmCode);
    });
    // The layers stay for the card's printing.
    mJobVars.Reset();
    return hr;
}

}  // namespace tyxo::com
