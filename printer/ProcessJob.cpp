// The job queue and the job thread: taking jobs, holding the device mutexes for a job,
// running its copies, deciding and reporting its outcome, cancel, reprint and retry.
#include "printer/ProcessJob.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/ConfigurationVariables.h"
#include "core/CaughtError.h"
#include "core/DebugTrace.h"
#include "core/Mutex.h"
#include "core/MutexNames.h"
#include "core/StatusCodes.h"
#include "core/StringConversion.h"
#include "printer/T3Prn.h"

namespace tyxo {

ProcessJob::ProcessJob() : mWakeEvent(::CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
    DebugTrace("ProcessJob::ProcessJob");
    mLastJob.jobVarsInfo.actionID = 0;
}

ProcessJob::~ProcessJob() {
    DebugTrace("ProcessJob::~ProcessJob");
    // The owner stops the thread first; one left running would outlive the object it uses.
    if (mJobThread) StopJobThread();
}

void ProcessJob::setPrinter(T3Prn* printer) {
    DebugTrace("ProcessJob::setPrinter - printer:%p", static_cast<void*>(printer));
    mPrn = printer;
}

std::string ProcessJob::symbolicName() const { return mPrn ? mPrn->GetSymbolicName() : std::string(); }

void ProcessJob::setDeviceName(const std::wstring& deviceName) {
    DebugTrace("ProcessJob::setDeviceName - length:%lu", static_cast<unsigned long>(deviceName.size()));
    mDeviceName = deviceName;
}

void ProcessJob::setConfigVars(ConfigurationVariables* configVars) {
    DebugTrace("ProcessJob::setConfigVars - configVars:%p", static_cast<void*>(configVars));
    mConfigVars = configVars;
}

void ProcessJob::setActiveJobID(int32_t actionID) { mActiveActionID.exchange(actionID); }
int32_t ProcessJob::getActiveJobID() { return mActiveActionID.load(); }

void ProcessJob::wake() {
    if (mWakeEvent) ::SetEvent(mWakeEvent.get());
}

void ProcessJob::pause(uint32_t ms) {
    setParked();
    if (mWakeEvent)
        ::WaitForSingleObject(mWakeEvent.get(), ms);
    else
        ::Sleep(ms);
    endParked();
}

void ProcessJob::setParked() {
    {
        std::lock_guard<std::mutex> guard(mParkLock);
        mThreadParked = true;
    }
    mParkChanged.notify_all();
}

void ProcessJob::endParked() {
    std::unique_lock<std::mutex> lock(mParkLock);
    // A stop goes on at once: the thread's stop time bounds every wait of its owner.
    mParkChanged.wait(lock, [this] { return mParkRequests == 0 || mStopJobThreadFlag.load() == 1; });
    mThreadParked = false;
}

ProcessJob::Parking::Parking(ProcessJob& engine, uint32_t timeoutMs) : mEngine(engine) {
    std::unique_lock<std::mutex> lock(mEngine.mParkLock);
    ++mEngine.mParkRequests;
    mParked = mEngine.mParkChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                            [this] { return mEngine.mThreadParked; });
    DebugTrace("ProcessJob::Parking - parked:%d", mParked ? 1 : 0);
}

ProcessJob::Parking::~Parking() {
    {
        std::lock_guard<std::mutex> guard(mEngine.mParkLock);
        --mEngine.mParkRequests;
    }
    mEngine.mParkChanged.notify_all();
}

// --- Starting and stopping the thread ---

bool ProcessJob::StartJobThread() {
    DebugTrace("ProcessJob::StartJobThread");
    if (mJobThread) return true;
    // Cleared here, not by the thread: a stop that comes before the new thread first runs
    // would otherwise be undone by it, and the thread would run on until ended by force.
    mStopJobThreadFlag.exchange(0);
    mAbandonCode.exchange(0);
    HANDLE thread = ::CreateThread(nullptr, 0, &ProcessJob::jobThreadProc, this, 0, nullptr);
    if (!thread) {
        DebugTrace("ProcessJob::StartJobThread - CreateThread failed, error:%lu", ::GetLastError());
        mStopJobThreadFlag.exchange(1);
        return false;
    }
    mJobThread.reset(thread);
    ::SetThreadPriority(thread, THREAD_PRIORITY_NORMAL);
    return true;
}

