// The Job's view of its jobs and its hold on them: a job's status by action id, the job
// list and counters from the printer's registries, the requests handed to the job engine
// (cancel, resume, retry, reprint), and the direct card and printer actions.
#include "com/CJob.h"

#include <vector>

#include "core/DebugTrace.h"
#include "core/StatusCodes.h"
#include "core/StringConversion.h"
#include "core/StringFormat.h"
#include "core/VariantConversion.h"
#include "printer/ProcessJob.h"

namespace tyxo::com {

namespace {

// Codes from here on are the SDK's own, not the printer's alarms.
constexpr int32_t kFirstSdkCode = status::DeviceNotOpen;

// The final words of a job that did not print, each failing a wait on it with 65015.
constexpr const char* kFailedWords[] = {
    JobStatusWords::DoneError,
    JobStatusWords::CancelledByUser,
    JobStatusWords::CancelledByError,
};

// Detach gives up ownership, so the BSTR stored in an out-parameter is the client's to free.
BSTR NewBstr(const std::string& text) { return WStringToBstr(WidenString(text)).Detach(); }

}  // namespace

// Runs a direct printer action between two error checks. The alarm is read first, so the client
// has a code even if the action reports none; an alarm the action leaves in mCommandStatus then
// replaces it. The operation gets the Error declared here and must leave its failure in it or
// throw.
template <class Operation>
void CJob::alarmProtocol(short* alarmCode, Operation&& operation) {
    Error error;
    *alarmCode = mHelpers.GetAlarmCode(error, false);
    // Cleared after the alarm is read and before the action, so that an alarm left by an earlier
    // call is not taken below for this action's own.
    mCommandStatus = CommandStatus{};
    Helpers::CheckForError(error, mCommandStatus);
    operation(error);
    Helpers::CheckForError(error, mCommandStatus);
    // Zero keeps the alarm read before the action. Only the low 16 bits fit the short: 13003
    // passes unchanged, while a value above 32767 comes out negative, 65016 as -520.
    if (mCommandStatus.alarmCode != 0) *alarmCode = static_cast<short>(mCommandStatus.alarmCode & 0xFFFF);
}

bool CJob::pollJobStatus(int32_t actionID, Error& error) {
    std::string word, magnetic, contact, contactless;
    int32_t errorCode = 0, completed = 0, requested = 0;
    mActivePrinter->Registry().GetJobStatus(actionID, word, errorCode, completed, requested, magnetic, contact,
                                            contactless, error);
    if (error.isSet()) return false;
    // The word first: a job that ended badly carries its error code too, and must end the
    // wait at once rather than read as a job still running into trouble.
    for (const char* failed : kFailedWords) {
        if (word == failed) {
            const std::string text = FormatString("ActionID %d: %s", actionID, failed);
            throw Error(mMethodName, status::JobStatusError, Fatal, text.c_str());
        }
    }
    if (word == JobStatusWords::DoneOk) return true;
    if (errorCode != 0 && errorCode != status::PrinterBusy) error.set(__FILE__, __LINE__, mMethodName, errorCode, Fatal, "");
    return false;
}

STDMETHODIMP CJob::GetJobStatus(LONG actionID, BSTR* printingStatus, LONG* errorCode, LONG* copiesCompleted,
                                LONG* copiesRequested, BSTR* magStatus, BSTR* contactStatus, BSTR* contactlessStatus,
                                short* alarmCode) {
    constexpr Member member = Member::GetJobStatus;
    const char* method = reportNameOf(member);
    return run(member, [&] {
        if (actionID < 1) {
            const std::string text = FormatString("Invalid 'actionID' value: %d.", static_cast<int>(actionID));
            throw Error(method, status::InvalidArgument, Retry, text.c_str());
        }
        RequireOut(method, printingStatus, errorCode, copiesCompleted, copiesRequested, magStatus, contactStatus,
                   contactlessStatus, alarmCode);
        // Without a printer object there are no registries to read.
        if (mActivePrinter == nullptr) throw Error(method, status::DeviceNotOpen, Fatal, nullptr);
        *copiesCompleted = *copiesRequested = *errorCode = 0;
        std::string word, magnetic, contact, contactless;
        int32_t code = 0, completed = 0, requested = 0;
        Error error;
        mActivePrinter->Registry().GetJobStatus(actionID, word, code, completed, requested, magnetic, contact,
                                                contactless, error);
        mCommandStatus = CommandStatus{};
        Helpers::CheckForError(error, mCommandStatus);
        *errorCode = code;
        *copiesCompleted = completed;
        *copiesRequested = requested;
        *printingStatus = NewBstr(word);
        *magStatus = NewBstr(magnetic);
        *contactStatus = NewBstr(contact);
        *contactlessStatus = NewBstr(contactless);
        // A printer alarm is also the call's alarm code; the SDK's own codes are not alarms.
        if (code < kFirstSdkCode) *alarmCode = static_cast<short>(code & 0xFFFF);
    });
}

STDMETHODIMP CJob::GetJobList(VARIANT* jobList, short* alarmCode) {
    constexpr Member member = Member::GetJobList;
    const char* method = reportNameOf(member);
    return run(member, [&]() -> HRESULT {
        RequireOut(method, jobList, alarmCode);
        std::vector<std::string> list;
        Error error;
        mActivePrinter->Registry().GetJobList(list, error);
        mCommandStatus = CommandStatus{};
        Helpers::CheckForError(error, mCommandStatus);
        std::vector<std::wstring> texts;
        texts.reserve(list.size());
        for (const std::string& text : list) texts.push_back(WidenString(text));
        const HRESULT hr = WStringVectorToVariant(texts, jobList);
        *alarmCode = 0;
        return hr;
    });
}

STDMETHODIMP CJob::GetJobCountInfo(LONG* jobsPending, LONG* jobsActive, LONG* jobsComplete, LONG* jobErrors,
                                   LONG* jobsTotal, short* alarmCode) {
    constexpr Member member = Member::GetJobCountInfo;
    const char* method = reportNameOf(member);
    return run(member, [&] {
        RequireOut(method, jobsPending, jobsActive, jobsComplete, jobErrors, jobsTotal, alarmCode);
        const JobRegistry& registry = mActivePrinter->Registry();
        *jobsPending = mActivePrinter->GetJobsPending();
        *jobsActive = mActivePrinter->GetJobsActive();
        *jobsTotal = registry.GetJobsTotal();
        *jobErrors = registry.GetJobErrors();
        *jobsComplete = registry.GetJobsComplete();
        *alarmCode = 0;
    });
}

STDMETHODIMP CJob::JobCancel(LONG actionID, short* alarmCode) {
    constexpr Member member = Member::JobCancel;
    const char* method = reportNameOf(member);
    return run(member, [&] {
        RequireOut(method, alarmCode);
        Error error;
        mActivePrinter->SetJobCancelFlag(actionID, error);
        mCommandStatus = CommandStatus{};
        Helpers::CheckForError(error, mCommandStatus);
        *alarmCode = 0;
    });
}

STDMETHODIMP CJob::JobResume(short* alarmCode) {
    constexpr Member member = Member::JobResume;
    const char* method = reportNameOf(member);
    return run(member, [&] {
        RequireOut(method, alarmCode);
        mActivePrinter->SetSmartCardDoneFlag();
        *alarmCode = 0;
    });
}

STDMETHODIMP CJob::JobRetry(short* alarmCode) {
    constexpr Member member = Member::JobRetry;
    const char* method = reportNameOf(member);
    return run(member, [&] {
        RequireOut(method, alarmCode);
        if (mActivePrinter->GetJobsActive() == 0) throw Error("", status::ActionIdNotFound, Fatal, "");
        Error error;
        mActivePrinter->SetJobRetryFlag(error);
        mCommandStatus = CommandStatus{};
        Helpers::CheckForError(error, mCommandStatus);
        *alarmCode = 0;
    });
}

STDMETHODIMP CJob::JobReprint(LONG copies, short* alarmCode) {
    constexpr Member member = Member::JobReprint;
    const char* method = reportNameOf(member);
    return run(member, [&] {
        RequireOut(method, alarmCode);
        if (copies < 1) throw Error(method, status::InvalidArgument, Retry, "Argument 'copies' must be greater than 0.");
        Error error;
        mActivePrinter->SetJobReprintFlag(copies, error);
        mCommandStatus = CommandStatus{};
        Helpers::CheckForError(error, mCommandStatus);
        *alarmCode = 0;
    });
}

STDMETHODIMP CJob::EjectCard(short* alarmCode) {
    constexpr Member member = Member::EjectCard;
    const char* method = reportNameOf(member);
    return run(member, [&] {
        RequireOut(method, alarmCode);
        alarmProtocol(alarmCode, [&](Error& error) { mActivePrinter->ejectCard(mCommandStatus, error, true); });
    });
}

STDMETHODIMP CJob::Reset(short* alarmCode) {
    constexpr Member member = Member::Reset;
    const char* method = reportNameOf(member);
    return run(member, [&] {
        RequireOut(method, alarmCode);
        alarmProtocol(alarmCode, [&](Error& error) { mActivePrinter->Reset(mCommandStatus, error, true); });
    });
}

STDMETHODIMP CJob::FlipCard(short* alarmCode) {
    constexpr Member member = Member::FlipCard;
    const char* method = reportNameOf(member);
    return run(member, [&] {
        RequireOut(method, alarmCode);
        alarmProtocol(alarmCode, [&](Error& error) {
            const bool dualSided = mActivePrinter->GetPrintCapability(mCommandStatus, error, false);
            Helpers::CheckForError(error, mCommandStatus);
            if (!dualSided) throw Error(method, status::NotDualSided, Fatal, nullptr);
            mActivePrinter->FlipCard(mCommandStatus, error, true);
        });
    });
}

}  // namespace tyxo::com
