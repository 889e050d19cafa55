// An SNMP v1 session: one UDP socket of its family, a synchronous GET to one agent, and
// the discovery GET sent to a multicast group whose answers come from many agents.
// The layer keeps no process-wide state: everything lives in the session.
#pragma once

#include <winsock2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/WinsockSession.h"
#include "core/UniqueHandle.h"
#include "snmp/SnmpStatus.h"
#include "snmp/SnmpTypes.h"
#include "snmp/UdpAddress.h"

namespace tyxo::snmp {

// Where and how a GET goes: the agent's address, the community, the time-out of one try
// and the number of tries after the first.
class CTarget {
public:
    static constexpr uint32_t kDefaultTimeoutMs = 1000;
    static constexpr uint32_t kDefaultRetries = 1;

    CTarget() = default;
    CTarget(const UdpAddress& address, const OctetStr& community) : mAddress(address), mCommunity(community) {}

    bool valid() const { return mAddress.valid() && mAddress.port() != 0; }
    const UdpAddress& address() const { return mAddress; }
    const OctetStr& community() const { return mCommunity; }
    uint32_t timeoutMs() const { return mTimeoutMs; }
    uint32_t retries() const { return mRetries; }
    void setTimeoutMs(uint32_t milliseconds) { mTimeoutMs = milliseconds; }
    void setRetries(uint32_t retries) { mRetries = retries; }

private:
    UdpAddress mAddress;
    OctetStr mCommunity;
    uint32_t mTimeoutMs = kDefaultTimeoutMs;
    uint32_t mRetries = kDefaultRetries;
};

class Snmp {
public:
    // Largest datagram received; anything an agent sends fits.
    static constexpr size_t kMaxDatagram = 65535;

    // Opens the session's socket of local's family, bound to local (port 0: any port).
    // multicastInterface is the interface index that IPv6 multicast leaves through (0:
    // the system's choice); an IPv4 session sends multicast from its bound address.
    // Multicast leaves with a TTL (hop limit) of 1. status receives the outcome.
    Snmp(int& status, const UdpAddress& local, uint32_t multicastInterface = 0);
    Snmp(const Snmp&) = delete;
    Snmp& operator=(const Snmp&) = delete;

    // One GET of the PDU's bindings. On success pdu holds the answer. An answer counts
    // only when it comes from the target's address and port and is a GetResponse with the
    // request's id; an answer with an error status returns StatusAgentError (pdu then
    // holds it). Each try waits its time-out from the send, whatever else arrives.
    int get(Pdu& pdu, const CTarget& target);

    // Sends the GET of request (it gets the session's next request id) to target and
    // collects up to maxReplies answers into replies, their senders into responders.
    // An answer counts only when it is a v1 GetResponse with this request id, error status
    // 0 and the asked object id in its first binding; anything else is dropped. Of each
    // sender only the first answer is taken, and none from a sender that alreadyListed
    // names: neither takes a place among the maxReplies, so that a link of more agents is
    // reached over several discoveries. The wait is timeoutSeconds from the send and from
    // each sender's first answer, never from a dropped datagram or a sender's repeat. Only
    // version 1 is built; another gives StatusUnsupportedVersion.
    int broadcast_discovery(Pdu& request, Pdu* replies, int maxReplies, std::vector<UdpAddress>& responders,
                            float timeoutSeconds, const UdpAddress& target, int version, const OctetStr& community,
                            const std::function<bool(const UdpAddress&)>& alreadyListed = {});

    int family() const { return mFamily; }

    // The wait of timeoutSeconds: whole seconds plus the milliseconds of its first three
    // decimals; a negative or unreadable value waits not at all, a huge one is capped.
    static std::chrono::milliseconds WaitOf(float timeoutSeconds);

private:
    enum class Received { Datagram, Quiet, Failed };

    int32_t nextRequestId();
    bool routeTo(const UdpAddress& target, UdpAddress& route) const;
    int sendTo(const std::string& message, const UdpAddress& target);
    Received receiveUntil(std::chrono::steady_clock::time_point deadline, std::string& bytes, UdpAddress& from);

    WinsockSession mWinsock;
    UniqueSocket mSocket;
    int mFamily = AF_INET;
    std::mutex mLock;
    int32_t mRequestId = 0;
};

}  // namespace tyxo::snmp
