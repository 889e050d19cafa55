// Serving thread of the test's named pipe.
#include "tests/support/PipeServer.h"

#include <chrono>

namespace tyxo::test {

namespace {

// Plays the device end of a named pipe for one client at a time, on a thread of its own. serve
// waits for a client, gets a responder from the factory, then reads, stores and answers until the
// client goes or mStop is set, and disconnects to make room for the next. Other threads call in
// meanwhile: mLock guards the state they look at, mChanged wakes their waits, and mWriteLock keeps
// writes apart. Where both locks are held, mWriteLock is taken first.
constexpr DWORD kBufferSize = 64 * 1024;
// Reads take all that is waiting at once, so that the device is never slower than its host.
constexpr DWORD kReadBlock = 1024 * 1024;
constexpr DWORD kClientWriteWait = 5000;  // ms a client may take to read what was sent
constexpr DWORD kStallPoll = 20;          // ms between looks at a client while stalled

std::string NextPipeName() {
    static std::atomic<uint32_t> counter{0};
    // The process id separates test programs running side by side, the counter the servers within
    // one process.
    return "\\\\.\\pipe\\tyxo-usb-" + std::to_string(::GetCurrentProcessId()) + "-" +
           std::to_string(++counter);
}

}  // namespace

PipeServer::PipeServer(ResponderFactory factory) : mName(NextPipeName()), mFactory(std::move(factory)) {
    // One instance only: like a printer opened for exclusive access, a second client is refused.
    mPipe.reset(::CreateNamedPipeA(mName.c_str(),
                                   PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, kBufferSize,
                                   kBufferSize, 0, nullptr));
    // Without a pipe no thread is started, and connected stays false.
    if (mPipe.valid()) mThread = std::thread([this] { serve(); });
}

PipeServer::~PipeServer() {
    ::SetEvent(mStop.get());
    if (mThread.joinable()) mThread.join();
}

bool PipeServer::pause(uint32_t milliseconds) {
    // False means that the server is stopping. A delay of 0 returns true without looking at mStop.
    return milliseconds == 0 || ::WaitForSingleObject(mStop.get(), milliseconds) != WAIT_OBJECT_0;
}

void PipeServer::serve() {
    UniqueKernelHandle connectEvent(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    UniqueKernelHandle readEvent(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    const HANDLE pipe = mPipe.get();
    std::vector<char> buffer(kReadBlock);
    while (::WaitForSingleObject(mStop.get(), 0) != WAIT_OBJECT_0) {
        OVERLAPPED connect{};
        connect.hEvent = connectEvent.get();
        ::ResetEvent(connectEvent.get());
        // An overlapped connect normally returns zero, and the error tells the cases apart.
        // ERROR_PIPE_CONNECTED means that the client came before this call, which is as good as a
        // connect.
        if (!::ConnectNamedPipe(pipe, &connect)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_IO_PENDING) {
                HANDLE waits[] = {connectEvent.get(), mStop.get()};
                if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                    // The cancelled connect is waited out, since the system may write to this
                    // stack variable until the operation has ended.
                    DWORD ignored = 0;
                    ::CancelIoEx(pipe, &connect);
                    ::GetOverlappedResult(pipe, &connect, &ignored, TRUE);
                    break;
                }
                DWORD ignored = 0;
                if (!::GetOverlappedResult(pipe, &connect, &ignored, FALSE)) {
                    ::DisconnectNamedPipe(pipe);
                    continue;
                }
            } else if (error != ERROR_PIPE_CONNECTED) {
                ::DisconnectNamedPipe(pipe);
                // The short pause keeps repeated failures from turning into a busy loop.
                if (!pause(10)) break;
                continue;
            }
        }
        uint32_t connection = 0;
        {
            std::lock_guard<std::mutex> guard(mLock);
            mConnected = true;
            connection = ++mConnections;
        }
        mChanged.notify_all();
        // The factory gets the connection's number, starting at 1, so it can answer each client
        // differently. Without a factory the input is only recorded.
        Responder responder = mFactory ? mFactory(connection) : Responder{};

        bool clientGone = false;
        while (!clientGone && ::WaitForSingleObject(mStop.get(), 0) != WAIT_OBJECT_0) {
            if (!mTakesInput.load()) {
                markStalled(true);
                DWORD available = 0;
                // No read is posted while stalled, so this peek is what notices that the client
                // has left.
                if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) break;
                HANDLE waits[] = {mStop.get(), mWake.get()};
                ::WaitForMultipleObjects(2, waits, FALSE, kStallPoll);
                continue;
            }
            markStalled(false);
            OVERLAPPED read{};
            read.hEvent = readEvent.get();
            ::ResetEvent(readEvent.get());
            DWORD count = 0;
            if (::ReadFile(pipe, buffer.data(), kReadBlock, nullptr, &read)) {
                ::GetOverlappedResult(pipe, &read, &count, FALSE);
            } else {
                DWORD error = ::GetLastError();
                if (error == ERROR_IO_PENDING) {
                    HANDLE waits[] = {readEvent.get(), mStop.get(), mWake.get()};
                    const DWORD woke = ::WaitForMultipleObjects(3, waits, FALSE, INFINITE);
                    // A stop or a change of mTakesInput ends the posted read. The result is still
                    // collected with a wait: bytes that arrived before the cancel are kept, and an
                    // aborted read counts as no error with no bytes.
                    if (woke != WAIT_OBJECT_0) ::CancelIoEx(pipe, &read);
                    if (!::GetOverlappedResult(pipe, &read, &count, TRUE)) error = ::GetLastError();
                    else error = 0;
                    if (error == ERROR_OPERATION_ABORTED) error = 0;
                }
                // Bytes did arrive in this case, so it is not taken as the end of the client.
                if (error == ERROR_MORE_DATA) {
                    count = static_cast<DWORD>(read.InternalHigh);
                } else if (error != 0) {
                    clientGone = true;
                }
            }
            // An empty message and a cancelled read both come here without ending the session;
            // after a real error clientGone ends the loop.
            if (count == 0) continue;
            {
                // Stored before the responder runs, so a test can see the request while the answer
                // is still being delayed.
                std::lock_guard<std::mutex> guard(mLock);
                mReceived.append(buffer.data(), count);
            }
            mChanged.notify_all();
            if (!responder) continue;
            for (const Piece& piece : responder(buffer.data(), count)) {
                if (!pause(piece.delayMs)) break;
                if (!piece.bytes.empty()) {
                    // Locked for each piece, so a send from a test can fall between two pieces but
                    // not inside one.
                    std::lock_guard<std::mutex> guard(mWriteLock);
                    writeToClient(piece.bytes.data(), static_cast<DWORD>(piece.bytes.size()));
                }
                if (piece.close) {
                    // The piece's own bytes have been written by now; the pieces after it are
                    // dropped.
                    clientGone = true;
                    break;
                }
            }
        }
        markStalled(false);
        disconnectClient();
    }
}

