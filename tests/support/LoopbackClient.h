// A plain TCP client for tests that talk to the simulator over loopback without the
// SDK's transport in between. Every wait is bounded.
#pragma once

#include <cstdint>
#include <string>

#include "core/UniqueHandle.h"
#include "core/WinsockSession.h"

namespace tyxo::test {

class LoopbackClient {
public:
    enum class ConnectResult { Connected, Refused, TimedOut };
    ConnectResult tryConnect(const std::string& address, uint16_t port, uint32_t timeoutMs = 2000);
    bool connect(const std::string& address, uint16_t port, uint32_t timeoutMs = 2000) {
        return tryConnect(address, port, timeoutMs) == ConnectResult::Connected;
    }
    bool send(const std::string& bytes);
    // Reads until count bytes came, the peer closed, or timeoutMs passed.
    std::string receive(size_t count, uint32_t timeoutMs = 2000);
    // True when the peer ends the connection (orderly or by reset) within timeoutMs;
    // bytes that still arrive before the end are dropped.
    bool peerClosed(uint32_t timeoutMs = 2000);
    void close() { mSocket.reset(); }
    bool connected() const { return mSocket.valid(); }

private:
    WinsockSession mWinsock;
    UniqueSocket mSocket;
};

}  // namespace tyxo::test
