// The job rig: simulator, printer model over TCP, job engine, and cards of known content.
#include "tests/support/JobRig.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "comm/TyxoBase.h"
#include "core/Mutex.h"
#include "core/MutexNames.h"
#include "core/PanelFormat.h"
#include "core/StringConversion.h"

namespace tyxo::test {

namespace {

// Runs the job engine and the printer model against a simulated printer on loopback. After start
// has brought the simulator up, open connects the model to it and starts the job thread; close
// stops that thread before it closes the printer. Cards from MakeCard pass through submit or
// QueueOneCopy into QueueJob, which enters them in the model's registry before queueing them. The
// waiting functions poll that registry through JobStatusOf, and the status entries are added and
// read under the named mutex MutexNames::UpdateJobStatus.
sim::SimulatorOptions RigOptions() {
    sim::SimulatorOptions options;
    options.address = JobRig::kAddress;
    options.dataPort = 0;
    // The HTTP port is process-wide in the SDK; a port of the rig's own keeps port 80 free.
    options.httpPort = 0;
    options.index = 58;
    return options;
}

}  // namespace

bool RecordingEthernetStream::write(const void* buffer, uint32_t length, uint32_t& written) {
    {
        // The lock covers only the bookkeeping. The real write runs after it is released, so a
        // slow link does not hold up a test that calls writeSizes.
        std::lock_guard<std::mutex> guard(mLock);
        // Noted before the failure check, so the sizes include writes that are then refused.
        if (mRecording) mSizes.push_back(length);
        const std::string bytes(static_cast<const char*>(buffer), length);
        // The write must be exactly the frame, with or without the closing CR; a longer write that
        // merely starts with it goes through.
        if (!mFailingFrame.empty() && (bytes == mFailingFrame || bytes == mFailingFrame + "\r")) {
            written = 0;
            return false;
        }
    }
    return ListedEthernetStream::write(buffer, length, written);
}

void RecordingEthernetStream::startRecording() {
    std::lock_guard<std::mutex> guard(mLock);
    mRecording = true;
    mSizes.clear();
}

void RecordingEthernetStream::failWritesOf(const std::string& text) {
    std::lock_guard<std::mutex> guard(mLock);
    // Empty text has to clear the frame, because ESC alone would otherwise count as a frame to
    // refuse.
    mFailingFrame = text.empty() ? std::string() : "\x1b" + text;
}

std::vector<uint32_t> RecordingEthernetStream::writeSizes() {
    std::lock_guard<std::mutex> guard(mLock);
    return mSizes;
}

JobVariables MakeCard(const CardSpec& card) {
    JobVariables job;
    JobVarsInfoStruct& info = job.jobVarsInfo;
    info.ribbonText = card.ribbon;
    info.dualSided = card.dualSided ? 1 : 0;
    info.copies = card.copies;
    const uint32_t bytes = card.panelBytes ? card.panelBytes : panel::kPanelBytes;
    int32_t side = 0;
    // Reads the panel letters from left to right with a current side. For "F:YMCKO B:K", F selects
    // side 0 and five panels are filled there, then B selects side 1 and K fills its black panel.
    // The colon and the space fall to the default case. Each continue skips the filling below, so
    // kind is set whenever that code is reached.
    for (char c : card.panels) {
        PanelKind kind;
        switch (c) {
            case 'F': side = 0; continue;
            case 'B': side = 1; continue;
            case 'Y': kind = YellowKind; break;
            case 'M': kind = MagentaKind; break;
            case 'C': kind = CyanKind; break;
            case 'K': kind = BlackKind; break;
            case 'O': kind = OverlayKind; break;
            default: continue;
        }
        JobImageDataStruct& buffer = job.Panel(side, kind);
        buffer.data.assign(bytes, card.ink);
        buffer.length = bytes;
    }
    job.monoStartFront = job.monoStartBack = card.monoStart;
    job.monoEndFront = job.monoEndBack = card.monoEnd;
    return job;
}

JobRig::JobRig() : mSimulator(RigOptions()), mEngine(std::make_unique<ProcessJob>()) {}

JobRig::~JobRig() { close(); }

bool JobRig::start(std::string* error) { return mSimulator.start(error); }

bool JobRig::open(std::string* error, const std::wstring& deviceName) {
    // Makes open repeatable: the job thread of an open session has to end before its engine is
    // replaced below.
    close();
    mSimulator.reset();
    mSimulator.printer().waitForOpenConnections(sim::Channel::Data, 0, 2000);
    mStream.printers = {{kAddress, std::to_string(mSimulator.dataPort())}};
    mStream.setBroadcastAddress(kAddress);
    mStream.setTyxoTcpPort(mSimulator.dataPort());
    mStream.setReadTimeout(5);
    mStream.setWriteTimeout(5);
    mStream.setOpenTimeout(3.0f);
    mStream.failWritesOf({});
    TyxoBase::setHttpPort(mSimulator.httpPort());
    std::string name = kAddress;
    try {
        if (mModel.Open(name) != 0) {
            if (error) *error = "Open did not return 0";
            return false;
        }
    } catch (const Error& e) {
        if (error) *error = "Open failed with " + std::to_string(e.getId());
        return false;
    }
    mStream.setOpenedAddress();
    mEngine = std::make_unique<ProcessJob>();
    // The engine gets its printer, device name, settings and poll time, and the model gets the
    // engine, before StartJobThread, so the thread does not start on a half-configured engine.
    mEngine->setPrinter(&mModel);
    mEngine->setDeviceName(deviceName.empty() ? WidenString(kAddress) : deviceName);
    mEngine->setConfigVars(&mConfig);
    // The printer's conditions are cleared by the tests at once; a second per query would
    // only make them wait.
    mEngine->setAlarmPollMs(kAlarmPollMs);
    mModel.SetProcessJob(mEngine.get());
    if (!mEngine->StartJobThread()) {
        if (error) *error = "the job thread did not start";
        return false;
    }
    mOpen = true;
    return true;
}

void JobRig::close() {
    if (!mOpen) return;
    // The thread goes first because the engine works on the model that is closed next.
    mEngine->StopJobThread();
    mModel.Close();
    mModel.SetProcessJob(nullptr);
    mOpen = false;
}

Error QueueJob(T3Prn& model, JobVariables job) {
    // Copied now, because the job is moved into the registry on the next line and the id is needed
    // twice more.
    const int32_t id = job.jobVarsInfo.actionID;
    model.Registry().AddJobVariables(std::move(job));
    Error error;
    {
        Mutex lock(MutexNames::UpdateJobStatus);
        lock.lock(30000);
        // The status entry is made before the job is queued, so that a status query straight after
        // queueing has an entry to find. The mutex is released again before AddJobToQueue runs.
        model.Registry().AddJobStatus(id);
        lock.unlock();
    }
    model.AddJobToQueue(id, error);
    return error;
}

int32_t QueueOneCopy(T3Prn& model, int32_t actionID, JobVariables job) {
    job.jobVarsInfo.actionID = actionID;
    job.jobVarsInfo.copies = 1;
    const Error error = QueueJob(model, std::move(job));
    // An EXPECT does not stop the test, so the id is returned even after a refusal.
    EXPECT_TRUE(error.isClear()) << error.getId();
    return actionID;
}

JobStatusInfo JobStatusOf(T3Prn& model, int32_t actionID) {
    JobStatusInfo info;
    info.actionID = actionID;
    Error error;
    Mutex lock(MutexNames::UpdateJobStatus);
    lock.lock(30000);
    model.Registry().GetJobStatus(actionID, info.printingStatus, info.errorCode, info.copiesCompleted,
                                  info.copiesRequested, info.magStatus, info.contactStatus, info.contactlessStatus,
                                  error);
    lock.unlock();
    // A failed lookup is reported in the status word itself, as the error id between angle
    // brackets, so it shows up where a test compares words.
    if (error.isSet()) info.printingStatus = "<" + std::to_string(error.getId()) + ">";
    return info;
}

bool IsFinalWord(const std::string& word) {
    return word == JobStatusWords::DoneOk || word == JobStatusWords::DoneError ||
           word == JobStatusWords::CancelledByUser || word == JobStatusWords::CancelledByError;
}

JobStatusInfo WaitForFinalWord(T3Prn& model, int32_t actionID, uint32_t timeoutMs, uint32_t pollMs) {
    const ULONGLONG end = ::GetTickCount64() + timeoutMs;
    for (;;) {
        // The status is read before the clock is checked, so even a timeoutMs of 0 gives one look.
        // On time-out the last status is returned, and the caller has to check whether its word is
        // final.
        const JobStatusInfo info = JobStatusOf(model, actionID);
        if (IsFinalWord(info.printingStatus) || ::GetTickCount64() >= end) return info;
        ::Sleep(pollMs);
    }
}

int32_t JobRig::submit(JobVariables job) {
    if (job.jobVarsInfo.actionID == 0) {
        // Runs from 1 to 999 and starts over: 0 gives 1, 998 gives 999, 999 gives 1. It does not
        // yield 0, which stands for a job without an id.
        mNextActionID = mNextActionID % 999 + 1;
        job.jobVarsInfo.actionID = mNextActionID;
    }
    if (job.jobVarsInfo.copies == 0) job.jobVarsInfo.copies = 1;
    const int32_t id = job.jobVarsInfo.actionID;
    QueueJob(mModel, std::move(job));
    return id;
}

JobStatusInfo JobRig::status(int32_t actionID) { return JobStatusOf(mModel, actionID); }

bool JobRig::waitFor(int32_t actionID, const std::function<bool(const JobStatusInfo&)>& test, uint32_t timeoutMs) {
    const ULONGLONG end = ::GetTickCount64() + timeoutMs;
    for (;;) {
        if (test(status(actionID))) return true;
        if (::GetTickCount64() >= end) return false;
        ::Sleep(5);
    }
}

bool JobRig::waitForWord(int32_t actionID, const std::string& word, uint32_t timeoutMs) {
    return waitFor(actionID, [&](const JobStatusInfo& s) { return s.printingStatus == word; }, timeoutMs);
}

bool JobRig::IsFinal(const std::string& word) { return IsFinalWord(word); }

JobStatusInfo JobRig::waitForFinal(int32_t actionID, uint32_t timeoutMs) {
    return WaitForFinalWord(mModel, actionID, timeoutMs);
}

std::vector<std::string> JobRig::commandTexts() {
    std::vector<std::string> texts;
    for (const sim::Frame& frame : mSimulator.printer().commandFrames()) texts.push_back(frame.text);
    return texts;
}

}  // namespace tyxo::test
