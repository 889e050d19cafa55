// The job engine of one Job: a queue of job records and the job thread that prints them
// one at a time under the device mutexes, reporting every stage in the job-status registry.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "core/CommandStatus.h"
#include "core/Error.h"
#include "core/JobVariables.h"
#include "core/PanelFormat.h"
#include "core/StatusCodes.h"
#include "core/UniqueHandle.h"

namespace tyxo {

class ConfigurationVariables;
class Mutex;
class T3Prn;

// Status words of a job and texts of its stages, as the job-status registry holds them.
namespace JobStatusWords {
inline constexpr char ReceiveOk[] = "receive_ok";
inline constexpr char Processing[] = "processing";
inline constexpr char InProgress[] = "in_progress";
inline constexpr char AlarmHandling[] = "alarm_handling";
inline constexpr char DoneOk[] = "done_ok";
inline constexpr char DoneError[] = "done_error";
inline constexpr char CancelledByUser[] = "cancelled_by_user";
inline constexpr char CancelledByError[] = "cancelled_by_error";

inline constexpr char Encoding[] = "encoding";
inline constexpr char Reading[] = "reading";
inline constexpr char AtStation[] = "at_station";
}  // namespace JobStatusWords

// Nothing here throws to a caller: failures go into an Error argument or a bool result.
// Client threads reach the engine through T3Prn; everything else runs on the job thread.
class ProcessJob {
public:
    // How long the thread may take to end before it is ended by force, and the steps in
    // which the thread looks at its queue and a cancelling client at the active job.
    static constexpr uint32_t kStopTimeoutMs = 30000;
    static constexpr uint32_t kDeviceLockTimeoutMs = 30000;
    static constexpr uint32_t kQueuePollMs = 100;
    static constexpr uint32_t kCancelPollMs = 100;
    // A Close waits that long between its looks at a run's clean-up, which takes little.
    static constexpr uint32_t kRunEndPollMs = 5;
    static constexpr uint32_t kSmartCardPollMs = 100;
    static constexpr uint32_t kAlarmPollMs = 1000;
    static constexpr uint32_t kPieceBytes = 4096;

    ProcessJob();
    ProcessJob(const ProcessJob&) = delete;
    ProcessJob& operator=(const ProcessJob&) = delete;
    // The owner calls StopJobThread first; a thread still running is stopped here.
    virtual ~ProcessJob();

    bool StartJobThread();
    bool StopJobThread();

    void setPrinter(T3Prn* printer);
    void setDeviceName(const std::wstring& deviceName);
    void setConfigVars(ConfigurationVariables* configVars);

    // Queues a copy of the printer's job record of that id and drops the record's panel
    // data from the job map (the queue's copy is the one that prints). An id already queued
    // or active is refused with 13002: its record has given its panels to that copy.
    void AddJobToQueue(int32_t actionID, Error& error);
    void SetJobReprintFlag(int32_t copies, Error& error);
    void SetJobRetryFlag(Error& error);
    // 0 cancels every job; returns once the run of the job it cancelled has ended (at most
    // the thread's stop time), also when that job would be run again at once.
    void cancelJob(int32_t actionID);
    void setSmartCardDone();
    int32_t getQueueSize();
    int32_t getActiveJob();
    int32_t getJobCount();
    // Returns once the run whose final word is out (no longer an active job) has ended,
    // its clean-up included: at once when there is none, at the latest after the thread's
    // stop time (false then).
    bool waitForFinishedRun();

    void setActiveJobID(int32_t actionID);
    int32_t getActiveJobID();

    // The job thread holds both device mutexes (for the job it works on).
    bool holdsDeviceMutexes() const { return mSymMutexLocked.load() != 0 && mMutexLocked.load() != 0; }