DWORD WINAPI ProcessJob::jobThreadProc(LPVOID parameter) {
    DebugTrace("ProcessJob::jobThreadProc");
    try {
        static_cast<ProcessJob*>(parameter)->processJob();
    } catch (...) {
        // The thread's entry point has no caller to report to; the job was failed inside.
        CaughtStatusCode("ProcessJob::jobThreadProc");
    }
    return 0;
}

bool ProcessJob::StopJobThread() {
    DebugTrace("ProcessJob::StopJobThread");
    mLastStopForced = false;
    if (!mJobThread) {
        mutexCleanUp();
        return true;
    }
    try {
        mStopJobThreadFlag.exchange(1);
        {
            // Taken so that a thread about to wait on a Parking sees the stop or is woken.
            std::lock_guard<std::mutex> guard(mParkLock);
        }
        mParkChanged.notify_all();
        wake();
        ::Sleep(5);
        const DWORD result = ::WaitForSingleObject(mJobThread.get(), kStopTimeoutMs);
        if (result != WAIT_OBJECT_0) {
            DebugTrace("ProcessJob::StopJobThread - thread did not end (wait result:%lu), terminating",
                       result);
            mLastStopForced = true;
            if (!::TerminateThread(mJobThread.get(), 0))
                DebugTrace("ProcessJob::StopJobThread - TerminateThread failed, error:%lu",
                           ::GetLastError());
            mJobThread.reset();
            releaseDeviceMutexes();
            // The job it was on can never end by itself: nothing may wait for it.
            setActiveJobID(0);
            mActiveRun.exchange(0);
            mCancelActionID.exchange(-1);
            mAlarmHandling.exchange(false);
            setParked();
        } else {
            mJobThread.reset();
        }
        mutexCleanUp();
        return true;
    } catch (...) {
        CaughtStatusCode("ProcessJob::StopJobThread");
        mutexCleanUp();
        return false;
    }
}

void ProcessJob::releaseDeviceMutexes() {
    if (mMutexLocked.exchange(0) == 1 && mutex) mutex->unlock();
    if (mSymMutexLocked.exchange(0) == 1 && symMutex) symMutex->unlock();
}

void ProcessJob::mutexCleanUp() {
    DebugTrace("ProcessJob::mutexCleanUp");
    for (auto* entry : {&mutex, &symMutex}) {
        try {
            std::atomic<uint32_t>& held = entry == &mutex ? mMutexLocked : mSymMutexLocked;
            if (*entry) {
                if (held.exchange(0) == 1) (*entry)->unlock();
                entry->reset();
            }
        } catch (...) {
            // A clean-up has no result; the other mutex is still let go.
            CaughtStatusCode("ProcessJob::mutexCleanUp");
        }
    }
}

// --- The job loop ---

void ProcessJob::processJob() {
    DebugTrace("ProcessJob::processJob - started");
    if (!symMutex) symMutex = std::make_unique<Mutex>(MutexNames::Symbolic(symbolicName()));
    if (!mutex) mutex = std::make_unique<Mutex>(MutexNames::Device(NarrowString(mDeviceName)));
    mMutexLocked.exchange(0);
    mSymMutexLocked.exchange(0);
    endParked();

    while (mStopJobThreadFlag.load() == 0) {
        if (!waitForPendingJob()) break;
        runJob();
    }

    releaseDeviceMutexes();
    setActiveJobID(0);
    mActiveRun.exchange(0);
    setParked();
    DebugTrace("ProcessJob::processJob - ended");
}

