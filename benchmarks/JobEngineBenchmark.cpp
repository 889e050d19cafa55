// The job engine against the simulated printer with zero print time: time per card from
// queueing to the final word (the queue poll shown apart), the panel transfer rate against
// plain socket copies of the same bytes, and the memory six queued jobs hold.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "comm/WinsockSession.h"
#include "core/Mutex.h"
#include "core/MutexNames.h"
#include "core/PanelFormat.h"
#include "core/UniqueHandle.h"
#include "tests/support/JobRig.h"

using namespace tyxo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCards = 20;
constexpr int kQueued = 6;
constexpr int kPanelsPerCard = 5;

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

double PlainCopyIntoSink(const std::string& bytes) {
    DiscardSink sink;
    if (!sink.start()) return 0;
    PlainClient client;
    if (!client.connect("127.0.0.1", sink.port())) return 0;
    const auto start = Clock::now();
    client.send(bytes.data(), bytes.size());
    client.close();
    sink.join();
    return bytes.size() / 1e6 / (Ms(Clock::now() - start) / 1000.0);
}

// The same bytes straight into the simulated printer, each panel answered before the next.
double PlainCopyIntoPrinter(test::JobRig& rig, size_t piece) {
    const std::string bytes = PanelStream();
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

    // --- Time per card, one at a time ---
    std::mutex lock;
    Clock::time_point firstCommand{};
    Clock::time_point firstPanel{};
    Clock::time_point lastClosing{};
    bool seenCommand = false;
    rig.printer().setFrameObserver([&](const sim::Frame& frame) {
        std::lock_guard<std::mutex> guard(lock);
        const auto now = Clock::now();
        if (!seenCommand) {
            seenCommand = true;
            firstCommand = now;
        }
        if (frame.text.rfind("GS ", 0) == 0 && firstPanel == Clock::time_point{}) firstPanel = now;
        if (frame.text.rfind("IV ", 0) == 0) lastClosing = now;
    });
    std::vector<double> total, queueWait, work, transfer;
    for (int i = 0; i < kCards; ++i) {
        {
            std::lock_guard<std::mutex> guard(lock);
            seenCommand = false;
            firstPanel = lastClosing = Clock::time_point{};
        }
        test::CardSpec card;
        card.panels = "F:YMCKO";
        JobVariables job = test::MakeCard(card);
        const auto queued = Clock::now();
        const int32_t id = rig.submit(std::move(job));
        const JobStatusInfo final = rig.waitForFinal(id);
        const auto done = Clock::now();
        if (final.printingStatus != JobStatusWords::DoneOk) {
            std::printf("card %d ended \"%s\" (%d)\n", i + 1, final.printingStatus.c_str(), final.errorCode);
            return 1;
        }
        std::lock_guard<std::mutex> guard(lock);
        total.push_back(Ms(done - queued));
        queueWait.push_back(Ms(firstCommand - queued));
        work.push_back(Ms(done - firstCommand));
        transfer.push_back(Ms(lastClosing - firstPanel));
    }
    rig.printer().setFrameObserver(nullptr);

    const double panelMB = kPanelsPerCard * (panel::kPanelBytes + 1) / 1e6;
    std::printf("\nJob engine against the simulated printer over TCP, zero print time, %d cards of\n"
                "five full panels (%.2f MB each), one at a time (medians):\n", kCards, panelMB);
    std::printf("  queueing to final word      %8.1f ms per card\n", Median(total));
    std::printf("    of which the queue poll   %8.1f ms (the thread looks at its queue every %u ms)\n",
                Median(queueWait), ProcessJob::kQueuePollMs);
    std::printf("    of which the card itself  %8.1f ms\n", Median(work));

    // --- Six queued: the poll is paid once ---
    {
        std::vector<int32_t> ids;
        const auto queued = Clock::now();
        for (int i = 0; i < kQueued; ++i) {
            test::CardSpec card;
            card.panels = "F:YMCKO";
            ids.push_back(rig.submit(test::MakeCard(card)));
        }
        for (int32_t id : ids) rig.waitForFinal(id);
        std::printf("  six cards queued at once    %8.1f ms per card\n", Ms(Clock::now() - queued) / kQueued);
    }

    // --- Panel transfer rate ---
    const double sdkRate = panelMB / (Median(transfer) / 1000.0);
    const double inPieces = PlainCopyIntoPrinter(rig, ProcessJob::kPieceBytes);
    const double intoPrinter = PlainCopyIntoPrinter(rig, 64 * 1024);
    const double intoSink = PlainCopyIntoSink(PanelStream());
    auto ratio = [&](double plain) { return plain > 0 ? sdkRate / plain : 0.0; };
    std::printf("\nPanel transfer, first panel header to last print command of a card:\n");
    std::printf("  job engine (4096-byte writes)                          %8.1f MB/s\n", sdkRate);
    std::printf("  plain socket, 4096-byte sends, into the simulated printer %8.1f MB/s  (ratio %.2f)\n", inPieces,
                ratio(inPieces));
    std::printf("  plain socket, 64 KB sends, into the simulated printer  %8.1f MB/s  (ratio %.2f)\n", intoPrinter,
                ratio(intoPrinter));
    std::printf("  plain socket, 64 KB sends, into a discarding sink      %8.1f MB/s  (ratio %.2f)\n", intoSink,
                ratio(intoSink));

    rig.close();
    return 0;
}
