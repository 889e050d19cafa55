// The simulated network module's SNMP v1 agent, with a small BER codec of its own.
#include "simulator/engine/SnmpAgent.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>

namespace tyxo::sim {

namespace {

// The agents of each port: a link. The first agent of a port is the group address.
std::mutex gLinksLock;
// Keyed by the bound port, in host byte order. The pointers are not owned: an agent adds itself in
// start() and takes itself out in stop(), so each pointer found under gLinksLock is to a live
// agent. Where both locks are needed, gLinksLock is taken before an agent's mLock.
std::map<uint16_t, std::vector<SnmpAgent*>> gLinks;

// --- encoding
std::string Length(size_t length) {
    // Short form: a length up to 127 is its own single byte.
    if (length < 0x80) return std::string(1, static_cast<char>(length));
    // Long form: 0x80 plus the number of length bytes, then the length, high byte first. 300
    // becomes 82 01 2C.
    std::string digits;
    for (; length != 0; length >>= 8) digits.insert(digits.begin(), static_cast<char>(length & 0xFF));
    return std::string(1, static_cast<char>(0x80 | digits.size())) + digits;
}

std::string Tlv(uint8_t tag, const std::string& body) { return std::string(1, static_cast<char>(tag)) + Length(body.size()) + body; }

std::string Integer(int64_t value) {
    std::string bytes;
    for (int shift = 56; shift >= 0; shift -= 8) bytes += static_cast<char>((value >> shift) & 0xFF);
    // BER wants the shortest two's complement form, so a leading byte goes only while the next
    // byte still shows the same sign. 128 stays 00 80, since a lone 80 would read as -128; -1
    // shrinks to FF, and 0 keeps one byte.
    while (bytes.size() > 1 && ((bytes[0] == 0 && !(bytes[1] & 0x80)) ||
                                (static_cast<uint8_t>(bytes[0]) == 0xFF && (bytes[1] & 0x80)))) {
        bytes.erase(bytes.begin());
    }
    return Tlv(0x02, bytes);
}

// Needs at least two arcs, which Arcs guarantees for ids taken from a request.
std::string ObjectId(const std::vector<uint32_t>& arcs) {
    std::string body;
    auto put = [&body](uint32_t value) {
        // Base 128, high group first, with the top bit set on all groups but the last. 2699 is 21
        // * 128 + 11 and becomes 95 0B.
        std::string group(1, static_cast<char>(value & 0x7F));
        for (value >>= 7; value; value >>= 7) group.insert(group.begin(), static_cast<char>(0x80 | (value & 0x7F)));
        body += group;
    };
    // The first two arcs share one number: 1.3 becomes 43 (2B).
    put(arcs[0] * 40 + arcs[1]);
    for (size_t i = 2; i < arcs.size(); ++i) put(arcs[i]);
    return Tlv(0x06, body);
}

// --- decoding, every length checked against its enclosure
struct Cursor {
    // Points into the datagram's own bytes, so a cursor and the bodies cut from it are valid only
    // while that string lives unchanged.
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    // Cuts the element at the current position into its tag and body and steps past it. On failure
    // the position stays, but tag may already be overwritten.
    bool next(uint8_t& tag, Cursor& body) {
        if (size - at < 2) return false;
        tag = data[at];
        size_t position = at + 1;
        size_t length = data[position++];
        if (length & 0x80) {
            const size_t digits = length & 0x7F;
            // Zero digits is the indefinite form, which is refused. Two digits reach 65535, enough
            // for any UDP datagram.
            if (digits == 0 || digits > 2 || size - position < digits) return false;
            length = 0;
            for (size_t i = 0; i < digits; ++i) length = (length << 8) | data[position++];
        }
        // Compared by subtraction, as position never exceeds size here; a sum with length is not
        // needed and nothing can wrap.
        if (length > size - position) return false;
        body = Cursor{data + position, length};
        at = position + length;
        return true;
    }
    bool integer(int32_t& value) {
        uint8_t tag = 0;
        Cursor body{nullptr, 0};
        if (!next(tag, body) || tag != 0x02 || body.size == 0 || body.size > 4) return false;
        // Starts from the sign so that short encodings extend properly: the single byte FE gives
        // FFFFFFFE, which is -2.
        uint32_t bits = (body.data[0] & 0x80) ? 0xFFFFFFFFu : 0;
        for (size_t i = 0; i < body.size; ++i) bits = (bits << 8) | body.data[i];
        value = static_cast<int32_t>(bits);
        return true;
    }
    bool done() const { return at == size; }
};

bool Arcs(const Cursor& body, std::vector<uint32_t>& arcs) {
    arcs.clear();
    uint64_t value = 0;
    for (size_t i = 0; i < body.size; ++i) {
        value = (value << 7) | (body.data[i] & 0x7F);
        // Checked after each 7-bit step, so value is below 2^32 before the next shift and the
        // 64-bit variable cannot overflow.
        if (value > 0xFFFFFFFFu) return false;
        if (body.data[i] & 0x80) continue;
        if (arcs.empty()) {
            // Undoes the packing of the first two arcs: 43 gives 1 and 3. Values from 80 up all
            // belong to first arc 2, whose second arc may exceed 39.
            const uint32_t first = value < 40 ? 0 : value < 80 ? 1 : 2;
            arcs.push_back(first);
            arcs.push_back(static_cast<uint32_t>(value - first * 40));
        } else {
            arcs.push_back(static_cast<uint32_t>(value));
        }
        value = 0;
    }
    // A set top bit on the last byte means the final arc was cut off.
    return arcs.size() >= 2 && arcs.size() <= 128 && body.size > 0 && !(body.data[body.size - 1] & 0x80);
}

std::string Dotted(const std::vector<uint32_t>& arcs) {
    std::string text;
    for (size_t i = 0; i < arcs.size(); ++i) text += (i ? "." : "") + std::to_string(arcs[i]);
    return text;
}

struct Request {
    std::string community;
    int32_t requestId = 0;
    std::vector<std::vector<uint32_t>> oids;
};

// Accepts only an SNMP v1 GetRequest. On false, request may be partly filled and must not be used.
bool Decode(const std::string& datagram, Request& request) {
    Cursor whole{reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size()};
    uint8_t tag = 0;
    Cursor message{nullptr, 0};
    // The outer sequence must fill the datagram exactly; trailing bytes make it invalid.
    if (!whole.next(tag, message) || tag != 0x30 || !whole.done()) return false;
    int32_t version = -1;
    Cursor community{nullptr, 0};
    // Version number 0 on the wire stands for SNMP v1.
    if (!message.integer(version) || version != 0 || !message.next(tag, community) || tag != 0x04) return false;
    request.community.assign(reinterpret_cast<const char*>(community.data), community.size);
    Cursor pdu{nullptr, 0};
    if (!message.next(tag, pdu) || tag != 0xA0 || !message.done()) return false;
    int32_t errorStatus = 0, errorIndex = 0;
    Cursor list{nullptr, 0};
    // The two error fields must be present as integers, but their values play no part in a
    // request.
    if (!pdu.integer(request.requestId) || !pdu.integer(errorStatus) || !pdu.integer(errorIndex) ||
        !pdu.next(tag, list) || tag != 0x30) {
        return false;
    }
    // An empty list is accepted and leads to an answer without bindings. Of each binding only the
    // name is read, not the value after it.
    while (!list.done()) {
        Cursor binding{nullptr, 0};
        Cursor name{nullptr, 0};
        if (!list.next(tag, binding) || tag != 0x30 || !binding.next(tag, name) || tag != 0x06) return false;
        std::vector<uint32_t> arcs;
        if (!Arcs(name, arcs)) return false;
        request.oids.push_back(std::move(arcs));
    }
    return true;
}

bool IsDecimal(const std::string& text) {
    // Eleven characters hold a sign and ten digits, and keep the later stoll and stoull calls
    // within 64 bits.
    if (text.empty() || text.size() > 11) return false;
    const size_t start = text[0] == '-' ? 1 : 0;
    if (start == text.size()) return false;
    return std::all_of(text.begin() + static_cast<long>(start), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string NumberOrText(const std::string& value) {
    if (IsDecimal(value)) {
        const long long number = std::stoll(value);
        // A decimal number outside 32 bits, such as 3000000000, goes out as text.
        if (number >= INT32_MIN && number <= INT32_MAX) return Integer(number);
    }
    return Tlv(0x04, value);
}

// The value of one object id, or nothing for an object the agent does not have.
std::optional<std::string> ValueOf(const std::string& oid, const SnmpAgentState& state, const std::string& model) {
    if (oid == kSnmpDeviceIdOid) {
        return Tlv(0x04, state.deviceId.empty() ? "MFG:Orvane Card Printer;MDL:" + model + ";CMD:KORV3;" : state.deviceId);
    }
    if (oid == kSnmpPrinterCountOid) {
        return state.printerCount.empty() ? Integer(static_cast<int64_t>(state.entries.size()))
                                          : NumberOrText(state.printerCount);
    }
    const std::string prefix = kSnmpPortTablePrefix;
    // The prefix ends in a dot, so it matches whole arcs only.
    if (oid.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    // "6.x.1" is the target port, "4.x.1" the service URI, of printer x.
    const std::string rest = oid.substr(prefix.size());
    const size_t firstDot = rest.find('.');
    const size_t lastDot = rest.rfind('.');
    // Two separate dots are required. "6.2.1" gives column "6" and printer "2", while "6.1" has a
    // single dot and names no object.
    if (firstDot == std::string::npos || lastDot == firstDot || rest.substr(lastDot) != ".1") return std::nullopt;
    const std::string column = rest.substr(0, firstDot);
    const std::string printer = rest.substr(firstDot + 1, lastDot - firstDot - 1);
    if (!IsDecimal(printer) || printer[0] == '-') return std::nullopt;
    const unsigned long long x = std::stoull(printer);
    // Printers count from 1, so x = 1 is entries[0].
    if (x < 1 || x > state.entries.size()) return std::nullopt;
    const SnmpPortEntry& entry = state.entries[x - 1];
    if (column == "6") return NumberOrText(entry.port);
    if (column == "4") return Tlv(0x04, entry.uri);
    return std::nullopt;
}

// Datagrams of junk: bytes that decode as nothing, a truncated message, and a well-formed
// answer to a request that was never sent.
std::string Junk(uint32_t n, int32_t requestId) {
    switch (n % 3) {
        case 0: return std::string("\x30\x84\xFF\xFF\xFF\xFF\x02\x01", 8);
        // The explicit length is needed because the text contains a zero byte. The header
        // announces 41 bytes, far more than follow.
        case 1: return std::string("\x30\x29\x02\x01\x00\x04\x06wintal\xA2", 12);
        default: {
            const std::string list = Tlv(0x30, Tlv(0x30, ObjectId({1, 3, 6, 1, 4, 1, 2699, 1, 2, 1, 2, 1, 1, 3, 1}) +
                                                             Tlv(0x04, "MFG:Orvane Card Printer;MDL:Tyxo3-J;")));
            // XOR with a nonzero number always changes the id, so this answer can never match the
            // pending request: id 1 becomes 0x5A5B.
            return Tlv(0x30, Integer(0) + Tlv(0x04, "wintal") +
                                 Tlv(0xA2, Integer(requestId ^ 0x5A5A) + Integer(0) + Integer(0) + list));
        }
    }
}

}  // namespace

// The thread must be joined before the members go, since it uses them and destroying a joinable
// std::thread ends the process.
SnmpAgent::~SnmpAgent() { stop(); }

bool SnmpAgent::start(const std::string& address, uint16_t port, std::string& error) {
    // A restart first leaves the old link and ends the old thread; only then may mStop be cleared
    // for the new one.
    stop();
    mStop.store(false);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    // AI_NUMERICHOST keeps the call from looking up host names.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
    addrinfo* found = nullptr;
    const std::string portText = std::to_string(port);
    if (!mWinsock.started() || ::getaddrinfo(address.c_str(), portText.c_str(), &hints, &found) != 0 || !found) {
        error = "not a numeric address: " + address;
        return false;
    }
    // An IPv4 agent listens on a dual-stack socket bound to the IPv4-mapped address: Wine
    // turns the bind of an IPv4 datagram socket to any address but 127.0.0.1 into a bind
    // to every address, and the agents of a link could then not answer from their own.
    sockaddr_storage bindTo{};
    int bindLength = static_cast<int>(found->ai_addrlen);
    std::memcpy(&bindTo, found->ai_addr, found->ai_addrlen);
    if (found->ai_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&bindTo);
        *v6 = sockaddr_in6{};
        v6->sin6_family = AF_INET6;
        v6->sin6_port = v4->sin_port;
        // Builds ::ffff:a.b.c.d: ten zero bytes, two FF bytes, then the four IPv4 bytes.
        v6->sin6_addr.s6_addr[10] = 0xFF;
        v6->sin6_addr.s6_addr[11] = 0xFF;
        std::memcpy(&v6->sin6_addr.s6_addr[12], &v4->sin_addr, 4);
        bindLength = sizeof(sockaddr_in6);
    }
    ::freeaddrinfo(found);
    UniqueSocket socket(::socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP));
    if (socket) {
        // Windows makes IPv6 sockets v6-only by default; this has to be off before the bind for a
        // mapped IPv4 address to work.
        const DWORD dualStack = 0;
        ::setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&dualStack),
                     sizeof dualStack);
    }
    const bool bound = socket && ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&bindTo), bindLength) == 0;
    // Read before the strings below are built, as later calls could change the last error.
    const int bindError = ::WSAGetLastError();
    if (!bound) {
        error = "cannot bind UDP " + address + ":" + portText + " (error " + std::to_string(bindError) + ")";
        return false;
    }
    sockaddr_storage local{};
    int size = sizeof local;
    ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &size);
    // Asked from the socket because port 0 lets the system choose, and the link must be keyed by
    // the real port.
    mPort = local.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    // A datagram reported by select can be gone by the time of recvfrom; a blocking socket would
    // then hang the thread and with it stop().
    u_long nonBlocking = 1;
    ::ioctlsocket(socket.get(), FIONBIO, &nonBlocking);
    mSocket = std::move(socket);
    mAddress = address;
    {
        std::lock_guard<std::mutex> guard(gLinksLock);
        // Joined after the bind and before the thread starts, so the agent finds itself in its
        // link from the first request on.
        gLinks[mPort].push_back(this);
    }
    mThread = std::thread([this] { run(); });
    return true;
}

