// One listening TCP port of the simulator: accepts connections and serves each on a
// thread of its own with a fresh session, until stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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

private:
    struct Connection {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void acceptLoop();
    void serve(UniqueSocket socket, Connection* connection);
    void reapFinished();

    SimulatedPrinter& mPrinter;
    const Channel mChannel;
    SessionFactory mFactory;
    UniqueSocket mListener;
    uint16_t mPort = 0;
    std::atomic<bool> mStop{false};
    std::thread mAcceptThread;
    std::mutex mLock;
    std::list<std::unique_ptr<Connection>> mConnections;
};

}  // namespace tyxo::sim