void ProcessJob::runJob() {
    const int32_t actionID = mCurrentJob.jobVarsInfo.actionID;
    DebugTrace("ProcessJob::runJob - actionID:%d, copies:%d", actionID, mCurrentJob.jobVarsInfo.copies);
    Error error;
    bool retried = false;
    // Whatever goes wrong here, the job gets a final word: a job left "processing" would
    // look alive to the client for ever.
    try {
        // A mutex that could not be made fails every lock; make it anew for each job, so
        // that one refused creation does not refuse every later job.
        if (!symMutex || !symMutex->isValid())
            symMutex = std::make_unique<Mutex>(MutexNames::Symbolic(symbolicName()));
        if (!mutex || !mutex->isValid()) mutex = std::make_unique<Mutex>(MutexNames::Device(NarrowString(mDeviceName)));
        mSymMutexLocked.exchange(symMutex->lock(kDeviceLockTimeoutMs) ? 1 : 0);
        mMutexLocked.exchange(mutex->lock(kDeviceLockTimeoutMs) ? 1 : 0);

        bool cancelled = false;
        // Also set by an unresolved jam at the eject, which does not stop the copies.
        bool deviceError = false;
        // The error that made it a device error, reported with "cancelled_by_error".
        int32_t deviceErrorCode = 0;
        mCurrentJob.jobVarsInfo.copiesCompleted = 0;
        do {
            const CopyResult result = runCopy(error, deviceError);
            if ((deviceError || result == CopyResult::DeviceError) && deviceErrorCode == 0)
                deviceErrorCode = error.getId();
            if (result == CopyResult::Cancelled) {
                cancelled = true;
                break;
            }
            if (result == CopyResult::StageError) break;
            if (result == CopyResult::DeviceError) {
                deviceError = true;
                break;
            }
            ++mCurrentJob.jobVarsInfo.copiesCompleted;
        } while (mCurrentJob.jobVarsInfo.copiesCompleted < mCurrentJob.jobVarsInfo.copies);

        // The outcome is chosen once, with the retry request read in the same step: a retry
        // asked for later is refused, so that none is accepted and then left undone.
        {
            std::lock_guard<std::mutex> retryGuard(mRetryLock);
            std::lock_guard<std::mutex> guard(mQueueLock);
            mOutcomeDecided = true;
            retried = mRetryJob.exchange(false) && (cancelled || deviceError) && mAbandonCode.load() == 0;
        }
        std::string word;
        int32_t code = 0;
        if (const int32_t abandoned = mAbandonCode.load(); abandoned != 0) {
            // The printer is gone from this engine: there is nothing left on it to clear.
            word = JobStatusWords::CancelledByError;
            code = abandoned;
            std::lock_guard<std::mutex> guard(mQueueLock);
            mLastJob.jobVarsInfo.actionID = 0;
        } else if (!cancelled && !deviceError && error.isClear()) {
            const JobVarsInfoStruct& info = mCurrentJob.jobVarsInfo;
            if ((info.magDataOnly || info.smartCardDataOnly) && info.destination == 0 && mConfigVars &&
                mConfigVars->devInfo.preFeedState == 1) {
                mPrn->loadCard(mCmdStatus, error, false);
            }
            std::lock_guard<std::mutex> guard(mQueueLock);
            if (info.deleteAfter)
                mLastJob.jobVarsInfo.actionID = 0;
            else
                mLastJob = mCurrentJob;
            word = JobStatusWords::DoneOk;
            code = error.getId();
        } else if (!cancelled && !deviceError) {
            std::lock_guard<std::mutex> guard(mQueueLock);
            mLastJob.jobVarsInfo.actionID = 0;
            word = JobStatusWords::DoneError;
            code = error.getId();
        } else {
            if (retried) {
                error.reset();
                word = JobStatusWords::Processing;
                mCurrentJob.jobVarsInfo.copiesCompleted = 0;
                std::lock_guard<std::mutex> guard(mQueueLock);
                mLastJob = mCurrentJob;
            } else {
                word = cancelled ? JobStatusWords::CancelledByUser : JobStatusWords::CancelledByError;
                // A cancel is the client's own doing; a device error says what went wrong.
                if (!cancelled) code = deviceErrorCode != 0 ? deviceErrorCode : error.getId();
                std::lock_guard<std::mutex> guard(mQueueLock);
                mLastJob.jobVarsInfo.actionID = 0;
            }
            cancelActiveJob(error);
        }
        reportCurrent(word, code);
    } catch (...) {
        DebugTrace("ProcessJob::runJob - actionID:%d ended by an exception", actionID);
        failCurrentJob(CaughtStatusCode("ProcessJob::runJob"));
        retried = false;
    }
    endOfJob(retried);
}

