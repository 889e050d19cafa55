// The SNMP session against the simulator's agents on loopback: three agents on one port
// form a link, and a GET to the first agent's address is answered by all three.
#include "snmp/Snmp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "simulator/engine/SnmpAgent.h"

namespace tyxo::snmp {
namespace {

using Clock = std::chrono::steady_clock;

const char kDeviceIdOid[] = "1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1";

class SnmpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        uint16_t port = 0;
        // The first agent starts with port 0, and the port it then reports is handed to the next
        // ones, so all three share a number that need not be fixed in advance. The order matters:
        // no later agent can start before the first has its port.
        for (int i = 1; i <= 3; ++i) {
            auto agent = std::make_unique<sim::SnmpAgent>();
            std::string error;
            ASSERT_TRUE(agent->start("127.0.0." + std::to_string(i), port, error)) << error;
            port = agent->port();
            agents.push_back(std::move(agent));
        }
    }
    // The agents are destroyed here and not with the static objects at process exit.
    static void TearDownTestSuite() { agents.clear(); }
    void SetUp() override {
        // The model carries the agent's number, Tyxo3-1 to Tyxo3-3, so the device id in an answer
        // tells which agent sent it.
        for (size_t i = 0; i < agents.size(); ++i) {
            sim::SnmpAgentState state;
            state.entries.push_back({"9100", "socket://printer"});
            agents[i]->setState(state);
            agents[i]->setModel("Tyxo3-" + std::to_string(i + 1));
        }
    }

    static UdpAddress Agent(int i) {
        UdpAddress address("127.0.0." + std::to_string(i));
        address.setPort(agents[0]->port());
        return address;
    }
    static CTarget Target(int i, const std::string& community = "wintal") {
        CTarget target(Agent(i), OctetStr(community));
        target.setTimeoutMs(300);
        target.setRetries(1);
        return target;
    }
    static Pdu DeviceIdGet() {
        Pdu pdu;
        pdu.bindings.emplace_back(Oid(kDeviceIdOid));
        return pdu;
    }
    struct Discovery {
        int status = 0;
        std::vector<std::string> senders;
        std::vector<Pdu> replies;
    };
    static Discovery Discover(float timeout = 0.3f, int maxReplies = 20, int version = kVersion1,
                              const std::string& community = "wintal",
                              const std::function<bool(const UdpAddress&)>& listed = {}) {
        Discovery result;
        int status = StatusGeneralError;
        Snmp session(status, UdpAddress("127.0.0.1"));
        EXPECT_EQ(status, StatusSuccess) << StatusText(status);
        Pdu request = DeviceIdGet();
        result.replies.resize(20);
        std::vector<UdpAddress> responders;
        result.status = session.broadcast_discovery(request, result.replies.data(), maxReplies, responders, timeout,
                                                    Agent(1), version, OctetStr(community), listed);
        for (const UdpAddress& responder : responders) result.senders.push_back(responder.addressText());
        result.replies.resize(responders.size());
        return result;
    }

    // Shared by all tests of the suite, so whatever a test changes in an agent stays until it is
    // set again.
    static inline std::vector<std::unique_ptr<sim::SnmpAgent>> agents;
};

TEST_F(SnmpTest, GetTakesOnlyTheAnswerOfTheAddressAsked) {
    int status = StatusGeneralError;
    Snmp session(status, UdpAddress::any(AF_INET));
    ASSERT_EQ(status, StatusSuccess) << StatusText(status);
    // Asking two agents in turn on the same session shows that the answer follows the address
    // asked. The Pdu is both request and result, so each round needs a new one.
    for (int i : {1, 2}) {
        Pdu pdu = DeviceIdGet();
        // Asking the first agent, the link answers from every address; only its own counts.
        ASSERT_EQ(session.get(pdu, Target(i)), StatusSuccess) << StatusText(session.get(pdu, Target(i)));
        ASSERT_EQ(pdu.bindings.size(), 1u);
        EXPECT_EQ(pdu.type, TagGetResponse);
        EXPECT_EQ(pdu.bindings[0].printableValue(),
                  "MFG:Orvane Card Printer;MDL:Tyxo3-" + std::to_string(i) + ";CMD:KORV3;");
    }
}