// May be called repeatedly or before start(), but not from the agent's own thread, which it joins.
void SnmpAgent::stop() {
    {
        std::lock_guard<std::mutex> guard(gLinksLock);
        auto link = gLinks.find(mPort);
        if (link != gLinks.end()) {
            auto& members = link->second;
            // Leaving the link comes first, so no other agent can still relay here. If the first
            // member leaves, the next one takes over as the group address.
            members.erase(std::remove(members.begin(), members.end(), this), members.end());
            if (members.empty()) gLinks.erase(link);
        }
    }
    mStop.store(true);
    if (mThread.joinable()) mThread.join();
    // Only after the join, since the thread selects, receives and sends on this socket.
    mSocket.reset();
}

SnmpAgentState SnmpAgent::state() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mState;
}

void SnmpAgent::setState(const SnmpAgentState& state) {
    std::lock_guard<std::mutex> guard(mLock);
    mState = state;
    ++mStateGeneration;
}

void SnmpAgent::setFaults(const SnmpFaults& faults) {
    std::lock_guard<std::mutex> guard(mLock);
    mState.faults = faults;
    ++mStateGeneration;
}

void SnmpAgent::setModel(const std::string& model) {
    std::lock_guard<std::mutex> guard(mLock);
    mModel = model;
}

void SnmpAgent::enqueue(const Pending& request) {
    // Also called from the thread of the link's first agent, hence the lock.
    std::lock_guard<std::mutex> guard(mLock);
    mInbox.push_back(request);
}