void ProcessJob::failCurrentJob(int32_t errorCode) {
    {
        std::lock_guard<std::mutex> retryGuard(mRetryLock);
        std::lock_guard<std::mutex> guard(mQueueLock);
        mOutcomeDecided = true;
        mRetryJob.exchange(false);
        mLastJob.jobVarsInfo.actionID = 0;
    }
    reportCurrent(JobStatusWords::DoneError, errorCode);
}

void ProcessJob::endOfJob(bool retried) {
    DebugTrace("ProcessJob::endOfJob - actionID:%d, retried:%d", getActiveJobID(), retried ? 1 : 0);
    if (mRunEndHook) mRunEndHook();
    try {
        if (mPrn) mPrn->CloseEthernetStream();
    } catch (...) {
        // The job has ended already; the mutexes are let go below whatever happened here.
        CaughtStatusCode("ProcessJob::endOfJob");
    }
    releaseDeviceMutexes();
    bool cancelledRetry = false;
    if (retried) {
        std::lock_guard<std::mutex> guard(mQueueLock);
        // A cancel that came after the retry was chosen cancels the run still to come.
        if (mCancelledRun == mActiveRun.load()) {
            cancelledRetry = true;
            mLastJob.jobVarsInfo.actionID = 0;
        } else {
            mReprintPending = true;
        }
    }
    // Written while the run is still active, so that the cancel waiting for it returns
    // with the job's last word in place.
    if (cancelledRetry) reportCurrent(JobStatusWords::CancelledByUser, 0);
    // Under the queue lock, so a cancel sees either this job active or none at all.
    std::lock_guard<std::mutex> guard(mQueueLock);
    setActiveJobID(0);
    mActiveRun.exchange(0);
    mCancelActionID.exchange(-1);
}

void ProcessJob::activate(JobVariables job) {
    mCurrentJob = std::move(job);
    if (++mRunCounter == 0) mRunCounter = 1;
    mActiveRun.exchange(mRunCounter);
    mOutcomeDecided = false;
    mFinalReported.store(false);
    setActiveJobID(mCurrentJob.jobVarsInfo.actionID);
}

bool ProcessJob::waitForPendingJob() {
    DebugTrace("ProcessJob::waitForPendingJob");
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(mQueueLock);
            if (mStopJobThreadFlag.load() == 1) return false;
            // A job becomes active in the same step as it leaves the queue or the pending
            // retry, so that a cancel never finds it in neither place. The retried job
            // runs before the queued ones; it was reported "processing" when it ended.
            const bool held = heldForReconnect();
            if (!held && mReprintPending && mLastJob.jobVarsInfo.actionID > 0) {
                mReprintPending = false;
                activate(mLastJob);
                return true;
            }
            if (!held && !jobQueue.empty()) {
                JobVariables job = std::move(jobQueue.front());
                jobQueue.pop_front();
                activate(std::move(job));
                return true;
            }
        }
        pause(kQueuePollMs);
    }
}

bool ProcessJob::heldForReconnect() {
    if (!mReconnectWatched.load()) return false;
    // Once the link is back the jobs still wait for the re-open: the returned device is
    // not open until then, and the reconnect parks this thread for it.
    return mReconnectPending.load() || (mPrn != nullptr && !mPrn->GetDeviceConnectedFlag());
}

// Neither wakes the thread: a wake would cut short an alarm wait under way, and a held
// queue is looked at again within the queue poll.
void ProcessJob::setReconnectWatched(bool watched) {
    DebugTrace("ProcessJob::setReconnectWatched - %d", watched ? 1 : 0);
    // A watch that ends takes the reconnect it had taken up with it.
    if (!watched) mReconnectPending.store(false);
    mReconnectWatched.store(watched);
}

