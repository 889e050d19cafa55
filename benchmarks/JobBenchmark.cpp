// The Job's printing against the in-process simulated printer with zero card time: 20 of
// the demo's cards one at a time, made and followed through COM. Per card: how long
// PrintGraphicsLayers keeps the client against the card's time on the wire, and how long
// the job then takes to "done_ok" against the job engine's own queueing-to-final figure for
// a card of the same panels.
#include <winsock2.h>
#include <windows.h>
#include <wrl/client.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "TestConfig.h"
#include "TyxoPrinter.h"
#include "core/StringConversion.h"
#include "simulator/engine/PrinterSimulator.h"
#include "simulator/engine/SimulatedPrinter.h"
#include "tests/support/JobRig.h"
#include "tests/support/SimulatedJob.h"

using namespace tyxo;
using Clock = std::chrono::steady_clock;
using Microsoft::WRL::ComPtr;

namespace {

constexpr int kCards = 20;
constexpr char kAddress[] = "127.0.0.59";
// Sleeping between polls sets the resolution of the job's final time: a card can be done for about
// this long, or longer if the system's sleep is coarser, before the loop notices.
constexpr DWORD kStatusPollMs = 5;
// Counts from the return of PrintGraphicsLayers and bounds the wait for one card, so a job that
// never reaches a final word ends the benchmark instead of hanging it.
constexpr ULONGLONG kCardLimitMs = 60000;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes its values by copy, so sorting leaves the caller's order alone. An even count gives the
// upper of the two middle values, not their mean: 20 cards yield index 10, the 11th smallest.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// The wire time of the card being printed: from its first panel header to its last
// closing print command, as the printer receives them.
class WireClock {
public:
    void reset() {
        std::lock_guard<std::mutex> guard(mLock);
        mFirst.reset();
        mLast.reset();
    }
    // The time is taken before the lock, so waiting for the lock does not shift the stamp. The
    // lock lets frames be reported on another thread than the one calling reset() and ms().
    void seen(const sim::Frame& frame) {
        const std::string word = frame.word();
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> guard(mLock);
        // Only the first header after a reset() sets the start, while each closing command
        // overwrites the end. With headers at 0 and 40 ms and closings at 35 and 80 ms, the card
        // counts 80 ms, the gap between its sides included.
        if (word == "GS" && !mFirst) mFirst = now;
        if (word == "IS" || word == "I" || word == "IV") mLast = now;
    }
    // Gives 0 until both ends have been seen; Run then prints a ratio of 0 rather than dividing by
    // it.
    double ms() {
        std::lock_guard<std::mutex> guard(mLock);
        return mFirst && mLast ? Ms(*mLast - *mFirst) : 0.0;
    }

private:
    std::mutex mLock;
    std::optional<Clock::time_point> mFirst;
    std::optional<Clock::time_point> mLast;
};

// A file that cannot be opened gives an empty vector, not an error, so the caller has to check the
// size.
std::vector<unsigned char> FileBytes(const char* path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A failed status call gives an empty string, which IsFinal does not accept, so the caller's loop
// simply asks again until its time limit.
std::string Word(IJob* job, long actionID) {
    BSTR word = nullptr, magnetic = nullptr, contact = nullptr, contactless = nullptr;
    LONG code = 0, completed = 0, requested = 0;
    short alarm = 0;
    std::string text;
    if (SUCCEEDED(job->GetJobStatus(actionID, &word, &code, &completed, &requested, &magnetic, &contact,
                                    &contactless, &alarm)))
        text = NarrowString(BstrText(word));
    // Runs after a failed call too: the strings start as null, and SysFreeString ignores null.
    for (BSTR b : {word, magnetic, contact, contactless}) ::SysFreeString(b);
    return text;
}

bool IsFinal(const std::string& word) {
    return word == "done_ok" || word == "done_error" || word == "cancelled_by_user" || word == "cancelled_by_error";
}

// The job engine alone: the same panels (a colour front, a black back) queued and followed.
bool EngineFigure(double& medianMs) {
    test::JobRig rig;
    std::string error;
    if (!rig.start(&error) || !rig.open(&error)) {
        std::printf("JobBenchmark: the job engine's printer did not start: %s\n", error.c_str());
        return false;
    }
    test::CardSpec card;
    card.ribbon = "YMCKO";
    card.panels = "F:YMC B:K";
    card.dualSided = true;
    std::vector<double> times;
    for (int i = 0; i < kCards; ++i) {
        const Clock::time_point start = Clock::now();
        const int32_t id = rig.submit(test::MakeCard(card));
        const JobStatusInfo final = rig.waitForFinal(id);
        if (final.printingStatus != "done_ok") {
            std::printf("JobBenchmark: the engine's card %d ended %s\n", i + 1, final.printingStatus.c_str());
            return false;
        }
        times.push_back(Ms(Clock::now() - start));
    }
    // Written only when every card ended in "done_ok"; on a false return the caller's value is
    // untouched.
    medianMs = Median(times);
    return true;
}

// The Job of the registered TyxoPrinter.dll; the build's DLL is registered first when the
// class is not.
ComPtr<IJob> CreateJob() {
    ComPtr<IJob> job;
    HRESULT hr = ::CoCreateInstance(CLSID_Job, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&job));
    if (hr == REGDB_E_CLASSNOTREG) {
        HMODULE library = ::LoadLibraryA(TYXO_TEST_DLL_PATH);
        using Register = HRESULT(STDAPICALLTYPE*)();
        // A missing library or export becomes E_FAIL, so the second creation is skipped and the
        // message below reports that code. The cast through a plain function pointer type bridges
        // the unrelated signatures of FARPROC and Register.
        auto registerServer =
            library ? reinterpret_cast<Register>(reinterpret_cast<void (*)()>(::GetProcAddress(library, "DllRegisterServer"))) : nullptr;
        hr = registerServer ? registerServer() : E_FAIL;
        if (SUCCEEDED(hr)) hr = ::CoCreateInstance(CLSID_Job, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&job));
    }
    if (FAILED(hr)) std::printf("JobBenchmark: no Job: HRESULT 0x%08lX\n", static_cast<unsigned long>(hr));
    // Null after any failure, which the caller must test before use.
    return job;
}