void SnmpAgent::relay(const Pending& request) {
    std::lock_guard<std::mutex> guard(gLinksLock);
    auto link = gLinks.find(mPort);
    // Only the first agent spreads a request. The others keep what reaches their own address to
    // themselves.
    const bool leader = link != gLinks.end() && !link->second.empty() && link->second.front() == this;
    if (!leader) {
        enqueue(request);
        return;
    }
    // Includes this agent. gLinksLock is held throughout, so no member can finish stop() and
    // vanish during the loop.
    for (SnmpAgent* member : link->second) member->enqueue(request);
}

void SnmpAgent::run() {
    char buffer[65536];
    while (!mStop.load()) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(mSocket.get(), &readable);
        // 10 ms. Relayed requests arrive in the inbox and do not wake select, so this bounds their
        // wait as well as the reaction to mStop.
        timeval wait{0, 10000};
        if (::select(0, &readable, nullptr, nullptr, &wait) > 0) {
            sockaddr_storage sender{};
            int senderLength = sizeof sender;
            const int got = ::recvfrom(mSocket.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender),
                                       &senderLength);
            // Failed receives are ignored and the loop goes on. An empty datagram passes and is
            // dropped by Decode.
            if (got >= 0) {
                relay({std::string(buffer, static_cast<size_t>(got)),
                       std::string(reinterpret_cast<const char*>(&sender), static_cast<size_t>(senderLength))});
            }
        }
        for (;;) {
            Pending next;
            {
                // Held only to take one request: answer() locks mLock itself and may pause for a
                // long time.
                std::lock_guard<std::mutex> guard(mLock);
                if (mInbox.empty()) break;
                next = std::move(mInbox.front());
                mInbox.pop_front();
            }
            answer(next);
        }
    }
}

