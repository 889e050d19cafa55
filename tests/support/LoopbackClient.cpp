// The tests' plain loopback client.
#include "tests/support/LoopbackClient.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>

namespace tyxo::test {

namespace {

// Keeps the socket non-blocking, so that connect, send and receive wait in select with a time
// limit and not inside the socket call. tryConnect hands the socket to mSocket only once it is
// connected, and send, receive and peerClosed then work on it through WaitFor. The two that read
// work towards a fixed deadline, asking RemainingMs for the time left before each wait.
bool WaitFor(SOCKET socket, bool forWrite, uint32_t timeoutMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    // Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 µs.
    timeval wait{static_cast<long>(timeoutMs / 1000), static_cast<long>((timeoutMs % 1000) * 1000)};
    // A time-out (0) and a failed select (negative) both come out as false.
    return (forWrite ? ::select(0, nullptr, &set, nullptr, &wait) : ::select(0, &set, nullptr, nullptr, &wait)) > 0;
}

uint32_t RemainingMs(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // Past the deadline the count is negative and would become a huge wait as an unsigned number,
    // so it is cut to 0.
    return left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0;
}

}  // namespace

LoopbackClient::ConnectResult LoopbackClient::tryConnect(const std::string& address, uint16_t port,
                                                         uint32_t timeoutMs) {
    // Any earlier connection is dropped first, so a failed attempt leaves the client unconnected.
    mSocket.reset();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Accepts literal addresses only, which avoids a name lookup that the time limit would not
    // cover.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* target = nullptr;
    if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &target) != 0) {
        return ConnectResult::Refused;
    }
    UniqueSocket socket(::socket(target->ai_family, SOCK_STREAM, IPPROTO_TCP));
    u_long nonBlocking = 1;
    ConnectResult result = ConnectResult::Refused;
    if (socket.valid() && ::ioctlsocket(socket.get(), FIONBIO, &nonBlocking) == 0) {
        if (::connect(socket.get(), target->ai_addr, static_cast<int>(target->ai_addrlen)) == 0) {
            result = ConnectResult::Connected;
        } else if (::WSAGetLastError() == WSAEWOULDBLOCK) {
            // Watches the exception set too, where Windows reports a refused connect.
            fd_set writable;
            fd_set failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(socket.get(), &writable);
            FD_SET(socket.get(), &failed);
            timeval wait{static_cast<long>(timeoutMs / 1000), static_cast<long>((timeoutMs % 1000) * 1000)};
            const int ready = ::select(0, nullptr, &writable, &failed, &wait);
            int error = 0;
            int size = sizeof error;
            ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
            // Only an expired select counts as TimedOut. Every other failure, from creating the
            // socket to an error reported by SO_ERROR, keeps the initial Refused.
            if (ready == 0) {
                result = ConnectResult::TimedOut;
            } else if (ready > 0 && error == 0 && FD_ISSET(socket.get(), &writable)) {
                result = ConnectResult::Connected;
            }
        }
    }
    ::freeaddrinfo(target);
    if (result == ConnectResult::Connected) mSocket = std::move(socket);
    return result;
}

bool LoopbackClient::send(const std::string& bytes) {
    size_t offset = 0;
    // The pass limit bounds the loop even if select keeps reporting room while send takes nothing.
    for (int pass = 0; pass < 10000 && offset < bytes.size(); ++pass) {
        if (!WaitFor(mSocket.get(), true, 2000)) return false;
        const int sent = ::send(mSocket.get(), bytes.data() + offset, static_cast<int>(bytes.size() - offset), 0);
        if (sent < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK) return false;
        if (sent > 0) offset += static_cast<size_t>(sent);
    }
    return offset == bytes.size();
}

std::string LoopbackClient::receive(size_t count, uint32_t timeoutMs) {
    std::string bytes;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    while (bytes.size() < count) {
        const uint32_t left = RemainingMs(end);
        if (left == 0 || !WaitFor(mSocket.get(), false, left)) break;
        // Does not ask for more than is still missing, so later bytes stay for the next receive.
        // With count 5000 the first read takes up to 4096 bytes and, if it got them all, the next
        // one at most 904.
        const int want = static_cast<int>(std::min<size_t>(sizeof buffer, count - bytes.size()));
        const int got = ::recv(mSocket.get(), buffer, want, 0);
        if (got <= 0) break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
}

bool LoopbackClient::peerClosed(uint32_t timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    for (;;) {
        // The deadline is fixed at entry, so a peer that keeps sending cannot prolong the wait.
        const uint32_t left = RemainingMs(end);
        if (left == 0 || !WaitFor(mSocket.get(), false, left)) return false;
        const int got = ::recv(mSocket.get(), buffer, sizeof buffer, 0);
        if (got == 0) return true;
        // A reset arrives as an error and counts as closed; WSAEWOULDBLOCK only says that nothing
        // was there to read.
        if (got < 0) return ::WSAGetLastError() != WSAEWOULDBLOCK;
    }
}

}  // namespace tyxo::test
