// The test process's end of a named pipe that stands in for a USB printer: one client at a
// time (a printer opens exclusively), a fresh responder per connection, and the means to
// push bytes, empty transfers or silence at the client as a test needs.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/UniqueHandle.h"

namespace tyxo::test {

class PipeServer {
public:
    struct Piece {
        uint32_t delayMs = 0;  // pause before the bytes
        std::string bytes;
        bool close = false;    // drop the client after the bytes
    };
    // Answers the bytes the client wrote; called on the serving thread.
    using Responder = std::function<std::vector<Piece>(const char* bytes, size_t count)>;
    using ResponderFactory = std::function<Responder(uint32_t connection)>;

    explicit PipeServer(ResponderFactory factory = {});
    ~PipeServer();
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    const std::string& pipeName() const { return mName; }
    bool listening() const { return mPipe.valid(); }

    // Unsolicited transfers to the connected client; false when none is connected or the
    // client does not take them within a few seconds.
    bool send(const std::string& bytes);
    bool sendEmpty();  // a transfer of no bytes, as a device that has nothing to say

    // While false the server takes nothing off the pipe, so the client's writes back up.
    void setTakesInput(bool takes);

    std::string received() const;
    // Bytes the client has written that the server has not taken off the pipe yet.
    uint32_t pendingInput() const;
    void clearReceived();
    bool waitForReceived(size_t count, DWORD timeoutMs) const;
    bool connected() const;
    bool waitForConnected(bool state, DWORD timeoutMs) const;
    uint32_t connections() const;

private:
    void serve();
    bool writeToClient(const char* bytes, DWORD count);
    void disconnectClient();
    bool pause(uint32_t milliseconds);
    void markStalled(bool stalled);

    std::string mName;
    ResponderFactory mFactory;
    UniqueFile mPipe;
    UniqueKernelHandle mStop{::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    UniqueKernelHandle mWake{::CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    std::mutex mWriteLock;
    mutable std::mutex mLock;
    mutable std::condition_variable mChanged;
    std::string mReceived;
    bool mConnected = false;
    uint32_t mConnections = 0;
    std::atomic<bool> mTakesInput{true};
    bool mStalled = false;  // the serving thread takes no input and has no read posted
    std::thread mThread;
};

}  // namespace tyxo::test