void SnmpAgent::answer(const Pending& pending) {
    Request request;
    if (!Decode(pending.datagram, request)) return;
    SnmpAgentState state;
    std::string model;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> guard(mLock);
        state = mState;
        model = mModel;
        generation = mStateGeneration;
    }
    const auto replaced = [&] {
        std::lock_guard<std::mutex> guard(mLock);
        return mStateGeneration != generation;
    };
    // Another community gets no answer at all, as a real agent does.
    if (request.community != state.community) return;
    mRequests.fetch_add(1);

    const SnmpFaults& faults = state.faults;
    const bool faulty = faults.onlyFor.empty() ||
                        (!request.oids.empty() && Dotted(request.oids.front()).rfind(faults.onlyFor, 0) == 0);
    const SnmpFaults none;
    const SnmpFaults& applied = faulty ? faults : none;

    const auto* to = reinterpret_cast<const sockaddr*>(pending.sender.data());
    const int toLength = static_cast<int>(pending.sender.size());
    auto send = [&](const std::string& bytes) {
        ::sendto(mSocket.get(), bytes.data(), static_cast<int>(bytes.size()), 0, to, toLength);
    };
    for (uint32_t n = 0; n < applied.junkBefore && !mStop.load(); ++n) send(Junk(n, request.requestId));
    if (applied.noAnswer) return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(applied.delayMs);
    while (std::chrono::steady_clock::now() < end && !mStop.load()) {
        if (replaced()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    int32_t errorStatus = applied.errorStatus;
    int32_t errorIndex = errorStatus ? 1 : 0;
    std::string list;
    size_t count = request.oids.size();
    if (applied.missingBinding && count > 0) --count;
    for (size_t i = 0; i < count; ++i) {
        std::optional<std::string> value = ValueOf(Dotted(request.oids[i]), state, model);
        if (!value) {
            if (errorStatus == 0) {
                errorStatus = 2;  // noSuchName
                errorIndex = static_cast<int32_t>(i + 1);
            }
            value = std::string("\x05\x00", 2);
        }
        list += Tlv(0x30, ObjectId(request.oids[i]) + *value);
    }
    const int32_t id = applied.wrongRequestId ? request.requestId + 1 : request.requestId;
    const uint8_t type = applied.wrongPduType ? 0xA0 : 0xA2;
    const std::string reply = Tlv(0x30, Integer(0) + Tlv(0x04, request.community) +
                                            Tlv(type, Integer(id) + Integer(errorStatus) + Integer(errorIndex) +
                                                          Tlv(0x30, list)));
    send(reply);
    for (uint32_t n = 0; n < applied.repeats && !mStop.load(); ++n) send(reply);
}

}  // namespace tyxo::sim
