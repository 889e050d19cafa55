// The TCP printer transport. It never throws: a failure returns false and leaves a status
// code (or the socket's own error) in the calling thread's last-error value.
#include "comm/EthernetPrinter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/DebugTrace.h"
#include "core/StatusCodes.h"

namespace tyxo {

namespace {

// Process-wide switch that the stream stores and nothing reads.
uint8_t gSnmpEnabled = 0;

struct SocketErrorName {
    int code;
    const char* name;
};

const SocketErrorName kSocketErrorNames[] = {
    {WSANOTINITIALISED, "WSANOTINITIALISED"},   {WSAENETDOWN, "WSAENETDOWN"},
    {WSAEAFNOSUPPORT, "WSAEAFNOSUPPORT"},       {WSAEINPROGRESS, "WSAEINPROGRESS"},
    {WSAEMFILE, "WSAEMFILE"},                   {WSAENOBUFS, "WSAENOBUFS"},
    {WSAEPROTONOSUPPORT, "WSAEPROTONOSUPPORT"}, {WSAEPROTOTYPE, "WSAEPROTOTYPE"},
    {WSAESOCKTNOSUPPORT, "WSAESOCKTNOSUPPORT"}, {WSAEINVAL, "WSAEINVAL"},
    {WSAEFAULT, "WSAEFAULT"},
};

void TraceSocketCreationFailure(int code) {
    for (const SocketErrorName& entry : kSocketErrorNames) {
        if (entry.code == code) {
            DebugTrace("EthernetPrinter::Open - socket failed with error: %s", entry.name);
            return;
        }
    }
    DebugTrace("EthernetPrinter::Open - socket failed with error: %d", code);
}

// A write's time-out is counted again each time this many bytes have been handed over.
constexpr uint32_t kWriteProgressBytes = 64u * 1024u;

// Seconds to milliseconds without wrapping; the largest value stays short of INFINITE.
uint32_t SecondsToMilliseconds(uint32_t seconds) {
    const uint64_t ms = static_cast<uint64_t>(seconds) * 1000u;
    return ms >= INFINITE ? INFINITE - 1 : static_cast<uint32_t>(ms);
}

// Milliseconds left until a GetTickCount64 deadline; 0 once it has passed.
uint32_t RemainingMilliseconds(ULONGLONG deadline) {
    const ULONGLONG now = ::GetTickCount64();
    return now >= deadline ? 0 : static_cast<uint32_t>(std::min<ULONGLONG>(deadline - now, INFINITE - 1));
}

timeval MillisecondsToTimeval(uint32_t ms) {
    timeval tv{};
    tv.tv_sec = static_cast<long>(ms / 1000u);
    tv.tv_usec = static_cast<long>((ms % 1000u) * 1000u);
    return tv;
}

// The connect time-out in whole seconds and the microseconds of its first three
// decimals; a negative or unreadable setting allows no wait, a huge one is capped.
timeval ConnectTimeval(float seconds) {
    double value = static_cast<double>(seconds);
    if (!(value >= 0.0)) value = 0.0;
    value = std::min(value, 1.0e6);
    timeval tv{};
    tv.tv_sec = static_cast<long>(value);
    tv.tv_usec = static_cast<long>((static_cast<long long>(value * 1000.0) % 1000) * 1000);
    return tv;
}

bool EndsWithEmptyLine(const char* bytes, uint32_t count) {
    return count >= 4 && std::memcmp(bytes + count - 4, "\r\n\r\n", 4) == 0;
}

// Cancels one pending overlapped operation and waits until the socket has let go of its
// buffer; returns the bytes that completed anyway in the meantime.
DWORD CancelAndCollect(SOCKET socket, WSAOVERLAPPED& overlapped) {
    ::CancelIoEx(reinterpret_cast<HANDLE>(socket), &overlapped);
    DWORD transferred = 0;
    DWORD flags = 0;
    if (!::WSAGetOverlappedResult(socket, &overlapped, &transferred, TRUE, &flags)) return 0;
    return transferred;
}

}  // namespace

EthernetPrinter::EthernetPrinter() {
    DebugTrace("EthernetPrinter::EthernetPrinter");
    gSnmpEnabled = 0;
    resetSnmpSubstitution();
}

EthernetPrinter::~EthernetPrinter() {
    DebugTrace("EthernetPrinter::~EthernetPrinter");
    connectedFlag.exchange(0);
}

bool EthernetPrinter::isOpen() const { return socketHandle.valid(); }

void EthernetPrinter::setSnmpEnabled(uint8_t enabled) {
    DebugTrace("EthernetPrinter::setSnmpEnabled - %u", enabled);
    gSnmpEnabled = enabled;
}

void EthernetPrinter::setBroadcastValues(uint32_t retries, float timeoutSeconds, uint32_t devices) {
    DebugTrace("EthernetPrinter::setBroadcastValues - retries:%u, timeout:%f, maxDevices:%u", retries,
               static_cast<double>(timeoutSeconds), devices);
    broadcastRetries = BroadcastRange::retriesInRange(retries) ? retries : BroadcastRange::kDefaultRetries;
    broadcastTimeout = BroadcastRange::timeoutInRange(timeoutSeconds) ? timeoutSeconds : BroadcastRange::kDefaultTimeout;
    maxDevices = BroadcastRange::maxDevicesInRange(devices) ? devices : BroadcastRange::kDefaultMaxDevices;
}

AddrInfoList EthernetPrinter::getAddressInfo(const char* address, const char* port, const addrinfo* hints) {
    DebugTrace("EthernetPrinter::getAddressInfo - address:%s, port:%s", address ? address : "",
               port ? port : "");
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(address, port, hints, &list);
    if (rc != 0) {
        DebugTrace("EthernetPrinter::getAddressInfo - getaddrinfo failed with error: %d", rc);
        return AddrInfoList();
    }
    return AddrInfoList(list);
}

bool EthernetPrinter::open(const EthernetPrinterRecord& record) {
    const std::string address(record.address, strnlen(record.address, sizeof record.address));
    DebugTrace("EthernetPrinter::Open - address:%s, port:%u", address.c_str(), dataPort);
    close();

    char portText[8];
    std::snprintf(portText, sizeof portText, "%u", dataPort);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_CANONNAME;
    AddrInfoList resolved = getAddressInfo(address.c_str(), portText, &hints);
    if (!resolved) {
        DebugTrace("EthernetPrinter::Open - cannot resolve address %s", address.c_str());
        return false;
    }
    const addrinfo& target = *resolved;
    timeval connectWait = ConnectTimeval(connectTimeout);

    UniqueSocket socket(::WSASocketA(target.ai_family, target.ai_socktype, target.ai_protocol, nullptr, 0,
                                     WSA_FLAG_OVERLAPPED));
    if (!socket) {
        TraceSocketCreationFailure(::WSAGetLastError());
        return false;
    }
    // Address reuse is a socket-level option for both families; at the IPv6 level the same
    // option number would set the unicast hop limit and cut off printers behind a router.
    const int reuse = 1;
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
                     sizeof reuse) != 0) {
        DebugTrace("EthernetPrinter::Open - setsockopt failed: %d", ::WSAGetLastError());
        return false;
    }
    // Commands are short writes that wait for the printer's answer; held back for
    // coalescing, each one would wait out the peer's delayed acknowledgement first.
    const int noDelay = 1;
    if (::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
                     sizeof noDelay) != 0) {
        DebugTrace("EthernetPrinter::Open - setsockopt(TCP_NODELAY) failed: %d", ::WSAGetLastError());
    }
    u_long nonBlocking = 1;
    if (::ioctlsocket(socket.get(), FIONBIO, &nonBlocking) != 0) {
        DebugTrace("EthernetPrinter::Open - ioctlsocket failed: %d", ::WSAGetLastError());
        return false;
    }

    if (::connect(socket.get(), target.ai_addr, static_cast<int>(target.ai_addrlen)) == 0) {
        socketHandle = std::move(socket);
        connectedFlag.exchange(1);
        return true;
    }
    const int connectError = ::WSAGetLastError();
    if (connectError != WSAEWOULDBLOCK && connectError != WSAEINPROGRESS) {
        DebugTrace("EthernetPrinter::Open - Connect failed: %d", connectError);
        return false;
    }
    const int ready = waitForConnect(socket.get(), connectWait);
    if (ready <= 0) {
        DebugTrace("EthernetPrinter::Open - Connect failed after select: %d",
                   ready == 0 ? 0 : ::WSAGetLastError());
        ::WSASetLastError(ready == 0 ? WSAETIMEDOUT : ::WSAGetLastError());
        return false;
    }
    // A socket that became ready may still hold the connect's failure (some Wine versions
    // report a refused connect as writable); only a socket without an error is connected.
    int socketError = 0;
    int size = sizeof socketError;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&socketError), &size) != 0) {
        socketError = ::WSAGetLastError();
    }
    if (socketError != 0) {
        DebugTrace("EthernetPrinter::Open - Connect failed with socket error: %d", socketError);
        socket.reset();
        ::WSASetLastError(socketError);
        return false;
    }
    socketHandle = std::move(socket);
    connectedFlag.exchange(1);
    return true;
}