void ProcessJob::setReconnectPending(bool pending) {
    DebugTrace("ProcessJob::setReconnectPending - %d", pending ? 1 : 0);
    mReconnectPending.store(pending);
}

// --- Queue operations (client threads) ---

void ProcessJob::AddJobToQueue(int32_t actionID, Error& error) {
    DebugTrace("ProcessJob::AddJobToQueue - actionID:%d", actionID);
    if (!mPrn) return;
    int32_t copies = 0;
    try {
        // The registry hands the record over whole and keeps its settings only: the
        // queued copy is the one that prints, and a reprint works from the thread's copy
        // of the last job, so the map's panels would only double the memory held.
        JobVariables job;
        Error released;
        // Looked at and queued in one step, so that two requests for one id cannot both
        // pass: the second would find the record without its panels and eject a blank card.
        std::lock_guard<std::mutex> guard(mQueueLock);
        const bool queued =
            getActiveJobID() == actionID || (mReprintPending && mLastJob.jobVarsInfo.actionID == actionID) ||
            std::any_of(jobQueue.begin(), jobQueue.end(),
                        [&](const JobVariables& queuedJob) { return queuedJob.jobVarsInfo.actionID == actionID; });
        if (queued) {
            DebugTrace("ProcessJob::AddJobToQueue - actionID:%d is already queued", actionID);
            error = Error("ProcessJob", __LINE__, __func__, status::QueueError, Fatal, "");
            return;
        }
        if (!mPrn->Registry().ReleaseJobForQueue(actionID, job, released)) {
            DebugTrace("ProcessJob::AddJobToQueue - actionID:%d not in the job map (%d)", actionID, released.getId());
            return;
        }
        copies = job.jobVarsInfo.copies;
        jobQueue.push_back(std::move(job));
    } catch (...) {
        // No result to carry it: the job is not queued and its status stays as it was.
        CaughtStatusCode("ProcessJob::AddJobToQueue");
        return;
    }
    updateJobStatus(actionID, JobStatusWords::Processing, 0, 0, copies, {}, {}, {});
    // Woken after the report, so that the thread's own words come after "processing"; the
    // queue poll stays the upper bound when a wake is missed.
    wake();
}

void ProcessJob::SetJobReprintFlag(int32_t copies, Error& error) {
    DebugTrace("ProcessJob::SetJobReprintFlag - copies:%d", copies);
    int32_t actionID = 0;
    {
        std::lock_guard<std::mutex> guard(mQueueLock);
        if (mLastJob.jobVarsInfo.actionID < 1) {
            error = Error("ProcessJob", __LINE__, __func__, status::ActionIdNotFound, Fatal, "");
            return;
        }
        mLastJob.jobVarsInfo.copies = copies;
        jobQueue.push_back(mLastJob);
        jobQueue.back().jobVarsInfo.copiesCompleted = 0;
        actionID = mLastJob.jobVarsInfo.actionID;
    }
    updateJobStatus(actionID, JobStatusWords::Processing, 0, 0, copies, {}, {}, {});
    wake();
}

void ProcessJob::SetJobRetryFlag(Error& error) {
    DebugTrace("ProcessJob::SetJobRetryFlag");
    int32_t actionID = 0;
    int32_t copies = 0;
    // The job thread chooses the outcome only after this report is written, so that the
    // job's final word follows it.
    std::lock_guard<std::mutex> retryGuard(mRetryLock);
    {
        std::lock_guard<std::mutex> guard(mQueueLock);
        const JobVarsInfoStruct& info = mCurrentJob.jobVarsInfo;
        // Once the outcome is chosen (the clean-up of a cancelled or failed job may wait on
        // an alarm too), or once the client cancelled this run, it is too late to retry.
        if (!mAlarmHandling.load() || info.deleteAfter || getActiveJobID() == 0 || mOutcomeDecided ||
            mCancelledRun == mActiveRun.load()) {
            error = Error("ProcessJob", __LINE__, __func__, status::ActionIdNotFound, Fatal, "");
            return;
        }
        actionID = info.actionID;
        copies = info.copies;
        mRetryJob.exchange(true);
        mCancelActionID.exchange(actionID);
    }
    wake();
    updateJobStatus(actionID, JobStatusWords::Processing, 0, 0, copies, {}, {}, {});
}