    // While one lives, the job thread makes no exchange with the printer and its printer,
    // device name and configuration may be set anew: the thread waits in its next pause
    // (for a job, at a smart-card station, in an alarm wait) until the last one ends, or
    // until it is asked to stop. parked() is false when the thread did not reach a pause
    // within the time given (it is then held from its next pause on all the same).
    class Parking {
    public:
        Parking(ProcessJob& engine, uint32_t timeoutMs);
        ~Parking();
        Parking(const Parking&) = delete;
        Parking& operator=(const Parking&) = delete;
        bool parked() const { return mParked; }

    private:
        ProcessJob& mEngine;
        bool mParked = false;
    };
    // The printer is lost to this engine: every queued job (and a retry waiting to run) ends
    // "cancelled_by_error" with the code at once, the active one as soon as the job thread
    // looks, with no further exchange to clear the printer. Holds until the thread is
    // started again.
    void abandonJobs(int32_t errorCode);
    // The owner that re-opens the printer once its lost link is back (a USB printer removed
    // and plugged in again) says so while it watches: a queued job (or a retry waiting to
    // run) is then not started while the printer's link is lost, nor, from the loss the owner
    // has taken up (pending) until its reconnect has re-opened the printer or given up, at
    // all; it would only end at once on the lost printer. Without a watch (no reconnect can
    // come any more) the jobs go on at once. Ending the watch ends the pending reconnect too.
    void setReconnectWatched(bool watched);
    void setReconnectPending(bool pending);
    // The pause between the status queries of an alarm wait (kAlarmPollMs); tests that do
    // not show the wait itself shorten it. The pause under way ends for the new one.
    void setAlarmPollMs(uint32_t ms) {
        mAlarmPollMs.store(ms);
        wake();
    }
    // Test seam: run on the job thread after a run's final word, before its clean-up.
    void setRunEndHookForTest(std::function<void()> hook) { mRunEndHook = std::move(hook); }

    // True when a stop of the thread had to end it by force (kept for the owner's trace).
    bool lastStopWasForced() const { return mLastStopForced; }
    // The cancel request in force: -1 none, 0 every job, otherwise one action id.
    int32_t getCancelActionID() const { return mCancelActionID.load(); }
    // Failures of the link rather than of the printer: the printer could not be reached,
    // did not answer, or did not take the bytes.
    static bool isTransportError(int32_t code) {
        return code == status::DeviceNotAvailable || code == status::DeviceNotResponding || code == status::WriteError;
    }

private:
    // How one copy of a job left its sequence.
    enum class CopyResult { Done, Cancelled, DeviceError, StageError };

    // --- Queue and thread (ProcessJob.cpp) ---
    static DWORD WINAPI jobThreadProc(LPVOID parameter);
    void processJob();
    void runJob();
    bool waitForPendingJob();
    // True while the owner's reconnect may still come for a lost link: no job is taken then.
    bool heldForReconnect();
    void cancelPendingJobs(int32_t actionID);
    // Moves the queued jobs that a cancel of actionID removes; the caller holds mQueueLock.
    void takePendingJobs(int32_t actionID, std::deque<JobVariables>& removed);
    void reportCancelled(const std::deque<JobVariables>& removed);
    // Ends the current job "done_error" after an exception; it is not kept for a reprint.
    void failCurrentJob(int32_t errorCode);
    void updateJobStatus(int32_t actionID, const std::string& word, int32_t errorCode,
                         int32_t copiesCompleted, int32_t copiesRequested, const std::string& magnetic,
                         const std::string& contact, const std::string& contactless);
    // updateJobStatus for the current job with its copy counts.
    void reportCurrent(const std::string& word, int32_t errorCode, const std::string& magnetic = {},
                       const std::string& contact = {}, const std::string& contactless = {});
    bool isJobCancelled(int32_t actionID);
    void mutexCleanUp();
    // The printer model's symbolic name; empty without a printer model.
    std::string symbolicName() const;
    void releaseDeviceMutexes();
    void endOfJob(bool retried);
    // Makes the job the active one under a new run number; the caller holds mQueueLock.
    void activate(JobVariables job);
    // Sleeps up to ms; a stop, cancel, retry or resume request ends the sleep early. The
    // thread counts as parked meanwhile, and goes on only once no Parking holds it.
    void pause(uint32_t ms);
    void setParked();
    void endParked();
    void wake();