int Run() {
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    sim::SimulatorOptions options;
    options.address = kAddress;
    options.dataPort = 0;
    options.httpPort = 0;
    options.index = 59;
    sim::PrinterSimulator simulator(options);
    std::string error;
    if (!simulator.start(&error)) {
        std::printf("JobBenchmark: the simulator did not start: %s\n", error.c_str());
        return 1;
    }
    simulator.printer().cards().setCardTimeMs(0);
    WireClock wire;
    simulator.printer().setFrameObserver([&](const sim::Frame& frame) { wire.seen(frame); });

    ComPtr<IJob> job = CreateJob();
    if (!job) return 1;
    short openAlarm = 0;
    // The port is asked for only after start(), since the options request port 0. The device name
    // has the form address:port.
    const std::wstring name = WidenString(std::string(kAddress) + ":" + std::to_string(simulator.dataPort()));
    BSTR device = ::SysAllocString(name.c_str());
    const HRESULT opened = job->Open(device, &openAlarm);
    ::SysFreeString(device);
    if (FAILED(opened)) {
        std::printf("JobBenchmark: Open failed: %s\n", test::LastErrorText().c_str());
        return 1;
    }

    // The demo's card: its picture on the front, black text-like bars on the back.
    const std::vector<unsigned char> front = FileBytes(TYXO_TEST_SOURCE_DIR "\\samples\\CardFront.bmp");
    const std::vector<unsigned char> back = test::MonoCard();
    // Also catches a missing file, which FileBytes returns as empty.
    if (front.size() < 54) {
        std::printf("JobBenchmark: samples\\CardFront.bmp cannot be read\n");
        return 1;
    }
    std::vector<double> returns, wires, finals;
    for (int i = 0; i < kCards; ++i) {
        test::OwnedVariant frontLayer, backLayer;
        test::ToByteArray(front, frontLayer);
        test::ToByteArray(back, backLayer);
        if (FAILED(job->BuildGraphicsLayers(Front, Color, BMP, frontLayer.value)) ||
            FAILED(job->BuildGraphicsLayers(Back, MonoK, BMP, backLayer.value))) {
            std::printf("JobBenchmark: the layers were refused: %s\n", test::LastErrorText().c_str());
            return 1;
        }
        // Cleared after the layers are built and before printing, so the stamps belong to this
        // card alone.
        wire.reset();
        long actionID = 0;
        short alarm = 0;
        const Clock::time_point start = Clock::now();
        const HRESULT hr = job->PrintGraphicsLayers(1, &actionID, &alarm);
        const Clock::time_point returned = Clock::now();
        if (FAILED(hr)) {
            std::printf("JobBenchmark: PrintGraphicsLayers failed: %s\n", test::LastErrorText().c_str());
            return 1;
        }
        std::string word;
        // The word is fetched before the limit is tested, so the status is read at least once. On
        // a timeout the last word stays non-final and the check below reports it.
        const ULONGLONG limit = ::GetTickCount64() + kCardLimitMs;
        while (!IsFinal(word = Word(job.Get(), actionID)) && ::GetTickCount64() < limit) ::Sleep(kStatusPollMs);
        const Clock::time_point final = Clock::now();
        if (word != "done_ok") {
            std::printf("JobBenchmark: card %d ended \"%s\"\n", i + 1, word.c_str());
            return 1;
        }
        returns.push_back(Ms(returned - start));
        wires.push_back(wire.ms());
        // The start cancels out, leaving the time from return to final word: 130 ms to the end
        // less 30 ms to the return gives 100 ms.
        finals.push_back(Ms(final - start) - Ms(returned - start));
    }
    // The observer refers to the local wire clock, so it is detached once the last card is timed.
    simulator.printer().setFrameObserver({});

    double engineMs = 0;
    if (!EngineFigure(engineMs)) return 1;

    const double returnMs = Median(returns), wireMs = Median(wires), finalMs = Median(finals);
    std::printf("%d cards (colour front, black back), medians per card\n", kCards);
    std::printf("PrintGraphicsLayers returns after %.1f ms; the card's wire time is %.1f ms\n", returnMs, wireMs);
    // For example, a return after 20 ms against 100 ms on the wire gives 0.200, within the goal.
    std::printf("return/wire ratio: %.3f (goal below 0.25)\n", wireMs > 0 ? returnMs / wireMs : 0.0);
    std::printf("after the return the job reaches done_ok in %.1f ms; the job engine alone takes %.1f ms\n", finalMs,
                engineMs);
    std::printf("job/engine ratio: %.3f (goal below 1.1)\n", engineMs > 0 ? finalMs / engineMs : 0.0);
    job->Close();
    // The interface pointer has to be released while COM is still initialised, so this comes
    // before CoUninitialize.
    job.Reset();
    ::CoUninitialize();
    return 0;
}

}  // namespace

int main() {
    // Unbuffered output shows each line at once, even if the process later ends abruptly.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    return Run();
}
