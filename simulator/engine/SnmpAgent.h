// The SNMP v1 agent of one simulated printer's network module: answers GETs of the IEEE
// 1284 device id, the printer count and the port table, with the configured community
// only. It shares no code with the SDK's SNMP layer, so tests do not check the code
// against itself. Loopback has no multicast: the agents on one port form a link, and a
// GET sent to the first agent's address is answered by every agent of the link from its
// own address, as the agents of a real link answer the group.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/WinsockSession.h"
#include "core/UniqueHandle.h"

namespace tyxo::sim {

inline constexpr char kSnmpDeviceIdOid[] = "1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1";
inline constexpr char kSnmpPrinterCountOid[] = "1.3.6.1.4.1.2699.1.2.1.1.2.0";
inline constexpr char kSnmpPortTablePrefix[] = "1.3.6.1.4.1.2699.1.2.1.3.1.1.";

// One printer entry of the port table.
struct SnmpPortEntry {
    std::string port;  // sent as an INTEGER when it is a decimal number, else as text
    std::string uri;
};

// Ways in which the agent misbehaves, each switched by a test.
struct SnmpFaults {
    std::string onlyFor;          // object-id prefix of the requests the faults apply to (empty: all)
    bool noAnswer = false;        // the request is taken and nothing is sent
    uint32_t delayMs = 0;         // pause before the answer
    bool wrongRequestId = false;  // the answer carries another request id
    bool wrongPduType = false;    // the answer is sent as a GetRequest
    int errorStatus = 0;          // the answer reports this error status
    bool missingBinding = false;  // the answer leaves out its last binding
    uint32_t junkBefore = 0;      // junk datagrams sent before the answer (or in its place)
    uint32_t repeats = 0;         // the answer is sent this many times more
};

struct SnmpAgentState {
    std::string community = "wintal";
    // Empty: "MFG:Orvane Card Printer;MDL:" + the printer's model + ";CMD:KORV3;".
    std::string deviceId;
    // Empty: the number of entries as an INTEGER; otherwise sent as it is (a decimal number
    // as an INTEGER, anything else as text).
    std::string printerCount;
    std::vector<SnmpPortEntry> entries;
    SnmpFaults faults;
};

class SnmpAgent {
public:
    SnmpAgent() = default;
    SnmpAgent(const SnmpAgent&) = delete;
    SnmpAgent& operator=(const SnmpAgent&) = delete;
    ~SnmpAgent();

    // Binds address:port (0: a free port) and starts answering.
    bool start(const std::string& address, uint16_t port, std::string& error);
    void stop();
    uint16_t port() const { return mPort; }
    const std::string& address() const { return mAddress; }

    SnmpAgentState state() const;
    void setState(const SnmpAgentState& state);
    void setFaults(const SnmpFaults& faults);
    // Model text used for a device id left empty.
    void setModel(const std::string& model);
    // Requests taken (including those of the link relayed to this agent).
    uint32_t requests() const { return mRequests.load(); }

private:
    struct Pending {
        std::string datagram;
        std::string sender;  // raw sockaddr bytes
    };

    void run();
    void relay(const Pending& request);
    void enqueue(const Pending& request);
    void answer(const Pending& request);

    WinsockSession mWinsock;
    UniqueSocket mSocket;
    std::string mAddress;
    uint16_t mPort = 0;
    std::atomic<bool> mStop{false};
    std::atomic<uint32_t> mRequests{0};
    std::thread mThread;
    mutable std::mutex mLock;
    SnmpAgentState mState;
    // Counts the replacements of the state: a delayed answer whose state was replaced
    // meanwhile is dropped, so that a late answer of one test never holds up the next.
    uint64_t mStateGeneration = 0;
    std::string mModel = "Tyxo3-32";
    std::deque<Pending> mInbox;
};

}  // namespace tyxo::sim