    // --- Card stages (ProcessJobStages.cpp) ---
    CopyResult runCopy(Error& error, bool& deviceError);
    void checkDeviceStatus(Error& error);
    // True when the printer answered the first status query: the error was a refusal of
    // the command, with no alarm behind it that lasts. A transport error ends the wait at
    // once with the error kept.
    bool pollErrorStatus(Error& error, const std::string& magnetic, const std::string& contact,
                         const std::string& contactless);
    // The alarm handling of a step whose refusal fails its stage: a refusal the printer
    // does not repeat at the first status query leaves its code in the Error; an alarm
    // that holds and then clears is waited out as for any step.
    void pollRefusedStep(Error& error, const std::string& magnetic, const std::string& contact,
                         const std::string& contactless);
    // StageError, or DeviceError when the link to the printer failed.
    static CopyResult stageFailure(const Error& error);
    void openDevice(Error& error);
    void sendMonoSizeCommand(Error& error);
    void syncCardSource(Error& error);
    void sendMasterCommand(Error& error);
    bool startLoadCardStage(Error& error, bool& deviceError);
    bool startSmartCardStage(Error& error, bool& deviceError);
    void processSmartCard(Error& error);
    void endSmartCard(Error& error, const std::string& contact, const std::string& contactless);
    void sendJobInitCommands(Error& error);
    std::string buildJobCommand();
    void sendHalfPanelCommand(Error& error);
    void processMag(Error& error);
    void processMagRead(Error& error);
    bool isMagReadFatal(Error& error);
    bool hasMagData() const;
    bool hasPrintData() const;
    CopyResult ejectOrHold(Error& error, bool& deviceError);
    void cancelActiveJob(Error& error);
    void flushImageBuffers(Error& error);

    // One printer call each; on an error most enter the alarm handling.
    void loadCard(Error& error);
    void ejectCard(Error& error);
    void flipCard(Error& error);
    void loadContactCard(Error& error);
    void loadContactlessCard(Error& error);
    void unloadContactCard(Error& error, const std::string& contact);
    void synchCard(Error& error, const std::string& contactless);
    void flushMagRWBuffers(Error& error);
    void setEjectOnReadError(int32_t value, Error& error, const std::string& magnetic);
    void setMagVerify(Error& error, const std::string& magnetic);
    void setMagCoercivity(Error& error, const std::string& magnetic);
    void setMagEncodeType(Error& error, const std::string& magnetic);
    bool bufferMagData(int32_t track, const std::string& text, Error& error);
    void encodeMag(Error& error, const std::string& magnetic);
    std::string readMagTrack(int32_t track, Error& error);

