// One network printer simulated on a loopback address of its own, the printer model opened
// on it over TCP and a job engine with its thread running: what the job tests and the job
// benchmark need to queue cards of known content and follow them to their final word.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ConfigurationVariables.h"
#include "core/Error.h"
#include "printer/Helpers.h"
#include "printer/HelpersWiring.h"
#include "core/JobVariables.h"
#include "printer/JobRegistry.h"
#include "printer/ProcessJob.h"
#include "printer/T3Prn.h"
#include "simulator/engine/PrinterSimulator.h"
#include "tests/support/SimulatedNetwork.h"

namespace tyxo::test {

// The network stream of the rig; it can note the size of every write.
class RecordingEthernetStream : public ListedEthernetStream {
public:
    bool write(const void* buffer, uint32_t length, uint32_t& written) override;
    void startRecording();
    std::vector<uint32_t> writeSizes();
    // Every write of the command frame ESC + text (+ CR) fails from now on, as a write
    // that the link refuses; empty: none does.
    void failWritesOf(const std::string& text);

private:
    std::mutex mLock;
    bool mRecording = false;
    std::vector<uint32_t> mSizes;
    std::string mFailingFrame;
};

// A card to print: the ribbon, the sides, and which panels hold ink, written as the panels
// of each side ("F:YMCKO B:K" is a full front and a black-only back).
struct CardSpec {
    std::string ribbon = "YMCKO";
    std::string panels = "F:YMCKO";
    bool dualSided = false;
    uint8_t ink = 255;
    int32_t monoStart = 0;
    int32_t monoEnd = 1024;
    int32_t copies = 1;
    uint32_t panelBytes = 0;  // 0: the full panel of the card
};
JobVariables MakeCard(const CardSpec& card);

// Registers the job under its action id and queues it on the model's job engine, as a
// print method does (the engine's refusal returned); the status of a job as the registry
// gives it.
Error QueueJob(T3Prn& model, JobVariables job);
// Queues job under actionID as one copy; a refusal fails the test. Returns actionID.
int32_t QueueOneCopy(T3Prn& model, int32_t actionID, JobVariables job = MakeCard(CardSpec{}));
JobStatusInfo JobStatusOf(T3Prn& model, int32_t actionID);
bool IsFinalWord(const std::string& word);
// Polls (bounded) until the job has one of the final words; the status then.
JobStatusInfo WaitForFinalWord(T3Prn& model, int32_t actionID, uint32_t timeoutMs, uint32_t pollMs = 5);

class JobRig {
public:
    static constexpr char kAddress[] = "127.0.0.58";
    static constexpr uint32_t kFinalWaitMs = 30000;
    // The engine's pause between the status queries of an alarm wait.
    static constexpr uint32_t kAlarmPollMs = 50;

    JobRig();
    ~JobRig();
    bool start(std::string* error);

    // Opens the printer model on the simulator and starts the job thread of a new job engine
    // (deviceName names its device mutex; empty: the printer's address); the simulator is
    // reset first. close stops the thread and closes the printer.
    bool open(std::string* error, const std::wstring& deviceName = {});
    void close();

    // Registers the job under the next action id (or its own when it has one) and queues it,
    // as a print method does. Returns the action id.
    int32_t submit(JobVariables job);
    JobStatusInfo status(int32_t actionID);
    // Polls (bounded) until the status of the job satisfies the test; false on time-out.
    bool waitFor(int32_t actionID, const std::function<bool(const JobStatusInfo&)>& test,
                 uint32_t timeoutMs = kFinalWaitMs);
    bool waitForWord(int32_t actionID, const std::string& word, uint32_t timeoutMs = kFinalWaitMs);
    // Waits for one of the final words and returns the status then.
    JobStatusInfo waitForFinal(int32_t actionID, uint32_t timeoutMs = kFinalWaitMs);
    static bool IsFinal(const std::string& word);

    sim::PrinterSimulator& simulator() { return mSimulator; }
    sim::SimulatedPrinter& printer() { return mSimulator.printer(); }
    sim::CardMechanism& cards() { return mSimulator.printer().cards(); }
    T3Prn& model() { return mModel; }
    ProcessJob& engine() { return *mEngine; }
    ConfigurationVariables& config() { return mConfig; }
    Helpers& helpers() { return mHelpers; }
    RecordingEthernetStream& stream() { return mStream; }
    // Frames the printer received since the last reset, as texts (panels by their header).
    std::vector<std::string> commandTexts();

private:
    sim::PrinterSimulator mSimulator;
    RecordingEthernetStream mStream;
    ConfigurationVariables mConfig;
    Helpers mHelpers;
    T3Prn mModel{&mStream};
    HelpersWiring mWiring{mHelpers, {.config = &mConfig}, {&mModel}};
    std::unique_ptr<ProcessJob> mEngine;
    int32_t mNextActionID = 0;
    bool mOpen = false;
};

}  // namespace tyxo::test