void ProcessJob::cancelPendingJobs(int32_t actionID) {
    DebugTrace("ProcessJob::cancelPendingJobs - actionID:%d", actionID);
    std::deque<JobVariables> removed;
    {
        std::lock_guard<std::mutex> guard(mQueueLock);
        takePendingJobs(actionID, removed);
    }
    reportCancelled(removed);
}

void ProcessJob::takePendingJobs(int32_t actionID, std::deque<JobVariables>& removed) {
    if (actionID == 0) {
        removed.swap(jobQueue);
        return;
    }
    // Every entry of the id: each reprint queues the same id again, and a cancel means
    // that no further card of it is printed.
    for (auto it = jobQueue.begin(); it != jobQueue.end();) {
        if (it->jobVarsInfo.actionID == actionID) {
            removed.push_back(std::move(*it));
            it = jobQueue.erase(it);
        } else {
            ++it;
        }
    }
}

void ProcessJob::reportCancelled(const std::deque<JobVariables>& removed) {
    for (const JobVariables& job : removed) {
        try {
            updateJobStatus(job.jobVarsInfo.actionID, JobStatusWords::CancelledByUser, 0, 0,
                            job.jobVarsInfo.copies, {}, {}, {});
        } catch (...) {
            // A lost status report has no caller to fail; the other jobs are still reported.
            CaughtStatusCode("ProcessJob::reportCancelled");
        }
    }
}

void ProcessJob::cancelJob(int32_t actionID) {
    DebugTrace("ProcessJob::cancelJob - actionID:%d", actionID);
    std::deque<JobVariables> removed;
    uint32_t target = 0;
    {
        // Queue and active job are looked at in one step under the lock that the thread
        // holds while it moves a job from one to the other: a job is either removed
        // from the queue here or, already active, cancelled.
        std::lock_guard<std::mutex> guard(mQueueLock);
        takePendingJobs(actionID, removed);
        // A retried job waiting to run again is cancelled like a queued one.
        if (mReprintPending && (actionID == 0 || actionID == mLastJob.jobVarsInfo.actionID)) {
            mReprintPending = false;
            removed.push_back(mLastJob);
            mLastJob.jobVarsInfo.actionID = 0;
        }
        const int32_t active = getActiveJobID();
        if (active != 0 && (actionID == 0 || actionID == active)) {
            // A retry asked for before the cancel is not carried out.
            mRetryJob.exchange(false);
            mCancelActionID.exchange(actionID);
            target = mActiveRun.load();
            mCancelledRun = target;
        }
    }
    reportCancelled(removed);
    if (target == 0) return;
    wake();
    // The thread clears the run when the cancelled job has ended. A retried job runs
    // again under the same action id but as a new run, which is not waited for. A thread
    // that does not end the run within its stop time would be ended by force anyway.
    const ULONGLONG deadline = ::GetTickCount64() + kStopTimeoutMs;
    while (mActiveRun.load() == target) {
        if (::GetTickCount64() >= deadline) {
            DebugTrace("ProcessJob::cancelJob - run %lu did not end in time", static_cast<unsigned long>(target));
            break;
        }
        DebugTrace("ProcessJob::cancelJob - waiting for run %lu to end", static_cast<unsigned long>(target));
        ::Sleep(kCancelPollMs);
    }
}

