// Small socket steps shared by the simulator's listeners: binding a loopback address,
// sending with a stop flag, pausing in slices that a stop cuts short.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/UniqueHandle.h"

namespace tyxo::sim {

class SocketSupport {
public:
    // A listening socket on address:port (numeric IPv4 or IPv6 text; port 0 picks a free
    // one), with the port actually bound; an invalid socket and error text on failure.
    static UniqueSocket listenOn(const std::string& address, uint16_t port, int backlog, uint16_t& boundPort,
                                 std::string& error);
    // Sends all bytes on a non-blocking socket; false when the peer is gone or stop is set.
    static bool sendAll(SOCKET socket, const std::string& bytes, const std::atomic<bool>& stop);
    // Waits up to timeoutMs for the socket to become readable.
    static bool waitReadable(SOCKET socket, uint32_t timeoutMs);
    // Sleeps milliseconds in short slices; returns false when stop was set meanwhile.
    static bool pause(uint32_t milliseconds, const std::atomic<bool>& stop);
};

}  // namespace tyxo::sim
