// The job engine against the simulated printer with zero print time, over TCP and over the
// USB pipe stand-in: time per card from queueing to the final word (the queue poll shown
// apart), the panel transfer rate against plain 4096-byte copies of the same bytes into the
// same simulated printer and into a discarding sink, a card's transfer against its time on a
// 100 Mbit/s wire, and the memory six queued jobs hold.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "comm/TyxoUSBStream.h"
#include "core/Mutex.h"
#include "core/MutexNames.h"
#include "core/PanelFormat.h"
#include "core/UniqueHandle.h"
#include "core/WinsockSession.h"
#include "tests/support/JobRig.h"
#include "tests/support/ScriptedInterfaceList.h"
#include "tests/support/SimulatorUSBDevice.h"

using namespace tyxo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCards = 20;
constexpr int kUsbCards = 10;
constexpr int kQueued = 6;
constexpr int kPanelsPerCard = 5;
// Each plain copy is timed this many times and its median taken, as the cards are.
constexpr int kPlainRuns = 5;
// The final word is looked for every millisecond: a coarser poll would add its own wait to
// every card's time.
constexpr uint32_t kFinalPollMs = 1;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

size_t WorkingSet(size_t* peak = nullptr) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    ::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
    if (peak) *peak = counters.PeakWorkingSetSize;
    return counters.WorkingSetSize;
}

// The bytes the job engine sends for one side of five panels: header, panel, CR, query.
std::string PanelStream() {
    std::string bytes;
    const std::string panel(panel::kPanelBytes, '\x40');
    for (int p : {0, 1, 2, 4, 5}) {
        bytes += "\x1bGS " + std::to_string(p) + " 32 0 0 1024 640 ";
        bytes += panel;
        bytes += "\r\x1b" "E 2\r";
    }
    return bytes;
}

