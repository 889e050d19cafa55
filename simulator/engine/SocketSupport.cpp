// Socket steps of the simulator's listeners.
#include "simulator/engine/SocketSupport.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace tyxo::sim {

// Opens non-blocking listening sockets and gives the connection code bounded ways to send, wait
// and pause. Each call works on what it is handed and keeps no state between calls. Waits are cut
// into slices of a few milliseconds so that a set stop flag is noticed soon; waitReadable takes no
// flag, so its caller picks a short timeout and checks the flag itself. Failures come back as an
// invalid socket or false, not as exceptions of their own.
UniqueSocket SocketSupport::listenOn(const std::string& address, uint16_t port, int backlog, uint16_t& boundPort,
                                     std::string& error) {
    boundPort = 0;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // AI_NUMERICHOST makes a host name fail here instead of starting a name lookup that could
    // block.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
    addrinfo* found = nullptr;
    const std::string portText = std::to_string(port);
    if (::getaddrinfo(address.c_str(), portText.c_str(), &hints, &found) != 0 || found == nullptr) {
        error = "not a numeric address: " + address;
        return UniqueSocket();
    }
    UniqueSocket listener(::socket(found->ai_family, found->ai_socktype, found->ai_protocol));
    if (!listener) {
        error = "socket failed: " + std::to_string(::WSAGetLastError());
        ::freeaddrinfo(found);
        return UniqueSocket();
    }
    const int bound = ::bind(listener.get(), found->ai_addr, static_cast<int>(found->ai_addrlen));
    // The error code is read before freeaddrinfo, since a later system call may overwrite it. It
    // only means something when bind failed.
    const int bindError = ::WSAGetLastError();
    ::freeaddrinfo(found);
    if (bound != 0) {
        error = "cannot bind " + address + ":" + portText + " (error " + std::to_string(bindError) + ")";
        return UniqueSocket();
    }
    if (::listen(listener.get(), backlog) != 0) {
        error = "listen failed: " + std::to_string(::WSAGetLastError());
        return UniqueSocket();
    }
    // With port 0 the system picks the port at bind, so the number is read back from the socket.
    // If that query fails, boundPort stays 0 and the listener is still returned.
    sockaddr_storage local{};
    int size = sizeof local;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&local), &size) == 0) {
        boundPort = local.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
                                                : ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    }
    u_long nonBlocking = 1;
    ::ioctlsocket(listener.get(), FIONBIO, &nonBlocking);
    return listener;
}

bool SocketSupport::sendAll(SOCKET socket, const std::string& bytes, const std::atomic<bool>& stop) {
    size_t offset = 0;
    while (offset < bytes.size()) {
        if (stop.load()) return false;
        // select rewrites the set it is given, so the set is built anew on each pass.
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(socket, &writable);
        // The wait is 20000 microseconds, so a host that stops reading delays the next look at the
        // stop flag by about 20 ms.
        timeval wait{0, 20000};
        const int ready = ::select(0, nullptr, &writable, nullptr, &wait);
        if (ready < 0) return false;
        if (ready == 0) continue;
        // The cap keeps the size within an int. For example, 150000 bytes go out as 65536, 65536
        // and 18928 if each send takes its whole chunk.
        const int chunk = static_cast<int>(std::min<size_t>(bytes.size() - offset, 64 * 1024));
        const int sent = ::send(socket, bytes.data() + offset, chunk, 0);
        if (sent < 0) {
            if (::WSAGetLastError() == WSAEWOULDBLOCK) continue;
            return false;
        }
        // send may take fewer bytes than offered; the offset moves by what was taken and the next
        // pass offers the rest.
        offset += static_cast<size_t>(sent);
    }
    return true;
}

bool SocketSupport::waitReadable(SOCKET socket, uint32_t timeoutMs) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    // The timeout is split into seconds and microseconds: 1500 ms becomes 1 and 500000.
    timeval wait{static_cast<long>(timeoutMs / 1000), static_cast<long>((timeoutMs % 1000) * 1000)};
    return ::select(0, &readable, nullptr, nullptr, &wait) > 0;
}

bool SocketSupport::pause(uint32_t milliseconds, const std::atomic<bool>& stop) {
    // The steady clock keeps the pause length right when the system time is changed.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        if (stop.load()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !stop.load();
}

}  // namespace tyxo::sim