    // --- Panel printing (ProcessJobPanels.cpp) ---
public:
    // The panel kinds the printer takes; the values are the header's panel numbers.
    // Numbered as the printer's panel header numbers them.
    enum class Panel {
        Yellow = panel::kYellowPanel,
        Magenta = panel::kMagentaPanel,
        Cyan = panel::kCyanPanel,
        DyeBlack = panel::kDyeBlackPanel,
        ResinBlack = panel::kResinBlackPanel,
        Overlay = panel::kOverlayPanel,
    };
    // The panel's header text (without ESC), e.g. "GS 4 32 100 0 800 640 ".
    static std::string panelHeader(Panel panel, int32_t start, int32_t end);
    // True for a dual-sided "YMCKO" job with a colour front without black and a black-only back.
    static bool isColorFrontMonoBack(const JobVariables& job);
    // One step of a card's panel sequence; the tables of steps are in ProcessJobPanels.cpp.
    struct CardStep;

private:
    void sendCommand(const std::string& text, Error& error, bool withCR);
    void sendImageData(const std::vector<unsigned char>& bytes, uint32_t length, Error& error);
    void readCmdResponse(Error& error);
    bool readCmdResponseEx(Error& error);
    void printCard(Error& error);
    void printYMCKO(int32_t side, Error& error);
    void printYMCOK(Error& error);
    void printPanel(Panel panel, int32_t side, int32_t intensity, Error& error);
    void printYPanel(int32_t side, Error& error);
    void printMPanel(int32_t side, Error& error);
    void printCPanel(int32_t side, Error& error);
    void printKdPanel(int32_t side, Error& error);
    void printKPanel(int32_t side, int32_t intensity, Error& error);
    void printOPanel(int32_t side, int32_t intensity, Error& error);
    bool isColorFrontMonoBack() const { return isColorFrontMonoBack(mCurrentJob); }
    bool stopPrinting(const Error& error);
    // Walks a table of steps, each after its check that the card goes on.
    void printSteps(std::span<const CardStep> steps, Error& error);

    // --- Members ---
    std::wstring mDeviceName;
    T3Prn* mPrn = nullptr;
    UniqueKernelHandle mJobThread;
    std::atomic<uint32_t> mStopJobThreadFlag{1};
    std::unique_ptr<Mutex> mutex;
    std::unique_ptr<Mutex> symMutex;
    std::atomic<uint32_t> mMutexLocked{0};
    std::atomic<uint32_t> mSymMutexLocked{0};
    JobVariables mCurrentJob;
    JobVariables mLastJob;
    ConfigurationVariables* mConfigVars = nullptr;
    std::atomic<int32_t> mActiveActionID{0};
    CommandStatus mCmdStatus{};
    std::deque<JobVariables> jobQueue;
    std::mutex mQueueLock;
    std::atomic<int32_t> mCancelActionID{-1};
    std::atomic<bool> mSmartCardDone{false};
    bool mReprintPending = false;  // guarded by mQueueLock: a cancel clears it
    std::atomic<bool> mRetryJob{false};
    std::atomic<bool> mAlarmHandling{false};

    // Each run of a job (a retry runs the same action id again) has a number of its own,
    // so that a cancel waits for the end of the run it cancelled. 0: no job active.
    uint32_t mRunCounter = 0;  // job thread, under mQueueLock
    std::atomic<uint32_t> mActiveRun{0};
    // The run that a client's cancel ended (under mQueueLock); such a run is not retried.
    uint32_t mCancelledRun = 0;
    // Set (under mQueueLock) once the run's outcome is chosen; a retry is refused then.
    bool mOutcomeDecided = false;
    // Set once the active run's final word is written: from then on the run is only
    // letting go of the printer, and a client that read the word sees no active job.
    std::atomic<bool> mFinalReported{false};
    // Held by a retry until its "processing" report is written, and by the job thread
    // while it chooses the outcome, so that the job's final word comes after that report.
    std::mutex mRetryLock;

    // Ends the job thread's waits early; an auto-reset event, so a stale signal only
    // shortens one wait, after which the waiting loop looks at its flags again.
    UniqueKernelHandle mWakeEvent;
    std::atomic<uint32_t> mAlarmPollMs{kAlarmPollMs};
    bool mLastStopForced = false;

    // The Parking requests and whether the thread is in a pause (true too when none runs).
    std::mutex mParkLock;
    std::condition_variable mParkChanged;
    uint32_t mParkRequests = 0;  // under mParkLock
    bool mThreadParked = true;   // under mParkLock
    // Non-zero once the engine's jobs were abandoned: the code of their final word.
    std::atomic<int32_t> mAbandonCode{0};
    std::atomic<bool> mReconnectWatched{false};
    std::atomic<bool> mReconnectPending{false};
    std::function<void()> mRunEndHook;
};

}  // namespace tyxo
