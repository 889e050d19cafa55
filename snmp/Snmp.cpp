// The SNMP v1 session over Windows Sockets.
#include "snmp/Snmp.h"

#include <ws2tcpip.h>
#include <mswsock.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace tyxo::snmp {

namespace {

using Clock = std::chrono::steady_clock;

// Takes a DWORD because the integer options set here are passed by address with their size. The
// constructor ignores the result, so an option the system refuses does not stop the session from
// opening.
bool SetOption(SOCKET socket, int level, int name, DWORD value) {
    return ::setsockopt(socket, level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

}  // namespace

// Construction can end early, so the caller must read status. Each failure leaves mSocket empty,
// and get and broadcast_discovery then return StatusTransportFailure. The options are set before
// bind because IPV6_V6ONLY can't be changed on a bound socket.
Snmp::Snmp(int& status, const UdpAddress& local, uint32_t multicastInterface) {
    status = StatusSuccess;
    if (!mWinsock.started()) {
        status = StatusResourceUnavailable;
        return;
    }
    if (!local.valid()) {
        status = StatusInvalidAddress;
        return;
    }
    mFamily = local.family();
    mSocket = UniqueSocket(::socket(mFamily, SOCK_DGRAM, IPPROTO_UDP));
    if (!mSocket) {
        status = StatusTransportFailure;
        return;
    }
    const SOCKET socket = mSocket.get();
    if (mFamily == AF_INET6) {
        // IPv4 targets go out on this socket as mapped addresses.
        SetOption(socket, IPPROTO_IPV6, IPV6_V6ONLY, 0);
        SetOption(socket, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, 1);
        if (multicastInterface != 0) SetOption(socket, IPPROTO_IPV6, IPV6_MULTICAST_IF, multicastInterface);
    } else {
        SetOption(socket, IPPROTO_IP, IP_MULTICAST_TTL, 1);
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(local.get());
        // A session bound to the wildcard address names no interface, so the choice for multicast
        // stays with the system.
        if (v4->sin_addr.s_addr != INADDR_ANY) {
            ::setsockopt(socket, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&v4->sin_addr),
                         sizeof v4->sin_addr);
        }
    }
    // A Windows UDP socket otherwise reports an ICMP port-unreachable as a failed receive.
    BOOL reportReset = FALSE;
    // WSAIoctl requires this pointer when no OVERLAPPED is given, although the count is not used.
    DWORD returned = 0;
    ::WSAIoctl(socket, SIO_UDP_CONNRESET, &reportReset, sizeof reportReset, nullptr, 0, &returned, nullptr, nullptr);
    // Select can report a datagram that is gone by the time recvfrom runs; a blocking socket would
    // then wait past the deadline.
    u_long nonBlocking = 1;
    ::ioctlsocket(socket, FIONBIO, &nonBlocking);
    if (::bind(socket, local.get(), local.length()) != 0) {
        // Closing the socket here makes later calls fail at their first check of mSocket, not on
        // an unbound socket.
        mSocket.reset();
        status = StatusTransportFailure;
        return;
    }
    // Request ids start at a random point so that answers to an earlier session or a
    // guessed id are not taken for answers to this one.
    std::random_device seed;
    // The mask and the + 1 give a start from 1 to 1073741824: positive, and far below the point
    // where nextRequestId wraps.
    mRequestId = static_cast<int32_t>(seed() & 0x3FFFFFFF) + 1;
}

std::chrono::milliseconds Snmp::WaitOf(float timeoutSeconds) {
    double value = static_cast<double>(timeoutSeconds);
    // Written as a negated comparison so that NaN, which compares false with everything, becomes 0
    // as well.
    if (!(value >= 0.0)) value = 0.0;
    // The cap of 1,000,000 seconds also keeps the conversions to long long below in range, even
    // for infinity.
    value = std::min(value, 1.0e6);
    const auto seconds = static_cast<long long>(value);
    // The product is cut, not rounded: 1.2345 s gives 1 second and 1234 % 1000 = 234 ms, so 1234
    // ms in all, and 0.0005 s gives no wait.
    const auto milliseconds = static_cast<long long>(value * 1000.0) % 1000;
    return std::chrono::milliseconds(seconds * 1000 + milliseconds);
}

int32_t Snmp::nextRequestId() {
    // INT32_MAX is never handed out: the counter goes back to 1 before the increment could
    // overflow, so ids stay positive.
    if (mRequestId <= 0 || mRequestId == INT32_MAX) mRequestId = 1;
    return mRequestId++;
}

bool Snmp::routeTo(const UdpAddress& target, UdpAddress& route) const {
    if (!target.valid()) return false;
    if (target.family() == mFamily) {
        route = target;
        return true;
    }
    // An IPv6 session reaches IPv4 targets through their mapped form; an IPv4 session has no such
    // way to an IPv6 target and refuses it.
    if (mFamily == AF_INET6) {
        route = target.mappedToIpv6();
        return true;
    }
    return false;
}

int Snmp::sendTo(const std::string& message, const UdpAddress& target) {
    const int sent = ::sendto(mSocket.get(), message.data(), static_cast<int>(message.size()), 0, target.get(),
                              target.length());
    // A short send counts as a failure too, as does a send the non-blocking socket cannot take at
    // once.
    return sent == static_cast<int>(message.size()) ? StatusSuccess : StatusTransportFailure;
}

// Takes a fixed point in time, not a duration, so callers that drop a datagram and call again with
// the same deadline do not lengthen the wait.
Snmp::Received Snmp::receiveUntil(Clock::time_point deadline, std::string& bytes, UdpAddress& from) {
    for (;;) {
        const auto now = Clock::now();
        // A wait of zero ends here before the socket is read, even if a datagram is already
        // queued.
        if (now >= deadline) return Received::Quiet;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
        // For example, 1500000 microseconds left become 1 second and 500000 microseconds.
        timeval wait{static_cast<long>(left / 1000000), static_cast<long>(left % 1000000)};
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(mSocket.get(), &readable);
        const int ready = ::select(0, &readable, nullptr, nullptr, &wait);
        if (ready == 0) return Received::Quiet;
        if (ready < 0) return Received::Failed;
        // The previous datagram shrank the buffer to its own size, so it is grown again before
        // each receive.
        bytes.resize(kMaxDatagram);
        sockaddr_storage sender{};
        int senderLength = sizeof sender;
        const int got = ::recvfrom(mSocket.get(), bytes.data(), static_cast<int>(bytes.size()), 0,
                                   reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (got < 0) {
            const int error = ::WSAGetLastError();
            // Nothing after all, an ICMP report or a datagram larger than any answer: drop
            // it and wait on until the deadline.
            if (error == WSAEWOULDBLOCK || error == WSAECONNRESET || error == WSAEMSGSIZE) continue;
            return Received::Failed;
        }
        bytes.resize(static_cast<size_t>(got));
        from = UdpAddress(reinterpret_cast<sockaddr*>(&sender), senderLength);
        return Received::Datagram;
    }
}

int Snmp::get(Pdu& pdu, const CTarget& target) {
    if (!mSocket) return StatusTransportFailure;
    if (!target.valid()) return StatusInvalidTarget;
    UdpAddress route;
    if (!routeTo(target.address(), route)) return StatusInvalidAddress;
    // Held through all tries: another exchange on this session waits until this one is answered or
    // has timed out.
    std::lock_guard<std::mutex> guard(mLock);
    Message request;
    request.community = target.community().bytes();
    // Works on a copy, so the caller's pdu stays as it was unless a matching answer arrives.
    request.pdu = pdu;
    request.pdu.type = TagGetRequest;
    request.pdu.requestId = nextRequestId();
    request.pdu.errorStatus = 0;
    request.pdu.errorIndex = 0;
    std::string bytes;
    if (const int status = EncodeMessage(request, bytes); status != StatusSuccess) return status;

    std::string datagram;
    UdpAddress from;
    // Each try sends the same bytes with the same request id, so a late answer to the first try is
    // still accepted during the second. With the defaults, 1 retry and 1000 ms, a silent agent
    // costs about 2 seconds.
    for (uint32_t attempt = 0; attempt <= target.retries(); ++attempt) {
        if (sendTo(bytes, route) != StatusSuccess) return StatusTransportFailure;
        const auto deadline = Clock::now() + std::chrono::milliseconds(target.timeoutMs());
        for (;;) {
            const Received received = receiveUntil(deadline, datagram, from);
            if (received == Received::Failed) return StatusTransportFailure;
            if (received == Received::Quiet) break;
            // Compared with the route, not the target's own address: on an IPv6 socket an IPv4
            // agent's answer shows the mapped address.
            if (!from.sameEndpoint(route)) continue;
            Message answer;
            if (DecodeMessage(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size(), answer) !=
                StatusSuccess) {
                continue;
            }
            if (answer.pdu.type != TagGetResponse || answer.pdu.requestId != request.pdu.requestId) continue;
            pdu = std::move(answer.pdu);
            return pdu.errorStatus == 0 ? StatusSuccess : StatusAgentError;
        }
    }
    return StatusTimeout;
}

int Snmp::broadcast_discovery(Pdu& request, Pdu* replies, int maxReplies, std::vector<UdpAddress>& responders,
                              float timeoutSeconds, const UdpAddress& target, int version,
                              const OctetStr& community, const std::function<bool(const UdpAddress&)>& alreadyListed) {
    responders.clear();
    if (version != kVersion1) return StatusUnsupportedVersion;
    if (!mSocket) return StatusTransportFailure;
    if (request.bindings.empty() || (maxReplies > 0 && replies == nullptr)) return StatusInvalidPdu;
    UdpAddress route;
    if (!routeTo(target, route)) return StatusInvalidAddress;

    Message message;
    message.community = community.bytes();
    // Unlike get, this writes into the caller's request, which afterwards carries the id that was
    // sent.
    request.type = TagGetRequest;
    request.requestId = nextRequestId();
    request.errorStatus = 0;
    request.errorIndex = 0;
    message.pdu = request;
    std::string bytes;
    if (const int status = EncodeMessage(message, bytes); status != StatusSuccess) return status;

    std::lock_guard<std::mutex> guard(mLock);
    if (sendTo(bytes, route) != StatusSuccess) return StatusTransportFailure;
    const auto wait = WaitOf(timeoutSeconds);
    auto deadline = Clock::now() + wait;
    const Oid& asked = request.bindings.front().oid();
    std::string datagram;
    UdpAddress from;
    // Every sender answered so far; their count is bounded by the replies taken and the
    // senders listed already, and so is the number of times the wait restarts.
    std::vector<std::string> heard;
    // With maxReplies of 0 or less the request is still sent, but nothing is received and the
    // result is success.
    while (static_cast<int>(responders.size()) < maxReplies) {
        // Silence and a failed receive both end the collection; the answers gathered so far are
        // kept and the call returns success, possibly with no responders.
        if (receiveUntil(deadline, datagram, from) != Received::Datagram) break;
        Message answer;
        if (DecodeMessage(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size(), answer) !=
                StatusSuccess ||
            answer.pdu.type != TagGetResponse || answer.pdu.requestId != request.requestId ||
            answer.pdu.errorStatus != 0 || answer.pdu.bindings.empty() ||
            !(answer.pdu.bindings.front().oid() == asked)) {
            continue;
        }
        std::string sender = from.addressText();
        if (std::find(heard.begin(), heard.end(), sender) != heard.end()) continue;
        heard.push_back(std::move(sender));
        // With a 1 s wait, new senders at 0.9 s and 1.7 s move the end to 2.7 s. This comes before
        // the alreadyListed test, so known senders extend the wait too.
        deadline = Clock::now() + wait;
        if (alreadyListed && alreadyListed(from)) continue;
        // The index is the responder count before the push, so replies[i] always belongs to
        // responders[i].
        replies[responders.size()] = std::move(answer.pdu);
        responders.push_back(from);
    }
    return StatusSuccess;
}

}  // namespace tyxo::snmp
