// The client's job-control requests, which the printer model checks against its registry
// and hands to the job engine.
#include "core/DebugTrace.h"
#include "core/StatusCodes.h"
#include "printer/ProcessJob.h"
#include "printer/T3Prn.h"

namespace tyxo {

namespace {
Error ActionIdNotFound(int line) { return Error("T3Prn", line, "", status::ActionIdNotFound, Fatal, ""); }
}  // namespace

// An ID the registry does not hold is refused before the engine sees it. With no engine the
// request is only traced and error stays clear.
void T3Prn::AddJobToQueue(int32_t actionID, Error& error) {
    DebugTrace("T3Prn::AddJobToQueue - actionID:%d", actionID);
    error.reset();
    if (!mRegistry.HasJobStatus(actionID)) {
        error = ActionIdNotFound(__LINE__);
        return;
    }
    if (mProcessJob)
        mProcessJob->AddJobToQueue(actionID, error);
    else
        DebugTrace("T3Prn::AddJobToQueue - no job engine");
}

void T3Prn::SetJobCancelFlag(int32_t actionID, Error& error) {
    DebugTrace("T3Prn::SetJobCancelFlag - actionID:%d", actionID);
    error.reset();
    // Zero or less skips the registry and reaches the engine as 0: -5 becomes cancelJob(0), while
    // 12 must be registered first.
    if (actionID > 0 && !mRegistry.HasJobStatus(actionID)) {
        error = ActionIdNotFound(__LINE__);
        return;
    }
    if (mProcessJob) mProcessJob->cancelJob(actionID > 0 ? actionID : 0);
}

void T3Prn::SetSmartCardDoneFlag() {
    DebugTrace("T3Prn::SetSmartCardDoneFlag");
    if (mProcessJob) mProcessJob->setSmartCardDone();
}

// A missing engine is reported as an unknown action ID, where AddJobToQueue only traces it.
void T3Prn::SetJobReprintFlag(int32_t copies, Error& error) {
    DebugTrace("T3Prn::SetJobReprintFlag - copies:%d", copies);
    error.reset();
    if (mProcessJob)
        mProcessJob->SetJobReprintFlag(copies, error);
    else
        error = ActionIdNotFound(__LINE__);
}

void T3Prn::SetJobRetryFlag(Error& error) {
    DebugTrace("T3Prn::SetJobRetryFlag");
    error.reset();
    if (mProcessJob)
        mProcessJob->SetJobRetryFlag(error);
    else
        error = ActionIdNotFound(__LINE__);
}

int32_t T3Prn::GetJobsPending() { return mProcessJob ? mProcessJob->getQueueSize() : 0; }

// Collapses the active job's ID to a count of 0 or 1.
int32_t T3Prn::GetJobsActive() { return mProcessJob && mProcessJob->getActiveJob() > 0 ? 1 : 0; }

}  // namespace tyxo
