// The simulator's TCP listener and its per-connection loop.
#include "simulator/engine/TcpListener.h"

#include <winsock2.h>

#include <vector>

#include "simulator/engine/SocketSupport.h"

namespace tyxo::sim {

// Accepts connections on one thread and hands them through a queue to serving threads, which are
// reused from one connection to the next. mLock guards the queue, the thread list and the idle
// count; the atomic mStop ends the loops. On a connection, received bytes go to a session, and the
// outputs it returns are delayed, sent or turned into a close in their order. Stopping joins the
// accept thread first, then the serving threads, and releases the listening socket last.
TcpListener::TcpListener(SimulatedPrinter& printer, Channel channel, SessionFactory factory)
    : mPrinter(printer), mChannel(channel), mFactory(std::move(factory)) {}

// The threads use this object's members, so they must be joined before those are destroyed.
TcpListener::~TcpListener() { stop(); }

bool TcpListener::start(const std::string& address, uint16_t port, std::string& error) {
    // A second start first ends the previous run, because assigning to a thread that is still
    // joinable would terminate the process.
    stop();
    mListener = SocketSupport::listenOn(address, port, SOMAXCONN, mPort, error);
    if (!mListener) return false;
    mStop.store(false);
    mAcceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

void TcpListener::stop() {
    mStop.store(true);
    // Once the accept thread has ended, no new serving thread can appear, so the list taken below
    // is complete.
    if (mAcceptThread.joinable()) mAcceptThread.join();
    std::list<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(mLock);
        // The list is moved out so that the joins run without mLock. A serving thread needs that
        // lock to leave its wait or finish its loop, and joining under it would deadlock.
        threads.swap(mThreads);
        mWaiting.clear();
        mAccepted.notify_all();
    }
    for (std::thread& thread : threads) {
        if (thread.joinable()) thread.join();
    }
    mListener.reset();
}

void TcpListener::acceptLoop() {
    while (!mStop.load()) {
        if (!SocketSupport::waitReadable(mListener.get(), 20)) continue;
        UniqueSocket socket(::accept(mListener.get(), nullptr, nullptr));
        if (!socket) continue;
        std::lock_guard<std::mutex> guard(mLock);
        // Busy threads plus queued connections: with 10 threads, 4 of them idle, and 1 socket
        // waiting, this gives 7.
        const size_t serving = mThreads.size() - mIdle + mWaiting.size();
        if (serving >= kMaxConnections) continue;  // closed at once
        mWaiting.push_back(std::move(socket));
        // A thread is added only when the queue is longer than the number of idle threads;
        // otherwise the notify wakes an idle one.
        if (mIdle < mWaiting.size()) mThreads.emplace_back(&TcpListener::serveLoop, this);
        mAccepted.notify_one();
    }
}

void TcpListener::serveLoop() {
    std::vector<char> buffer(kReceiveBlock);
    std::unique_lock<std::mutex> guard(mLock);
    for (;;) {
        ++mIdle;
        // The wait gives up mLock while it sleeps. The condition is checked before sleeping too,
        // so a socket queued before this thread got here is not missed.
        mAccepted.wait(guard, [this] { return mStop.load() || !mWaiting.empty(); });
        --mIdle;
        if (mStop.load()) return;
        UniqueSocket socket = std::move(mWaiting.front());
        mWaiting.pop_front();
        // Serving runs without the lock, so other connections can be accepted and served
        // meanwhile.
        guard.unlock();
        serve(std::move(socket), buffer);
        guard.lock();
    }
}

void TcpListener::serve(UniqueSocket socket, std::vector<char>& buffer) {
    u_long nonBlocking = 1;
    ::ioctlsocket(socket.get(), FIONBIO, &nonBlocking);
    const uint32_t id = mPrinter.connectionOpened(mChannel);
    std::unique_ptr<ByteSession> session;
    try {
        session = mFactory(id);
    } catch (...) {
        // Without a session the receive loop is skipped, but the closing steps and
        // connectionClosed still run, which keeps the printer's opened and closed calls paired.
        session.reset();
    }
    bool reset = false;
    // The printer reads in large blocks, straight away while bytes keep coming and with a
    // wait only once none are there: the host's panel stream must not wait on the printer.
    const int receiveBuffer = kReceiveBlock;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
                 sizeof receiveBuffer);
    while (session && !mStop.load()) {
        // While the session refuses input, nothing is received, so the host's data backs up in the
        // socket buffers as with a stalled device.
        if (!session->takesInput()) {
            SocketSupport::pause(10, mStop);
            continue;
        }
        const int received = ::recv(socket.get(), buffer.data(), static_cast<int>(buffer.size()), 0);
        if (received == 0) break;
        if (received < 0) {
            if (::WSAGetLastError() != WSAEWOULDBLOCK) break;
            SocketSupport::waitReadable(socket.get(), 20);
            continue;
        }
        std::vector<SessionOutput> outputs;
        try {
            outputs = session->feed(buffer.data(), static_cast<size_t>(received));
        } catch (...) {
            outputs.clear();  // whatever the input did, the printer keeps serving
        }
        // For example, a receive of 1460 bytes with 500000 still awaited sleeps 1 ms, while a
        // receive of 64 KB or more reads on at once.
        if (static_cast<size_t>(received) < kReadAheadBytes && session->awaitedBytes() >= kReadAheadBytes)
            ::Sleep(kReadAheadMs);
        bool end = false;
        for (const SessionOutput& output : outputs) {
            if (output.delayMs > 0 && !SocketSupport::pause(output.delayMs, mStop)) end = true;
            if (!end && !output.bytes.empty() && !SocketSupport::sendAll(socket.get(), output.bytes, mStop)) end = true;
            // A close takes effect after this output's delay and bytes; later outputs are
            // discarded.
            if (!end && output.close) {
                reset = output.reset;
                end = true;
            }
            if (end) break;
        }
        if (end) break;
    }
    if (reset) {
        // Linger switched on with zero seconds makes closing the socket send a reset and drop
        // unsent data.
        linger abrupt{1, 0};
        ::setsockopt(socket.get(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abrupt), sizeof abrupt);
    } else {
        // An orderly end: send FIN, then take what the host still sends for a moment, so
        // that unread input does not turn the close into a reset.
        ::shutdown(socket.get(), SD_SEND);
        // Ten passes of up to 20 ms bound this at about 200 ms, even when the host keeps sending.
        for (int pass = 0; pass < 10 && !mStop.load(); ++pass) {
            if (!SocketSupport::waitReadable(socket.get(), 20)) continue;
            if (::recv(socket.get(), buffer.data(), static_cast<int>(buffer.size()), 0) <= 0) break;
        }
    }
    socket.reset();
    mPrinter.connectionClosed(mChannel);
}

}  // namespace tyxo::sim