int EthernetPrinter::waitForConnect(SOCKET socket, timeval wait) {
    fd_set writable;
    fd_set readable;
    FD_ZERO(&writable);
    FD_ZERO(&readable);
    FD_SET(socket, &writable);
    FD_SET(socket, &readable);
    return ::select(0, &readable, &writable, nullptr, &wait);
}

void EthernetPrinter::close() {
    DebugTrace("EthernetPrinter::close - open:%d", isOpen() ? 1 : 0);
    socketHandle.reset();
    sendEvent.reset();
}

bool EthernetPrinter::waitReady(bool forWrite, uint32_t waitMilliseconds) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socketHandle.get(), &set);
    timeval wait = MillisecondsToTimeval(waitMilliseconds);
    const int ready = forWrite ? ::select(0, nullptr, &set, nullptr, &wait) : ::select(0, &set, nullptr, nullptr, &wait);
    return ready > 0;
}

bool EthernetPrinter::write(const void* buffer, uint32_t length, uint32_t& written) {
    DebugTrace("EthernetPrinter::write - length:%u", length);
    written = 0;
    if (!isOpen()) {
        DebugTrace("EthernetPrinter::write - socket not open");
        ::SetLastError(status::DeviceNotResponding);
        return false;
    }
    if (length == 0) return true;
    const char* bytes = static_cast<const char*>(buffer);
    const uint32_t waitMs = SecondsToMilliseconds(writeTimeoutSeconds);
    // The time-out bounds a stall, not the write's length: it runs from the write's start and
    // again from each further block handed over. A printer that takes a few bytes now and
    // then still fails within one time-out of its last block; a long image at a steady rate
    // goes whole however long it takes.
    ULONGLONG deadline = ::GetTickCount64() + waitMs;
    uint32_t sinceDeadline = 0;
    // A send may take fewer bytes than offered; the rest goes out in further sends until
    // all is handed over, a send fails or the time-out is spent. No send is offered more
    // than a block, so that the progress of a long write is seen block by block.
    while (written < length) {
        uint32_t sent = 0;
        const uint32_t offer = std::min(length - written, kWriteProgressBytes);
        if (!sendOnce(bytes + written, offer, sent, RemainingMilliseconds(deadline))) return false;
        if (sent == 0) {
            DebugTrace("EthernetPrinter::write - send took no bytes");
            ::SetLastError(status::DeviceNotResponding);
            return false;
        }
        written += sent;
        sinceDeadline += sent;
        if (sinceDeadline >= kWriteProgressBytes) {
            sinceDeadline = 0;
            deadline = ::GetTickCount64() + waitMs;
        }
        if (written < length && RemainingMilliseconds(deadline) == 0) {
            DebugTrace("EthernetPrinter::write - %u of %u bytes taken, none of a further block in %u ms", written,
                       length, waitMs);
            ::SetLastError(status::DeviceNotResponding);
            return false;
        }
    }
    return true;
}