void PipeServer::markStalled(bool stalled) {
    {
        std::lock_guard<std::mutex> guard(mLock);
        // serve calls this on every pass, so waiters are woken only when the state changes.
        if (mStalled == stalled) return;
        mStalled = stalled;
    }
    mChanged.notify_all();
}

void PipeServer::disconnectClient() {
    {
        // Waits for a write in progress, so that a send from another thread is not cut off by the
        // disconnect.
        std::lock_guard<std::mutex> write(mWriteLock);
        ::DisconnectNamedPipe(mPipe.get());
        std::lock_guard<std::mutex> guard(mLock);
        mConnected = false;
    }
    mChanged.notify_all();
}

bool PipeServer::writeToClient(const char* bytes, DWORD count) {
    // Each write has an event of its own, because a read may be pending on the same handle at the
    // same time.
    UniqueKernelHandle event(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED write{};
    write.hEvent = event.get();
    DWORD done = 0;
    if (!::WriteFile(mPipe.get(), bytes, count, nullptr, &write)) {
        if (::GetLastError() != ERROR_IO_PENDING) return false;
        // A client that does not read in time makes the write fail, so the caller is not blocked
        // for good.
        if (::WaitForSingleObject(event.get(), kClientWriteWait) != WAIT_OBJECT_0) {
            ::CancelIoEx(mPipe.get(), &write);
            ::GetOverlappedResult(mPipe.get(), &write, &done, TRUE);
            return false;
        }
    }
    return ::GetOverlappedResult(mPipe.get(), &write, &done, TRUE) && done == count;
}

bool PipeServer::send(const std::string& bytes) {
    std::lock_guard<std::mutex> guard(mWriteLock);
    // Checked under mWriteLock, which disconnectClient needs too, so this side cannot disconnect
    // between the check and the write.
    if (!connected()) return false;
    return writeToClient(bytes.data(), static_cast<DWORD>(bytes.size()));
}

// In a pipe of message type a write of no bytes is still a message, so the client's read completes
// with 0 bytes.
bool PipeServer::sendEmpty() { return send(std::string()); }

void PipeServer::setTakesInput(bool takes) {
    // Stored before the event is set, so that the woken thread finds the new value.
    mTakesInput.store(takes);
    ::SetEvent(mWake.get());
    if (takes) return;
    // A read already posted would still take up to a whole block: return only once the
    // serving thread has given it up, so that the client's next writes back up.
    std::unique_lock<std::mutex> guard(mLock);
    // The wait also ends when no client is connected, since serve marks a stall only during a
    // connection.
    mChanged.wait_for(guard, std::chrono::milliseconds(kClientWriteWait), [this] { return mStalled || !mConnected; });
}

std::string PipeServer::received() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mReceived;
}

uint32_t PipeServer::pendingInput() const {
    DWORD available = 0;
    if (!::PeekNamedPipe(mPipe.get(), nullptr, 0, nullptr, &available, nullptr)) return 0;
    return available;
}

void PipeServer::clearReceived() {
    std::lock_guard<std::mutex> guard(mLock);
    mReceived.clear();
}

bool PipeServer::waitForReceived(size_t count, DWORD timeoutMs) const {
    std::unique_lock<std::mutex> guard(mLock);
    // Counts everything since the last clearReceived, including bytes that came before this call.
    return mChanged.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [&] { return mReceived.size() >= count; });
}

bool PipeServer::connected() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mConnected;
}

bool PipeServer::waitForConnected(bool state, DWORD timeoutMs) const {
    std::unique_lock<std::mutex> guard(mLock);
    return mChanged.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [&] { return mConnected == state; });
}

uint32_t PipeServer::connections() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mConnections;
}

}  // namespace tyxo::test