TEST_F(SnmpTest, GetOfSeveralObjectsAnswersEachInOrder) {
    int status = StatusGeneralError;
    Snmp session(status, UdpAddress::any(AF_INET));
    Pdu pdu;
    // The value set second in SetUp is not what is asked first by accident of order: the port
    // object comes before the URI object here, and the answers must come back that way. The port
    // is stored as text but answered as an integer.
    pdu.bindings.emplace_back(Oid("1.3.6.1.4.1.2699.1.2.1.3.1.1.6.1.1"));
    pdu.bindings.emplace_back(Oid("1.3.6.1.4.1.2699.1.2.1.3.1.1.4.1.1"));
    ASSERT_EQ(session.get(pdu, Target(2)), StatusSuccess);
    ASSERT_EQ(pdu.bindings.size(), 2u);
    EXPECT_EQ(pdu.bindings[0].syntax(), TagInteger);
    EXPECT_EQ(pdu.bindings[0].printableValue(), "9100");
    EXPECT_EQ(pdu.bindings[1].printableValue(), "socket://printer");
}

TEST_F(SnmpTest, GetFailsOnAnswersThatDoNotMatch) {
    struct Case {
        const char* what;
        sim::SnmpFaults faults;
        std::string community;
        int status;
    };
    sim::SnmpFaults wrongId;
    wrongId.wrongRequestId = true;
    sim::SnmpFaults wrongType;
    wrongType.wrongPduType = true;
    sim::SnmpFaults agentError;
    // This is the one case where get ends on an answer instead of waiting: an error status from
    // the agent is passed on as StatusAgentError, whereas the other mismatches are ignored until
    // the time runs out.
    agentError.errorStatus = 5;
    sim::SnmpFaults junkOnly;
    junkOnly.noAnswer = true;
    junkOnly.junkBefore = 30;
    sim::SnmpFaults late;
    // 1500 ms is well past the two waits of 300 ms, so the answer comes after get has given up.
    late.delayMs = 1500;
    const Case cases[] = {
        {"wrong request id", wrongId, "wintal", StatusTimeout},
        {"GetRequest in place of GetResponse", wrongType, "wintal", StatusTimeout},
        {"error status", agentError, "wintal", StatusAgentError},
        {"junk and no answer", junkOnly, "wintal", StatusTimeout},
        {"answer after both tries", late, "wintal", StatusTimeout},
        {"another community", sim::SnmpFaults{}, "public", StatusTimeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // agents[1] is the agent that Target(2) asks. From here to the reset the loop uses only
        // EXPECT, because an ASSERT would return early and leave the faults in place.
        agents[1]->setFaults(c.faults);
        int status = StatusGeneralError;
        Snmp session(status, UdpAddress::any(AF_INET));
        Pdu pdu = DeviceIdGet();
        const auto start = Clock::now();
        const int result = session.get(pdu, Target(2, c.community));
        EXPECT_EQ(result, c.status) << StatusText(result);
        // Two tries of 300 ms, whatever arrives meanwhile.
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
        agents[1]->setFaults({});
    }
}

TEST_F(SnmpTest, DiscoveryCollectsEachAgentOfTheLinkOnce) {
    const Discovery found = Discover();
    ASSERT_EQ(found.status, StatusSuccess) << StatusText(found.status);
    std::vector<std::string> senders = found.senders;
    // Answers may arrive in any order, so the addresses are sorted first. Comparing the whole list
    // then also catches a sender listed twice.
    std::sort(senders.begin(), senders.end());
    EXPECT_EQ(senders, (std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3"}));
    for (const Pdu& reply : found.replies) {
        EXPECT_EQ(reply.type, TagGetResponse);
        EXPECT_EQ(reply.bindings.at(0).oid().text(), kDeviceIdOid);
    }
}

TEST_F(SnmpTest, DiscoveryDropsEveryAnswerThatDoesNotMatchTheRequest) {
    struct Case {
        const char* what;
        sim::SnmpFaults faults;
    };
    sim::SnmpFaults wrongId;
    wrongId.wrongRequestId = true;
    sim::SnmpFaults wrongType;
    wrongType.wrongPduType = true;
    sim::SnmpFaults agentError;
    // A discovery drops an answer with an error status, where get reports it; one faulty agent
    // must not spoil the result for the others.
    agentError.errorStatus = 2;
    sim::SnmpFaults missing;
    missing.missingBinding = true;
    sim::SnmpFaults junk;
    junk.noAnswer = true;
    junk.junkBefore = 40;
    const Case cases[] = {
        {"wrong request id", wrongId}, {"GetRequest", wrongType}, {"error status", agentError},
        {"no binding", missing},       {"junk only", junk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the third agent misbehaves, so the other two must still be found and the status
        // must stay a success.
        agents[2]->setFaults(c.faults);
        const Discovery found = Discover();
        EXPECT_EQ(found.status, StatusSuccess);
        std::vector<std::string> senders = found.senders;
        std::sort(senders.begin(), senders.end());
        EXPECT_EQ(senders, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
        agents[2]->setFaults({});
    }
}

TEST_F(SnmpTest, DroppedDatagramsDoNotRestartTheWait) {
    // Every agent sends a steady stream of junk and no answer; the wait still ends once
    // the time-out has passed since the send.
    for (auto& agent : agents) {
        sim::SnmpFaults junk;
        junk.noAnswer = true;
        junk.junkBefore = 200;
        agent->setFaults(junk);
    }
    const auto start = Clock::now();
    const Discovery found = Discover(0.5f);
    // Finding nobody is a success for a discovery, unlike a get, which ends in StatusTimeout.
    EXPECT_EQ(found.status, StatusSuccess);
    EXPECT_TRUE(found.senders.empty());
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));
    for (auto& agent : agents) agent->setFaults({});
}

TEST_F(SnmpTest, LateAnswerAfterTheTimeOutIsNotCollected) {
    sim::SnmpFaults late;
    // 800 ms against a wait of 300 ms: the second agent does answer, but only after the collection
    // has closed.
    late.delayMs = 800;
    agents[1]->setFaults(late);
    const Discovery found = Discover(0.3f);
    std::vector<std::string> senders = found.senders;
    std::sort(senders.begin(), senders.end());
    EXPECT_EQ(senders, (std::vector<std::string>{"127.0.0.1", "127.0.0.3"}));
    agents[1]->setFaults({});
}

TEST_F(SnmpTest, DiscoveryStopsAtItsMaximumOfReplies) {
    const Discovery found = Discover(0.3f, 2);
    // Three agents would answer, but which two come first is open, so only the number is checked.
    EXPECT_EQ(found.senders.size(), 2u);
}

// Neither a sender's repeated answer nor one from a sender listed already takes one of the
// places, which are left to the agents not heard yet.
TEST_F(SnmpTest, DiscoveryTakesOnlyEachNewSendersFirstAnswer) {
    sim::SnmpFaults repeating;
    repeating.repeats = 30;
    agents[0]->setFaults(repeating);
    Discovery found = Discover(0.3f, 3);
    std::sort(found.senders.begin(), found.senders.end());
    EXPECT_EQ(found.senders, (std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3"}));

    const auto firstListed = [](const UdpAddress& sender) { return sender.addressText() == "127.0.0.1"; };
    found = Discover(0.3f, 2, kVersion1, "wintal", firstListed);
    std::sort(found.senders.begin(), found.senders.end());
    EXPECT_EQ(found.senders, (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
    agents[0]->setFaults({});
}

TEST_F(SnmpTest, DiscoveryWithAnotherCommunityOrVersionCollectsNothing) {
    // With another community the request goes out and nobody is collected; with version 3 the
    // session itself reports the version as unsupported.
    EXPECT_TRUE(Discover(0.3f, 20, kVersion1, "public").senders.empty());
    const Discovery v3 = Discover(0.3f, 20, kVersion3);
    EXPECT_EQ(v3.status, StatusUnsupportedVersion) << StatusText(v3.status);
    EXPECT_TRUE(v3.senders.empty());
}

TEST(SnmpWaitTest, TimeOutIsWholeSecondsAndItsFirstThreeDecimals) {
    struct Case {
        float seconds;
        long long milliseconds;
    };
    // The fractions used are exact in binary, so no rounding enters the expected numbers: 0.25 s
    // is 250 ms. A negative time gives 0 and not a negative wait.
    const Case cases[] = {{0.0f, 0}, {0.25f, 250}, {1.5f, 1500}, {2.0f, 2000}, {-1.0f, 0}, {10.0f, 10000}};
    for (const Case& c : cases) EXPECT_EQ(Snmp::WaitOf(c.seconds).count(), c.milliseconds) << c.seconds;
}

TEST(SnmpStatusTest, EveryStatusHasItsText) {
    EXPECT_STREQ(StatusText(StatusSuccess), "Success");
    EXPECT_STREQ(StatusText(StatusTransportFailure), "Transport failure");
    EXPECT_STREQ(StatusText(StatusTimeout), "No response from the agent within the time-out");
    // A code without an entry still yields a text, so callers can stream the result without
    // checking for null.
    EXPECT_STREQ(StatusText(12345), "Unknown SNMP status");
}

}  // namespace
}  // namespace tyxo::snmp