bool EthernetPrinter::sendOnce(const char* buffer, uint32_t length, uint32_t& sent, uint32_t waitMilliseconds) {
    DebugTrace("EthernetPrinter::sendOnce - length:%u", length);
    sent = 0;
    const SOCKET socket = socketHandle.get();
    // The socket does not block: a send that its buffer can take is done at once, with no
    // wait and no event. Only a full buffer makes the send overlapped and waited for.
    const int taken = ::send(socket, buffer, static_cast<int>(std::min<uint32_t>(length, INT_MAX)), 0);
    if (taken > 0) {
        sent = static_cast<uint32_t>(taken);
        return true;
    }
    if (const int error = ::WSAGetLastError(); taken == 0 || error != WSAEWOULDBLOCK) {
        DebugTrace("EthernetPrinter::sendOnce - send failed: %d", taken == 0 ? 0 : error);
        ::SetLastError(taken == 0 ? status::DeviceNotResponding : static_cast<DWORD>(error));
        return false;
    }
    // The connection keeps one event for its waited sends: a panel goes out in hundreds of
    // pieces, and an event made for each would cost more than the send itself.
    if (!sendEvent) {
        sendEvent.reset(::WSACreateEvent());
        if (!sendEvent) {
            DebugTrace("EthernetPrinter::sendOnce - WSACreateEvent failed: %d", ::WSAGetLastError());
            ::SetLastError(status::DeviceNotResponding);
            return false;
        }
    }
    const ULONGLONG deadline = ::GetTickCount64() + waitMilliseconds;
    WSABUF piece{length, const_cast<char*>(buffer)};
    for (;;) {
        WSAOVERLAPPED overlapped{};
        overlapped.hEvent = sendEvent.get();
        ::WSAResetEvent(sendEvent.get());
        DWORD count = 0;
        if (::WSASend(socket, &piece, 1, &count, 0, &overlapped, nullptr) == 0) {
            sent = count;
            return true;
        }
        const int error = ::WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            // Some stacks refuse an overlapped send on a socket that does not block while its
            // buffer is full: wait until it can take bytes, within the time-out.
            const uint32_t left = RemainingMilliseconds(deadline);
            if (left == 0 || !waitReady(true, left)) {
                DebugTrace("EthernetPrinter::sendOnce - socket not writable in %u ms", waitMilliseconds);
                ::SetLastError(status::DeviceNotResponding);
                return false;
            }
            continue;
        }
        if (error != WSA_IO_PENDING) {
            DebugTrace("EthernetPrinter::sendOnce - WSASend failed: %d", error);
            ::SetLastError(static_cast<DWORD>(error));
            return false;
        }
        if (::WaitForSingleObjectEx(sendEvent.get(), RemainingMilliseconds(deadline), TRUE) != WAIT_OBJECT_0) {
            DebugTrace("EthernetPrinter::sendOnce - send timed out after %u ms", waitMilliseconds);
            sent = CancelAndCollect(socket, overlapped);
            if (sent == 0) ::SetLastError(status::DeviceNotResponding);
            return sent > 0;
        }
        DWORD flags = 0;
        if (!::WSAGetOverlappedResult(socket, &overlapped, &count, TRUE, &flags)) {
            const int failure = ::WSAGetLastError();
            DebugTrace("EthernetPrinter::sendOnce - send failed: %d", failure);
            ::SetLastError(static_cast<DWORD>(failure));
            return false;
        }
        sent = count;
        return true;
    }
}