void ProcessJob::abandonJobs(int32_t errorCode) {
    DebugTrace("ProcessJob::abandonJobs - error:%d", errorCode);
    std::deque<JobVariables> removed;
    {
        std::lock_guard<std::mutex> guard(mQueueLock);
        mAbandonCode.exchange(errorCode);
        takePendingJobs(0, removed);
        if (mReprintPending && mLastJob.jobVarsInfo.actionID > 0) {
            mReprintPending = false;
            removed.push_back(mLastJob);
            mLastJob.jobVarsInfo.actionID = 0;
        }
    }
    for (const JobVariables& job : removed)
        updateJobStatus(job.jobVarsInfo.actionID, JobStatusWords::CancelledByError, errorCode, 0,
                        job.jobVarsInfo.copies, {}, {}, {});
    wake();
}

void ProcessJob::setSmartCardDone() {
    DebugTrace("ProcessJob::setSmartCardDone");
    mSmartCardDone.exchange(true);
    wake();
}

int32_t ProcessJob::getQueueSize() {
    std::lock_guard<std::mutex> guard(mQueueLock);
    return static_cast<int32_t>(jobQueue.size());
}

int32_t ProcessJob::getActiveJob() { return mFinalReported.load() ? 0 : getActiveJobID(); }

bool ProcessJob::waitForFinishedRun() {
    const uint32_t run = mActiveRun.load();
    const ULONGLONG deadline = ::GetTickCount64() + kStopTimeoutMs;
    // The final word is looked at again each time: a run that has just begun has none.
    while (run != 0 && mActiveRun.load() == run && mFinalReported.load()) {
        if (::GetTickCount64() >= deadline) return false;
        ::Sleep(kRunEndPollMs);
    }
    return true;
}

int32_t ProcessJob::getJobCount() {
    std::lock_guard<std::mutex> guard(mQueueLock);
    return static_cast<int32_t>(jobQueue.size()) + (getActiveJobID() != 0 ? 1 : 0);
}

bool ProcessJob::isJobCancelled(int32_t actionID) {
    // A stop of the thread ends the job in hand as a cancel does, so that no wait of the
    // job outlives the stop.
    if (mStopJobThreadFlag.load() == 1 || mAbandonCode.load() != 0) return true;
    const int32_t cancel = mCancelActionID.load();
    return cancel == 0 || cancel == actionID;
}

// --- Reporting ---

void ProcessJob::updateJobStatus(int32_t actionID, const std::string& word, int32_t errorCode,
                                 int32_t copiesCompleted, int32_t copiesRequested,
                                 const std::string& magnetic, const std::string& contact,
                                 const std::string& contactless) {
    DebugTrace("ProcessJob::updateJobStatus - actionID:%d, status:%s, error:%d, copies:%d/%d", actionID,
               word.c_str(), errorCode, copiesCompleted, copiesRequested);
    if (!mPrn) return;
    try {
        Mutex lock(MutexNames::UpdateJobStatus);
        lock.lock(kDeviceLockTimeoutMs);
        Error error;
        try {
            mPrn->Registry().SetJobStatus(actionID, word, errorCode, copiesCompleted, copiesRequested, magnetic,
                               contact, contactless, error);
        } catch (...) {
            lock.unlock();
            throw;
        }
        lock.unlock();
        if (error.isSet())
            DebugTrace("ProcessJob::updateJobStatus - SetJobStatus failed with %d", error.getId());
    } catch (...) {
        // A lost status report has no caller to fail: the job goes on.
        CaughtStatusCode("ProcessJob::updateJobStatus");
    }
}

void ProcessJob::reportCurrent(const std::string& word, int32_t errorCode, const std::string& magnetic,
                               const std::string& contact, const std::string& contactless) {
    const JobVarsInfoStruct& info = mCurrentJob.jobVarsInfo;
    // Marked before the word is written, so that a client that has read it finds no active
    // job: its Close then waits for the run's clean-up instead of being refused.
    if (word == JobStatusWords::DoneOk || word == JobStatusWords::DoneError ||
        word == JobStatusWords::CancelledByUser || word == JobStatusWords::CancelledByError) {
        mFinalReported.store(true);
    }
    updateJobStatus(info.actionID, word, errorCode, info.copiesCompleted, info.copies, magnetic, contact,
                    contactless);
}

}  // namespace tyxo