// A sink on loopback that takes bytes as fast as they come and drops them.
class DiscardSink {
public:
    bool start() {
        mListener.reset(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        if (::bind(mListener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(mListener.get(), 1) != 0 ||
            ::getsockname(mListener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return false;
        mPort = ntohs(address.sin_port);
        mThread = std::thread([this] {
            UniqueSocket peer(::accept(mListener.get(), nullptr, nullptr));
            std::vector<char> buffer(64 * 1024);
            for (;;) {
                const int n = ::recv(peer.get(), buffer.data(), static_cast<int>(buffer.size()), 0);
                if (n <= 0) break;
                mReceived += static_cast<size_t>(n);
            }
        });
        return true;
    }
    void join() {
        if (mThread.joinable()) mThread.join();
    }
    uint16_t port() const { return mPort; }
    size_t received() const { return mReceived.load(); }

private:
    UniqueSocket mListener;
    uint16_t mPort = 0;
    std::thread mThread;
    std::atomic<size_t> mReceived{0};
};

// A named pipe, made as the USB pipe stand-in makes its own, whose reader takes bytes as
// fast as they come and drops them.
class DiscardPipe {
public:
    bool start() {
        static std::atomic<uint32_t> counter{0};
        mName = "\\\\.\\pipe\\tyxo-benchmark-sink-" + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(++counter);
        mPipe.reset(::CreateNamedPipeA(mName.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                       1, kPipeBuffer, kPipeBuffer, 0, nullptr));
        if (!mPipe) return false;
        mThread = std::thread([this] {
            if (!::ConnectNamedPipe(mPipe.get(), nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return;
            std::vector<char> buffer(1024 * 1024);
            DWORD got = 0;
            while (::ReadFile(mPipe.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0) {
            }
        });
        return true;
    }
    void join() {
        if (mThread.joinable()) mThread.join();
    }
    // No client came: the reader still waits for one, and is left to the process's end.
    void abandon() {
        if (mThread.joinable()) mThread.detach();
    }
    const std::string& name() const { return mName; }

private:
    static constexpr DWORD kPipeBuffer = 64 * 1024;
    std::string mName;
    UniqueFile mPipe;
    std::thread mThread;
};

// A plain TCP client: no Nagle delay, sends as large as the socket takes them.
class PlainClient {
public:
    bool connect(const char* address, uint16_t port) {
        mSocket.reset(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        const int noDelay = 1;
        ::setsockopt(mSocket.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = ::inet_addr(address);
        return ::connect(mSocket.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    bool send(const char* bytes, size_t count, size_t piece = 64 * 1024) {
        while (count > 0) {
            const int n = ::send(mSocket.get(), bytes, static_cast<int>(std::min<size_t>(count, piece)), 0);
            if (n <= 0) return false;
            bytes += n;
            count -= static_cast<size_t>(n);
        }
        return true;
    }
    bool receiveOne() {
        char c;
        return ::recv(mSocket.get(), &c, 1, 0) == 1;
    }
    void close() { mSocket.reset(); }

private:
    UniqueSocket mSocket;
};

// The median rate of kPlainRuns runs of one plain copy (MB/s; 0 when one failed).
double MedianRate(const std::function<double()>& copy) {
    std::vector<double> rates;
    for (int run = 0; run < kPlainRuns; ++run) {
        const double rate = copy();
        if (rate <= 0) return 0;
        rates.push_back(rate);
    }
    return Median(rates);
}

// Plain 4096-byte sends of the panel stream into a discarding sink.
double PlainCopyIntoSink(const std::string& bytes, size_t piece) {
    DiscardSink sink;
    if (!sink.start()) return 0;
    PlainClient client;
    if (!client.connect("127.0.0.1", sink.port())) return 0;
    const auto start = Clock::now();
    client.send(bytes.data(), bytes.size(), piece);
    client.close();
    sink.join();
    return bytes.size() / 1e6 / (Ms(Clock::now() - start) / 1000.0);
}

// The same bytes straight into the simulated printer, each panel answered before the next.
double PlainCopyIntoPrinter(test::JobRig& rig, const std::string& bytes, size_t piece) {
    PlainClient client;
    if (!client.connect(test::JobRig::kAddress, rig.simulator().dataPort())) return 0;
    const size_t perPanel = bytes.size() / kPanelsPerCard;
    const auto start = Clock::now();
    for (int p = 0; p < kPanelsPerCard; ++p) {
        client.send(bytes.data() + p * perPanel, perPanel, piece);
        client.receiveOne();
    }
    const double seconds = Ms(Clock::now() - start) / 1000.0;
    client.close();
    return bytes.size() / 1e6 / seconds;
}

// Plain blocking writes of count bytes in pieces of the job engine's size; false when one fails.
bool WriteInPieces(HANDLE pipe, const char* bytes, size_t count) {
    for (size_t at = 0; at < count; at += ProcessJob::kPieceBytes) {
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(ProcessJob::kPieceBytes, count - at));
        DWORD written = 0;
        if (!::WriteFile(pipe, bytes + at, piece, &written, nullptr)) return false;
    }
    return true;
}

// The same bytes into the USB pipe stand-in with plain blocking 4096-byte writes, each panel
// answered before the next.
double PlainCopyIntoPipe(const std::string& pipeName, const std::string& bytes) {
    UniqueFile pipe;
    for (int attempt = 0; attempt < 200 && !pipe; ++attempt) {
        pipe.reset(::CreateFileA(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                 nullptr));
        if (!pipe) ::Sleep(10);
    }
    if (!pipe) return 0;
    const size_t perPanel = bytes.size() / kPanelsPerCard;
    const auto start = Clock::now();
    for (int p = 0; p < kPanelsPerCard; ++p) {
        if (!WriteInPieces(pipe.get(), bytes.data() + p * perPanel, perPanel)) return 0;
        char reply;
        DWORD got = 0;
        if (!::ReadFile(pipe.get(), &reply, 1, &got, nullptr)) return 0;
    }
    const double seconds = Ms(Clock::now() - start) / 1000.0;
    return bytes.size() / 1e6 / seconds;
}

// Plain blocking 4096-byte writes of the panel stream into a discarding pipe.
double PlainCopyIntoPipeSink(const std::string& bytes) {
    DiscardPipe sink;
    if (!sink.start()) return 0;
    UniqueFile pipe(::CreateFileA(sink.name().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!pipe) {
        sink.abandon();
        return 0;
    }
    const auto start = Clock::now();
    const bool written = WriteInPieces(pipe.get(), bytes.data(), bytes.size());
    pipe.reset();
    sink.join();
    return written ? bytes.size() / 1e6 / (Ms(Clock::now() - start) / 1000.0) : 0;
}

// The moments of one card at the printer: the transfer window runs from "$F" (the next
// byte the printer receives is the first of the card's panel exchange) to the last closing
// print command.
class CardWindow {
public:
    void watch(sim::SimulatedPrinter& printer) {
        printer.setFrameObserver([this](const sim::Frame& frame) {
            std::lock_guard<std::mutex> guard(mLock);
            const auto now = Clock::now();
            if (!mSeenCommand) {
                mSeenCommand = true;
                mFirstCommand = now;
            }
            if (frame.kind == sim::Frame::Kind::Command && frame.text == "$F" && mStart == Clock::time_point{})
                mStart = now;
            if (frame.text.rfind("IV ", 0) == 0) mLastClosing = now;
        });
    }
    void arm() {
        std::lock_guard<std::mutex> guard(mLock);
        mSeenCommand = false;
        mStart = mLastClosing = Clock::time_point{};
    }
    Clock::time_point firstCommand() {
        std::lock_guard<std::mutex> guard(mLock);
        return mFirstCommand;
    }
    double transferMs() {
        std::lock_guard<std::mutex> guard(mLock);
        return Ms(mLastClosing - mStart);
    }

private:
    std::mutex mLock;
    bool mSeenCommand = false;
    Clock::time_point mFirstCommand{};
    Clock::time_point mStart{};
    Clock::time_point mLastClosing{};
};

struct CardTimes {
    std::vector<double> total, queueWait, work, transfer;
};

// Prints cards one at a time; submit queues one and returns its action id.
bool TimeCards(int cards, CardWindow& window, const std::function<int32_t()>& submit,
               const std::function<JobStatusInfo(int32_t)>& waitForFinal, CardTimes& times) {
    for (int i = 0; i < cards; ++i) {
        window.arm();
        const auto queued = Clock::now();
        const int32_t id = submit();
        const JobStatusInfo final = waitForFinal(id);
        const auto done = Clock::now();
        if (final.printingStatus != JobStatusWords::DoneOk) {
            std::printf("card %d ended \"%s\" (%d)\n", i + 1, final.printingStatus.c_str(), final.errorCode);
            return false;
        }
        times.total.push_back(Ms(done - queued));
        times.queueWait.push_back(Ms(window.firstCommand() - queued));
        times.work.push_back(Ms(done - window.firstCommand()));
        times.transfer.push_back(window.transferMs());
    }
    return true;
}

// The USB pipe stand-in: the simulator's protocol engine behind a pipe-backed device, the
// printer model opened on it over the USB stream, and a job engine.
class UsbRig {
public:
    UsbRig() {
        mStream.setReadTimeout(5000);
        mStream.setWriteTimeout(5000);
    }
    ~UsbRig() { close(); }
    bool open() {
        std::string name = mPrinter.serialNumber();
        try {
            if (mModel.Open(name) != 0) return false;
        } catch (const Error&) {
            return false;
        }
        mEngine = std::make_unique<ProcessJob>();
        mEngine->setPrinter(&mModel);
        mEngine->setDeviceName(L"tyxo-benchmark-usb");
        mEngine->setConfigVars(&mConfig);
        mModel.SetProcessJob(mEngine.get());
        mOpen = mEngine->StartJobThread();
        return mOpen;
    }
    void close() {
        if (!mOpen) return;
        mEngine->StopJobThread();
        mModel.Close();
        mModel.SetProcessJob(nullptr);
        mOpen = false;
    }
    int32_t submit(JobVariables job) {
        mNextActionID = mNextActionID % 999 + 1;
        job.jobVarsInfo.actionID = mNextActionID;
        job.jobVarsInfo.copies = 1;
        test::QueueJob(mModel, std::move(job));
        return mNextActionID;
    }
    JobStatusInfo waitForFinal(int32_t id) {
        return test::WaitForFinalWord(mModel, id, test::JobRig::kFinalWaitMs, kFinalPollMs);
    }
    sim::SimulatedPrinter& printer() { return mPrinter; }
    const std::string& pipeName() { return mUsb.device().pipe().pipeName(); }

private:
    sim::SimulatedPrinter mPrinter{59};
    test::SimulatorUSBDevice mUsb{mPrinter};
    test::ScopedListing mListing{{test::ScriptedInterfaceList::listed(mUsb.device().asInterface())}};
    TyxoUSBStream mStream;
    ConfigurationVariables mConfig;
    Helpers mHelpers;
    T3Prn mModel{&mStream};
    HelpersWiring mWiring{mHelpers, {.config = &mConfig}, {&mModel}};
    std::unique_ptr<ProcessJob> mEngine;
    int32_t mNextActionID = 0;
    bool mOpen = false;
};

// Microseconds one call to a kernel object takes here (under Wine, a round trip to its
// server): what every socket or pipe call costs at least, whatever the SDK does.
double EventCallMicroseconds() {
    UniqueKernelHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    constexpr int kCalls = 2000;
    const auto start = Clock::now();
    for (int i = 0; i < kCalls; ++i) ::SetEvent(event.get());
    return Ms(Clock::now() - start) * 1000.0 / kCalls;
}

JobStatusInfo WaitForFinal(test::JobRig& rig, int32_t id) {
    return test::WaitForFinalWord(rig.model(), id, test::JobRig::kFinalWaitMs, kFinalPollMs);
}

JobVariables FrontCard() {
    test::CardSpec card;
    card.panels = "F:YMCKO";
    return test::MakeCard(card);
}

}  // namespace

int main() {
    WinsockSession winsock;
    test::JobRig rig;
    std::string error;
    if (!rig.start(&error) || !rig.open(&error)) {
        std::printf("The simulated printer could not be opened: %s\n", error.c_str());
        return 1;
    }
    rig.cards().setKeptPictures(0);
    rig.cards().setCardTimeMs(0);

    // --- Memory of six queued jobs ---
    {
        Mutex device(MutexNames::Symbolic(rig.model().GetSymbolicName()));
        device.lock(30000);  // the jobs stay in the queue while the device is held here
        // Every panel of both sides: ten full panels per job.
        const double jobMB = 10.0 * panel::kPanelBytes / (1024.0 * 1024.0);
        size_t peakBefore = 0;
        const size_t before = WorkingSet(&peakBefore);
        std::vector<int32_t> ids;
        for (int i = 0; i < kQueued; ++i) {
            test::CardSpec card;
            card.panels = "F:YMCKO B:YMCKO";
            card.dualSided = true;
            card.ink = static_cast<uint8_t>(17 + i);
            ids.push_back(rig.submit(test::MakeCard(card)));
        }
        size_t peakAfter = 0;
        const size_t after = WorkingSet(&peakAfter);
        const double held = (after - before) / (1024.0 * 1024.0);
        const double panels = kQueued * jobMB;
        std::printf("Six dual-sided jobs queued (%.1f MB of panel data):\n", panels);
        std::printf("  working set added           %8.1f MB  (ratio %.2f)\n", held, held / panels);
        if (peakAfter > peakBefore)
            std::printf("  peak working set added      %8.1f MB  (ratio %.2f)\n",
                        (peakAfter - std::max(peakBefore, before)) / (1024.0 * 1024.0),
                        (peakAfter - std::max(peakBefore, before)) / (1024.0 * 1024.0) / panels);
        else
            std::printf("  peak working set added      %8.1f MB  (below an earlier peak of this run)\n", held);
        device.unlock();
        for (int32_t id : ids) rig.waitForFinal(id);
    }

    // --- Time per card over TCP, one at a time ---
    CardWindow window;
    window.watch(rig.printer());
    CardTimes tcp;
    if (!TimeCards(kCards, window, [&] { return rig.submit(FrontCard()); },
                   [&](int32_t id) { return WaitForFinal(rig, id); }, tcp))
        return 1;
    rig.printer().setFrameObserver(nullptr);

    const double panelMB = kPanelsPerCard * (panel::kPanelBytes + 1) / 1e6;
    const double wireMs = panelMB * 8.0 / 100.0 * 1000.0;  // the card's panels at 100 Mbit/s
    std::printf("\nJob engine against the simulated printer over TCP, zero print time, %d cards of\n"
                "five full panels (%.2f MB each), one at a time (medians):\n", kCards, panelMB);
    std::printf("  queueing to final word      %8.1f ms per card\n", Median(tcp.total));
    std::printf("    of which the queue poll   %8.1f ms (the thread looks at its queue at least every %u ms)\n",
                Median(tcp.queueWait), ProcessJob::kQueuePollMs);
    std::printf("    of which the card itself  %8.1f ms\n", Median(tcp.work));
    std::printf("  the card's transfer         %8.1f ms (\"$F\" to the last closing print command)\n",
                Median(tcp.transfer));

    // --- Six queued: the poll is paid once ---
    {
        std::vector<int32_t> ids;
        const auto queued = Clock::now();
        for (int i = 0; i < kQueued; ++i) ids.push_back(rig.submit(FrontCard()));
        for (int32_t id : ids) WaitForFinal(rig, id);
        std::printf("  six cards queued at once    %8.1f ms per card\n", Ms(Clock::now() - queued) / kQueued);
    }

    // --- Plain copies over TCP ---
    const double tcpRate = panelMB / (Median(tcp.transfer) / 1000.0);
    const std::string stream = PanelStream();
    const double tcpPieces = MedianRate([&] { return PlainCopyIntoPrinter(rig, stream, ProcessJob::kPieceBytes); });
    const double tcpLarge = MedianRate([&] { return PlainCopyIntoPrinter(rig, stream, 64 * 1024); });
    const double sinkPieces = MedianRate([&] { return PlainCopyIntoSink(stream, ProcessJob::kPieceBytes); });
    const double sinkLarge = MedianRate([&] { return PlainCopyIntoSink(stream, 64 * 1024); });
    rig.close();

    // --- The USB pipe stand-in ---
    CardTimes usb;
    double usbPieces = 0;
    double usbSinkPieces = 0;
    {
        UsbRig usbRig;
        usbRig.printer().cards().setKeptPictures(0);
        usbRig.printer().cards().setCardTimeMs(0);
        if (!usbRig.open()) {
            std::printf("The simulated USB printer could not be opened\n");
            return 1;
        }
        CardWindow usbWindow;
        usbWindow.watch(usbRig.printer());
        if (!TimeCards(kUsbCards, usbWindow, [&] { return usbRig.submit(FrontCard()); },
                       [&](int32_t id) { return usbRig.waitForFinal(id); }, usb))
            return 1;
        usbRig.printer().setFrameObserver(nullptr);
        usbRig.close();
        usbPieces = MedianRate([&] { return PlainCopyIntoPipe(usbRig.pipeName(), stream); });
        usbSinkPieces = MedianRate([&] { return PlainCopyIntoPipeSink(stream); });
    }
    const double usbRate = panelMB / (Median(usb.transfer) / 1000.0);
    std::printf("\nJob engine against the simulated printer over the USB pipe stand-in, %d cards (medians):\n",
                kUsbCards);
    std::printf("  queueing to final word      %8.1f ms per card\n", Median(usb.total));
    std::printf("  the card's transfer         %8.1f ms\n", Median(usb.transfer));

    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("\nPanel transfer, \"$F\" to the last closing print command of a card (MB/s; each plain copy\n"
                "the median of %d runs):\n", kPlainRuns);
    std::printf("  TCP: job engine (4096-byte writes)                      %8.1f\n", tcpRate);
    std::printf("  TCP: plain 4096-byte sends into the simulated printer   %8.1f\n", tcpPieces);
    std::printf("  TCP: plain 4096-byte sends into a discarding sink       %8.1f\n", sinkPieces);
    std::printf("  TCP: plain 64 KB sends into the simulated printer       %8.1f\n", tcpLarge);
    std::printf("  TCP: plain 64 KB sends into a discarding sink           %8.1f\n", sinkLarge);
    std::printf("  USB: job engine (4096-byte writes)                      %8.1f\n", usbRate);
    std::printf("  USB: plain 4096-byte writes into the simulated printer  %8.1f\n", usbPieces);
    std::printf("  USB: plain 4096-byte writes into a discarding pipe      %8.1f\n", usbSinkPieces);

    std::printf("\nWhat the platform costs: one kernel-object call %.1f us; one plain 4096-byte send into the\n"
                "discarding sink %.1f us (the wire takes %.1f us for 4096 bytes at 100 Mbit/s)\n",
                EventCallMicroseconds(), sinkPieces > 0 ? 4096.0 / sinkPieces : 0.0, 4096.0 * 8.0 / 100.0);

    const double sinkMs = sinkPieces > 0 ? panelMB / sinkPieces * 1000.0 : 0.0;
    std::printf("\nRatios (goal in brackets):\n");
    std::printf("  TCP engine panel transfer / plain 4096-byte sends into a discarding sink:       ratio %.2f (>= 0.8)\n",
                ratio(tcpRate, sinkPieces));
    std::printf("  USB engine panel transfer / plain 4096-byte writes into a discarding pipe:      ratio %.2f (>= 0.8)\n",
                ratio(usbRate, usbSinkPieces));
    std::printf("  TCP engine panel transfer / plain 4096-byte sends into the simulated printer:   ratio %.2f (no goal)\n",
                ratio(tcpRate, tcpPieces));
    std::printf("  USB engine panel transfer / plain 4096-byte writes into the simulated printer:  ratio %.2f (no goal)\n",
                ratio(usbRate, usbPieces));
    std::printf("  TCP card transfer / its %.0f ms at 100 Mbit/s:                                   ratio %.2f (<= 0.5)\n",
                wireMs, ratio(Median(tcp.transfer), wireMs));
    std::printf("  USB card transfer / its %.0f ms at 100 Mbit/s:                                   ratio %.2f (<= 0.5)\n",
                wireMs, ratio(Median(usb.transfer), wireMs));
    std::printf("  plain 4096-byte sends of a card into a discarding sink / 100 Mbit/s wire time:  ratio %.2f "
                "(no goal: the least the platform's sends take)\n",
                ratio(sinkMs, wireMs));
    std::printf("  TCP queueing to final word / the card's transfer:                              ratio %.2f (<= 1.2)\n",
                ratio(Median(tcp.total), Median(tcp.transfer)));
    std::printf("  USB queueing to final word / the card's transfer:                              ratio %.2f (<= 1.2)\n",
                ratio(Median(usb.total), Median(usb.transfer)));
    return 0;
}
