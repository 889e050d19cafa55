// One listening TCP port of the simulator: accepts connections and serves each on a
// thread of its own with a fresh session, until stopped. A thread whose connection ended
// waits for the next one: the host opens a connection for every job, and a printer takes
// it at once (a thread made for each would cost more than a card's commands).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/UniqueHandle.h"
#include "simulator/engine/ByteSession.h"
#include "simulator/engine/SimulatedPrinter.h"

namespace tyxo::sim {

class TcpListener {
public:
    using SessionFactory = std::function<std::unique_ptr<ByteSession>(uint32_t connection)>;

    TcpListener(SimulatedPrinter& printer, Channel channel, SessionFactory factory);
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;
    ~TcpListener();

    // Binds address:port (0 picks a free port) and starts accepting. Winsock must be started.
    bool start(const std::string& address, uint16_t port, std::string& error);
    void stop();
    uint16_t port() const { return mPort; }

    // Connections served at once; one more is accepted and closed at once.
    static constexpr size_t kMaxConnections = 64;
    static constexpr int kReceiveBlock = 1024 * 1024;  // bytes a connection reads at a time
    // While this much of a frame of known length is still to come and a receive brought
    // less, the printer waits kReadAheadMs before it reads again, so that a panel is taken
    // in large blocks rather than one receive for every piece the host writes.
    static constexpr size_t kReadAheadBytes = 64 * 1024;
    static constexpr uint32_t kReadAheadMs = 1;

private:
    void acceptLoop();
    void serveLoop();
    void serve(UniqueSocket socket, std::vector<char>& buffer);

    SimulatedPrinter& mPrinter;
    const Channel mChannel;
    SessionFactory mFactory;
    UniqueSocket mListener;
    uint16_t mPort = 0;
    std::atomic<bool> mStop{false};
    std::thread mAcceptThread;
    std::mutex mLock;
    std::condition_variable mAccepted;
    std::deque<UniqueSocket> mWaiting;  // accepted, not yet taken by a thread
    std::list<std::thread> mThreads;
    size_t mIdle = 0;  // threads waiting for a connection
};

}  // namespace tyxo::sim