bool EthernetPrinter::read(void* buffer, uint32_t length, uint32_t& bytesRead, bool headerMode, bool exactMode) {
    DebugTrace("EthernetPrinter::read - length:%u, header:%d, exact:%d", length, headerMode ? 1 : 0,
               exactMode ? 1 : 0);
    return receive(static_cast<char*>(buffer), length, bytesRead, headerMode, exactMode,
                   SecondsToMilliseconds(readTimeoutSeconds));
}

bool EthernetPrinter::readWithin(void* buffer, uint32_t length, uint32_t& bytesRead, uint32_t waitMilliseconds) {
    DebugTrace("EthernetPrinter::readWithin - length:%u, wait:%u ms", length, waitMilliseconds);
    return receive(static_cast<char*>(buffer), length, bytesRead, false, false, waitMilliseconds);
}

bool EthernetPrinter::receive(char* buffer, uint32_t length, uint32_t& bytesRead, bool headerMode, bool exactMode,
                              uint32_t waitMilliseconds) {
    bytesRead = 0;
    if (!isOpen()) {
        DebugTrace("EthernetPrinter::read - socket not open");
        ::SetLastError(status::DeviceNotResponding);
        return false;
    }
    if (length == 0) return true;
    if (!waitReady(false, waitMilliseconds)) {
        DebugTrace("EthernetPrinter::read - nothing to read in %u ms", waitMilliseconds);
        ::SetLastError(status::DeviceNotResponding);
        return false;
    }
    UniqueKernelHandle event(::WSACreateEvent());
    if (!event) {
        DebugTrace("EthernetPrinter::read - WSACreateEvent failed: %d", ::WSAGetLastError());
        ::SetLastError(status::DeviceNotResponding);
        return false;
    }
    const SOCKET socket = socketHandle.get();
    // Each pass brings at least one byte or ends the read, so the loop runs at most
    // length + 1 times.
    for (;;) {
        const uint32_t room = length - bytesRead;
        WSAOVERLAPPED overlapped{};
        overlapped.hEvent = event.get();
        ::WSAResetEvent(event.get());
        WSABUF chunk{headerMode ? 1u : room, buffer + bytesRead};
        DWORD count = 0;
        DWORD flags = 0;
        bool timedOut = false;
        if (::WSARecv(socket, &chunk, 1, &count, &flags, &overlapped, nullptr) != 0) {
            const int error = ::WSAGetLastError();
            if (error != WSA_IO_PENDING) {
                DebugTrace("EthernetPrinter::read - WSARecv failed: %d", error);
                count = 0;
            } else if (::WaitForSingleObjectEx(event.get(), waitMilliseconds, TRUE) == WAIT_OBJECT_0) {
                if (!::WSAGetOverlappedResult(socket, &overlapped, &count, TRUE, &flags)) {
                    DebugTrace("EthernetPrinter::read - receive failed: %d", ::WSAGetLastError());
                    ::SetLastError(status::Unexpected);
                    return false;
                }
            } else {
                DebugTrace("EthernetPrinter::read - receive timed out after %u ms", waitMilliseconds);
                count = CancelAndCollect(socket, overlapped);
                timedOut = count == 0;
            }
        }
        if (timedOut) break;
        if (count == 0) {
            // The peer closed the connection (or the receive failed): what came so far is
            // the reply.
            if (bytesRead > 0) return true;
            ::SetLastError(status::DeviceNotResponding);
            return false;
        }
        bytesRead += count;
        if (headerMode) {
            if (EndsWithEmptyLine(buffer, bytesRead)) return true;
            if (bytesRead == length) {
                DebugTrace("EthernetPrinter::read - header longer than %u bytes", length);
                ::SetLastError(status::BufferOverflow);
                return false;
            }
        } else if (!exactMode || bytesRead == length) {
            return true;
        }
    }
    ::SetLastError(bytesRead > 0 && bytesRead < length ? status::InsufficientData : status::DeviceNotResponding);
    return false;
}

uint32_t EthernetPrinter::discardPending() {
    DebugTrace("EthernetPrinter::discardPending");
    if (!isOpen()) return 0;
    uint32_t dropped = 0;
    char scratch[4096];
    // Bounded: a peer that keeps sending cannot hold the caller here for ever.
    for (int pass = 0; pass < 1024; ++pass) {
        u_long waiting = 0;
        if (::ioctlsocket(socketHandle.get(), FIONREAD, &waiting) != 0 || waiting == 0) break;
        const int want = static_cast<int>(std::min<u_long>(waiting, sizeof scratch));
        const int got = ::recv(socketHandle.get(), scratch, want, 0);
        if (got <= 0) break;
        dropped += static_cast<uint32_t>(got);
    }
    if (dropped > 0) DebugTrace("EthernetPrinter::discardPending - dropped %u bytes", dropped);
    return dropped;
}

}  // namespace tyxo
