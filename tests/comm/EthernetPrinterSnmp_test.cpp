// Network discovery against the simulator's SNMP agents on loopback, through the test seam:
// printer i on 127.0.0.i, its data port 9100, its agent on the link's one port. Loopback
// has no multicast, so the group address of the seam is the first printer's address.
// ctest: RESOURCE_LOCK datafolder;port80;sdksettings;snmpmutex
#include "comm/EthernetPrinter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/CommandStatus.h"
#include "comm/TyxoBase.h"
#include "comm/TyxoEthernetStream.h"
#include "core/ConfigurationVariables.h"
#include "core/Error.h"
#include "printer/Helpers.h"
#include "printer/HelpersWiring.h"
#include "core/Mutex.h"
#include "core/MutexNames.h"
#include "core/SdkSettings.h"
#include "core/UniqueHandle.h"
#include "printer/T3Prn.h"
#include "printer/XMLBuilder.h"
#include "simulator/engine/PrinterSimulator.h"
#include "simulator/engine/SnmpAgent.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DataFolder.h"

namespace tyxo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPrinters = 4;  // 1, 2 and 4 of the family, 3 of another model; 4 has two entries
// The object that discovery asks for. Faults limited to it disturb only the discovery answer and
// leave the later queries of the port table working.
const char kDeviceIdOid[] = "1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1";
// The tests append column, entry and a last index: "4.1.1" is the URI of the first entry, "6.1.1"
// its port, and "6.2.1" the port of the second entry.
const char kPortTable[] = "1.3.6.1.4.1.2699.1.2.1.3.1.1.";

// A record with its texts as strings, so that whole listings can be compared with == and printed
// when they differ.
struct Listed {
    std::string address;
    std::string port;
    std::string uri;
    bool operator==(const Listed&) const = default;
};

// GoogleTest prints through this when a comparison fails; the quotes make an empty port or URI
// visible.
std::ostream& operator<<(std::ostream& out, const Listed& entry) {
    return out << "{" << entry.address << ", \"" << entry.port << "\", \"" << entry.uri << "\"}";
}

// Records in address and port order, for listings whose answers race each other.
std::vector<Listed> Sorted(std::vector<Listed> records) {
    // Addresses compare as text, which matches their number here because the last part is a single
    // digit.
    std::sort(records.begin(), records.end(), [](const Listed& a, const Listed& b) {
        return a.address != b.address ? a.address < b.address : a.port < b.port;
    });
    return records;
}

std::string Address(int i) { return "127.0.0." + std::to_string(i); }
std::string Uri(int i) { return "socket://" + Address(i) + ":9100"; }
Listed Entry(int i) { return {Address(i), "9100", Uri(i)}; }

// Sets or removes the SNMPCommunity value; on Windows this needs an administrator.
void StoreCommunity(const char* value) {
    HKEY raw = nullptr;
    // Opens the 64-bit view of the registry whatever the width of the test program. ASSERT macros
    // return from the function without a value, so this function has to return void.
    ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, SdkSettings::kKeyPath, 0, nullptr, 0,
                                KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &raw, nullptr),
              ERROR_SUCCESS);
    UniqueKey key(raw);
    // The result of the deletion is ignored, since the value is usually not there to begin with.
    if (value == nullptr) {
        ::RegDeleteValueA(key.get(), SdkSettings::kSnmpCommunity.valueName);
        return;
    }
    // The length of a REG_SZ value includes the terminating NUL, hence the + 1.
    ASSERT_EQ(::RegSetValueExA(key.get(), SdkSettings::kSnmpCommunity.valueName, 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(value), static_cast<DWORD>(strlen(value) + 1)),
              ERROR_SUCCESS);
}

class EthernetPrinterSnmpTest : public test::DataFolderTest {
protected:
    static void SetUpTestSuite() {
        // Port 0 lets the first agent choose a port. Each started simulator then hands its port to
        // the next one, so that all agents share a single port on different addresses, as one
        // discovery request expects.
        uint16_t snmpPort = 0;
        for (int i = 1; i <= kPrinters; ++i) {
            sim::SimulatorOptions options;
            options.address = Address(i);
            options.dataPort = 9100;
            options.httpPort = 80;
            options.index = static_cast<uint32_t>(i);
            options.serveSnmp = true;
            options.snmpPort = snmpPort;
            auto simulator = std::make_unique<sim::PrinterSimulator>(options);
            std::string error;
            ASSERT_TRUE(simulator->start(&error)) << error;
            snmpPort = simulator->snmpPort();
            simulators.push_back(std::move(simulator));
        }
        // The second port entry of printer 4 is a data port of its own.
        sim::SimulatorOptions second;
        // Same address and index as printer 4, so it answers as the same printer. It serves no web
        // pages because port 80 of that address is already taken by the first simulator.
        second.address = Address(4);
        second.dataPort = 9101;
        second.serveWeb = false;
        second.index = 4;
        secondPort = std::make_unique<sim::PrinterSimulator>(second);
        std::string error;
        ASSERT_TRUE(secondPort->start(&error)) << error;
    }
    static void TearDownTestSuite() {
        secondPort.reset();
        simulators.clear();
    }

    void SetUp() override {
        DataFolderTest::SetUp();
        // Removes a value that an aborted run may have left, which would make the agents with the
        // default community look silent.
        StoreCommunity(nullptr);
        for (int i = 1; i <= kPrinters; ++i) {
            sim::PrinterSimulator& simulator = *simulators[i - 1];
            simulator.reset();
            // A connection left from the test before could still be closing, so wait up to 2 s
            // until the data port has none.
            ASSERT_TRUE(simulator.printer().waitForOpenConnections(sim::Channel::Data, 0, 2000));
            // Starts from the default state in each test, which undoes the entries, communities
            // and faults set by the one before.
            sim::SnmpAgentState state = simulator.defaultSnmpState();
            // The maker is right, but neither model nor command language belongs to the family, so
            // this printer answers and must still not be listed.
            if (i == 3) state.deviceId = "MFG:Orvane Card Printer;MDL:Zeta9;CMD:ZPL;";
            if (i == 4) state.entries.push_back({"9101", "lpd://127.0.0.4/second"});
            // Answers to the group arrive in printer order, so that "after the second
            // printer" names the same printer in every run.
            state.faults.onlyFor = kDeviceIdOid;
            // Gives 0, 40, 80 and 120 ms for printers 1 to 4, all well inside the 0.3 s that a
            // pass waits.
            state.faults.delayMs = 40u * static_cast<uint32_t>(i - 1);
            simulator.snmp().setState(state);
        }
        configure(device);
    }
    void TearDown() override {
        StoreCommunity(nullptr);
        DataFolderTest::TearDown();
    }

    static sim::SnmpAgent& agent(int i) { return simulators[i - 1]->snmp(); }
    static void addFaults(int i, const sim::SnmpFaults& faults) {
        // The new faults replace the whole set, including the delay from SetUp that keeps the
        // answers in order. Printers may then answer in another order, which is what Sorted is
        // for.
        sim::SnmpAgentState state = agent(i).state();
        state.faults = faults;
        agent(i).setState(state);
    }
    static SnmpDiscoverySeam Seam() {
        SnmpDiscoverySeam seam;
        seam.ipv4Adapters = {{"127.0.0.1", 1}};
        seam.ipv4Target = "127.0.0.1";
        // The port was chosen at run time, so it is read from the first simulator and not written
        // down here.
        seam.snmpPort = simulators[0]->snmpPort();
        return seam;
    }
    static void configure(EthernetPrinter& target, uint32_t retries = 1) {
        target.setDiscoverySeam(Seam());
        // The three values are the number of passes, the seconds to wait for answers and the most
        // devices to list.
        target.setBroadcastValues(retries, 0.3f, 256);
    }

    struct Listing {
        bool result = false;
        std::vector<Listed> records;
    };
    static Listing List(EthernetPrinter& target, uint32_t capacity = 256) {
        // At least one record, so that a capacity of 0 still passes a usable pointer.
        std::vector<EthernetPrinterRecord> records(std::max(capacity, 1u));
        // An improbable start value: if the call never wrote the count, the check against the
        // capacity would catch it.
        uint32_t count = 12345;
        Listing listing;
        listing.result = target.enumPrinters(capacity, count, records.data());
        EXPECT_LE(count, capacity);
        // Bounded by the capacity as well, so a count that is too large fails the check above
        // without reading past the records.
        for (uint32_t i = 0; i < count && i < capacity; ++i) {
            const EthernetPrinterRecord& record = records[i];
            listing.records.push_back({record.address, record.port, record.uri});
        }
        return listing;
    }
    // Printer 3 is missing, being of another model, and printer 4 appears once for each port
    // entry. The order is that of the delayed answers.
    static std::vector<Listed> Family() { return {Entry(1), Entry(2), Entry(4), {Address(4), "9101", "lpd://127.0.0.4/second"}}; }

    // Shared by all tests of a suite because starting the simulators means binding ports.
    // T3PrnDiscoveryTest inherits these statics and runs the suite set-up again, and since the
    // teardown empties the vector, simulators[i - 1] is printer i there too.
    static inline std::vector<std::unique_ptr<sim::PrinterSimulator>> simulators;
    static inline std::unique_ptr<sim::PrinterSimulator> secondPort;
    EthernetPrinter device;
};

TEST_F(EthernetPrinterSnmpTest, ListsThePrintersOfTheFamilyWithEachPortEntry) {
    const Listing listing = List(device);
    EXPECT_TRUE(listing.result);
    EXPECT_EQ(listing.records, Family());
}

TEST_F(EthernetPrinterSnmpTest, APrinterAnsweringInEveryPassIsListedOnce) {
    // With three passes each printer answers three times, yet the expected list is the same as for
    // one.
    configure(device, 3);
    const Listing listing = List(device);
    EXPECT_EQ(listing.records, Family());
    EXPECT_GE(agent(1).requests(), 3u) << "every pass asks again";
}

TEST_F(EthernetPrinterSnmpTest, WantedAddressStopsRightAfterThatPrintersRecords) {
    // Printer 2 answers 40 ms after printer 1 and 80 ms before printer 4. Printer 1 is therefore
    // already recorded when the listing stops, and printer 4 is not.
    device.setWantedAddress(Address(2));
    EXPECT_EQ(List(device).records, (std::vector<Listed>{Entry(1), Entry(2)}));
    device.setWantedAddress(Address(4));
    EXPECT_EQ(List(device).records, Family()) << "the wanted printer's every entry is recorded";
}

TEST_F(EthernetPrinterSnmpTest, MaxDevicesStopsTheListing) {
    // The limit comes from the third value alone: List still offers room for 256 records.
    device.setBroadcastValues(1, 0.3f, 1);
    EXPECT_EQ(List(device).records, (std::vector<Listed>{Entry(1)}));
    device.setBroadcastValues(1, 0.3f, 2);
    EXPECT_EQ(List(device).records, (std::vector<Listed>{Entry(1), Entry(2)}));
}

TEST_F(EthernetPrinterSnmpTest, NoPassesSendNothingAndListNothing) {
    // The agent's own request count proves that nothing was sent; an empty list alone would not.
    const uint32_t before = agent(1).requests();
    device.setBroadcastValues(0, 0.3f, 256);
    const Listing listing = List(device);
    // False here and true in the next test, though both lists are empty: the result tells whether
    // anything answered, not whether a printer was accepted.
    EXPECT_FALSE(listing.result);
    EXPECT_TRUE(listing.records.empty());
    EXPECT_EQ(agent(1).requests(), before);
}

// Each value the listing is handed is repaired on its own: retries outside 0 to 20 give 2
// passes, a time-out outside 0 to 10 s waits 1 s, maximum devices outside 1 to 260 give 260.
TEST_F(EthernetPrinterSnmpTest, EachBroadcastValueOutOfRangeIsRepairedOnItsOwn) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        uint32_t retries;
        float timeout;
        uint32_t maxDevices;
    } cases[] = {{40, 0.3f, 256}, {1, 10.5f, 256}, {1, -1.0f, 256}, {1, nan, 256}, {1, 0.3f, 0}, {1, 0.3f, 261}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "retries " << c.retries << ", timeout " << c.timeout << ", maxDevices "
                                          << c.maxDevices);
        device.setBroadcastValues(c.retries, c.timeout, c.maxDevices);
        const auto start = Clock::now();
        const Listing listing = List(device);
        const auto took = Clock::now() - start;
        EXPECT_EQ(listing.records, Family()) << "a pass that waits no time hears no answer";
        // At most two passes, each 1 s after its last answer (120 ms after the send), and the
        // port tables: 40 passes of 0.3 s or a pass of 10.5 s take far longer.
        EXPECT_LT(took, std::chrono::milliseconds(7000));
    }
}

TEST_F(EthernetPrinterSnmpTest, AnswersButNoneAcceptedGiveTrueWithoutRecords) {
    for (int i : {1, 2, 4}) {
        sim::SnmpAgentState state = agent(i).state();
        // Model and command language fit the family and only the maker differs, so acceptance must
        // depend on the maker as well. Printer 3 needs no change, being foreign already.
        state.deviceId = "MFG:Someone Else;MDL:Tyxo3;CMD:KORV3;";
        agent(i).setState(state);
    }
    const Listing listing = List(device);
    EXPECT_TRUE(listing.result);
    EXPECT_TRUE(listing.records.empty());
}

TEST_F(EthernetPrinterSnmpTest, AFailedPortTableLeavesTheAddressAlone) {
    // The printer still answers discovery and is known to exist. Only its port queries time out,
    // which leaves a record with an address and an empty port and URI.
    sim::SnmpFaults silent;
    silent.onlyFor = kPortTable;
    silent.noAnswer = true;
    addFaults(2, silent);
    const Listing listing = List(device);
    EXPECT_EQ(listing.records,
              (std::vector<Listed>{Entry(1), {Address(2), "", ""}, Entry(4), {Address(4), "9101", "lpd://127.0.0.4/second"}}));
}

// A query that fails after making records adds no empty record of its address alone.
TEST_F(EthernetPrinterSnmpTest, APortTableFailingAfterItsFirstEntryKeepsThatEntryOnly) {
    sim::SnmpFaults secondFails;
    // Matches column 6 of the second entry. Printer 4 thus delivers its first entry in full and
    // goes silent on the port of the second.
    secondFails.onlyFor = std::string(kPortTable) + "6.2";
    secondFails.noAnswer = true;
    addFaults(4, secondFails);
    EXPECT_EQ(Sorted(List(device).records), (std::vector<Listed>{Entry(1), Entry(2), Entry(4)}));
}

TEST_F(EthernetPrinterSnmpTest, ThePrinterCountBoundsOnlyWhatCanStillBeRecorded) {
    // Printer 2 reports no usable count: it makes no record of its own.
    for (const char* count : {"abc", "-5", "0", "12x"}) {
        SCOPED_TRACE(count);
        // The texts cover no number, a negative one, zero and digits followed by a letter; "12x"
        // must not pass as 12.
        sim::SnmpAgentState state = agent(2).state();
        state.printerCount = count;
        agent(2).setState(state);
        EXPECT_EQ(List(device).records,
                  (std::vector<Listed>{Entry(1), Entry(4), {Address(4), "9101", "lpd://127.0.0.4/second"}}));
    }
    // A count of billions asks only for the entries that still fit the table.
    sim::SnmpAgentState state = agent(2).state();
    state.printerCount = "2147483647";
    // 300 entries are more than the table could take, so the number of records is bounded by the
    // table and not by a lack of answers.
    state.entries.assign(300, {"9100", Uri(2)});
    agent(2).setState(state);
    const uint32_t before = agent(2).requests();
    // Of the 6 places printer 1 takes one, which leaves 5 for printer 2 and none for printer 4.
    const Listing listing = List(device, 6);
    ASSERT_EQ(listing.records.size(), 6u);
    EXPECT_EQ(listing.records[0], Entry(1));
    for (size_t i = 1; i < 6; ++i) EXPECT_EQ(listing.records[i], Entry(2));
    // One discovery, one count and five entries; the group GET of printer 1 reaches it too.
    EXPECT_LE(agent(2).requests() - before, 1u + 2u + 1u + 5u);
}

TEST_F(EthernetPrinterSnmpTest, APortThatIsNotADecimalFrom1To65535IsStoredEmpty) {
    // Above the range, zero, trailing letter, sign, empty and too long. 99999999999 does not fit
    // 32 bits, so a conversion that wrapped around could turn it into a port that looks valid.
    const char* const ports[] = {"70000", "0", "91x", "-9100", "", "99999999999"};
    for (const char* port : ports) {
        SCOPED_TRACE(port);
        sim::SnmpAgentState state = agent(2).state();
        state.entries = {{port, Uri(2)}};
        agent(2).setState(state);
        const Listing listing = List(device);
        // Stops the test before the index below could reach past a short list.
        ASSERT_GE(listing.records.size(), 2u);
        // Only the port is dropped; the entry keeps its address and URI and stays in the list.
        EXPECT_EQ(listing.records[1], (Listed{Address(2), "", Uri(2)}));
    }
}

// Only a v1 GetResponse with this pass's request id, no error and the asked object id
// makes its sender a printer; any other datagram is dropped.
TEST_F(EthernetPrinterSnmpTest, UnmatchedAnswersMakeNoPrinter) {
    struct Case {
        const char* what;
        sim::SnmpFaults faults;
    };
    // Sets what the cases have in common and then runs the case's own change last, so that a case
    // can override it, as "late" does with the delay.
    const auto faulty = [](auto set) {
        sim::SnmpFaults faults;
        faults.onlyFor = kDeviceIdOid;
        // Repeats the delay SetUp gives printer 2, since addFaults replaces the whole set.
        faults.delayMs = 40;
        set(faults);
        return faults;
    };
    // Each row spoils one property of an otherwise good answer. "late" waits 1200 ms, four times
    // the 0.3 s of a pass, so its answer misses the only pass.
    const Case cases[] = {
        {"wrong request id", faulty([](sim::SnmpFaults& f) { f.wrongRequestId = true; })},
        {"GetRequest", faulty([](sim::SnmpFaults& f) { f.wrongPduType = true; })},
        {"error status", faulty([](sim::SnmpFaults& f) { f.errorStatus = 5; })},
        {"no binding", faulty([](sim::SnmpFaults& f) { f.missingBinding = true; })},
        {"junk only", faulty([](sim::SnmpFaults& f) {
             // No real answer comes, only 20 datagrams of junk, so nothing but the junk could make
             // this sender a printer.
             f.noAnswer = true;
             f.junkBefore = 20;
         })},
        {"late", faulty([](sim::SnmpFaults& f) { f.delayMs = 1200; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        addFaults(2, c.faults);
        EXPECT_EQ(List(device).records,
                  (std::vector<Listed>{Entry(1), Entry(4), {Address(4), "9101", "lpd://127.0.0.4/second"}}));
    }
}

// The GETs to printer 1 go to the group address, where every agent answers: only the
// answer from printer 1's own address counts.
TEST_F(EthernetPrinterSnmpTest, AGetTakesOnlyTheAnswerOfTheAddressAsked) {
    // The URI names the printer's address, so the value itself tells whose answer was taken.
    SnmpValueTable values = {{std::string(kPortTable) + "4.1.1", ""}};
    ASSERT_TRUE(device.sendRecvSnmp(Address(1), values));
    EXPECT_EQ(values[0].second, Uri(1));
}

TEST_F(EthernetPrinterSnmpTest, JunkAndSilenceEndEachListingWithinItsBound) {
    // Printer 3 sends 300 useless datagrams and never a real answer. A listing that started its
    // wait anew for each datagram, without a bound, would run on as long as they came.
    sim::SnmpFaults flood;
    flood.noAnswer = true;
    flood.junkBefore = 300;
    addFaults(3, flood);
    sim::SnmpFaults silent;
    silent.onlyFor = kPortTable;
    silent.noAnswer = true;
    addFaults(4, silent);
    configure(device, 2);
    const auto start = Clock::now();
    const Listing listing = List(device);
    const auto took = Clock::now() - start;
    // Sorted because addFaults removed the delay of printer 4. It keeps an address without port or
    // URI, since only its port table is silent.
    EXPECT_EQ(Sorted(listing.records), (std::vector<Listed>{Entry(1), Entry(2), {Address(4), "", ""}}));
    // Two passes of at most 20 waits of 0.3 s, and three GETs of two 1 s tries.
    EXPECT_LT(took, std::chrono::milliseconds(2 * 20 * 300 + 3 * 2 * 1000));
    // The lock is free for another process once the listing ends.
    test::ChildProcess other;
    // Asked from another process because a Windows mutex can be taken again by the thread that
    // owns it: a try from this thread would succeed even if the listing had never let go.
    ASSERT_TRUE(other.Start({"lock", MutexNames::SnmpPP, "0"})) << test::ChildProcess::HelperPath();
    ASSERT_TRUE(other.WaitForExit());
    EXPECT_EQ(other.ExitCode(), 0u) << "the SNMP mutex is still held (65017 Unable to obtain exclusive access to device.)";
}

TEST_F(EthernetPrinterSnmpTest, TheCommunityComesFromTheSnmpCommunityValue) {
    // Stored after SetUp has configured the device, so the value has to be read when the listing
    // runs.
    StoreCommunity("site-7");
    // Only printers 1 and 4 take the new community. Printer 2 keeps the default one and drops out
    // of the list, which shows that the stored value was really sent.
    for (int i : {1, 4}) {
        sim::SnmpAgentState state = agent(i).state();
        state.community = "site-7";
        agent(i).setState(state);
    }
    EXPECT_EQ(List(device).records,
              (std::vector<Listed>{Entry(1), Entry(4), {Address(4), "9101", "lpd://127.0.0.4/second"}}));
}

TEST_F(EthernetPrinterSnmpTest, AGetInsideTheHeldSnmpLockDoesNotWait) {
    // As a listing does: the thread holds the mutex, and each GET takes it again.
    Mutex held(MutexNames::SnmpPP);
    // A wait of 0 makes the test fail at once if another process holds the mutex.
    ASSERT_TRUE(held.lock(0));
    SnmpValueTable values = {{std::string(kPortTable) + "6.1.1", ""}};
    // The result is kept and checked after unlock, so that the mutex is free before anything is
    // reported.
    const bool ok = device.sendRecvSnmp(Address(2), values);
    held.unlock();
    EXPECT_TRUE(ok);
    EXPECT_EQ(values[0].second, "9100");
}

TEST_F(EthernetPrinterSnmpTest, AGetAppendsEachValueAndFillsTheResponseTable) {
    // The first value starts as "port ", and the answer "9101" is added behind it to give "port
    // 9101". A caller that wants the bare answer has to pass an empty value.
    SnmpValueTable values = {{std::string(kPortTable) + "6.2.1", "port "}, {std::string(kPortTable) + "4.2.1", ""}};
    ASSERT_TRUE(device.sendRecvSnmp(Address(4), values));
    EXPECT_EQ(values, (SnmpValueTable{{std::string(kPortTable) + "6.2.1", "port 9101"},
                                      {std::string(kPortTable) + "4.2.1", "lpd://127.0.0.4/second"}}));
    // The response table holds the answers alone, without the caller's own text. It is reached
    // through the class and not through device.
    EXPECT_EQ(EthernetPrinter::snmpResponses(),
              (SnmpValueTable{{std::string(kPortTable) + "6.2.1", "9101"},
                              {std::string(kPortTable) + "4.2.1", "lpd://127.0.0.4/second"}}));
}

// A GET answered with fewer bindings than asked, or with an error status, fails and
// changes neither the values nor the response table.
TEST_F(EthernetPrinterSnmpTest, AGetWithAnIncompleteOrErrorAnswerFails) {
    sim::SnmpFaults missing;
    missing.missingBinding = true;
    sim::SnmpFaults agentError;
    agentError.errorStatus = 5;
    for (const sim::SnmpFaults& faults : {missing, agentError}) {
        addFaults(2, faults);
        // Asks for two objects so that an answer can lack one of them. The values "x" and "y"
        // would show even a partial append.
        SnmpValueTable values = {{std::string(kPortTable) + "6.1.1", "x"}, {std::string(kPortTable) + "4.1.1", "y"}};
        EXPECT_FALSE(device.sendRecvSnmp(Address(2), values));
        EXPECT_EQ(values, (SnmpValueTable{{std::string(kPortTable) + "6.1.1", "x"}, {std::string(kPortTable) + "4.1.1", "y"}}));
        EXPECT_TRUE(EthernetPrinter::snmpResponses().empty());
    }
    // An object id that cannot be parsed fails the call even though the printer at that address
    // would answer.
    SnmpValueTable invalid = {{"not an id", ""}};
    EXPECT_FALSE(device.sendRecvSnmp(Address(2), invalid));
    EXPECT_FALSE(device.sendRecvSnmp("no address", invalid));
}

// More printers on one link than a pass takes answers: 25 agents of the family, each with
// one port entry, on a link of their own (127.0.0.101 is its group address).
class EthernetPrinterCrowdedLinkTest : public ::testing::Test {
protected:
    static constexpr int kAgents = 25;
    static std::string CrowdAddress(int i) { return "127.0.0." + std::to_string(100 + i); }

    static void SetUpTestSuite() {
        uint16_t port = 0;
        for (int i = 1; i <= kAgents; ++i) {
            auto agent = std::make_unique<sim::SnmpAgent>();
            std::string error;
            ASSERT_TRUE(agent->start(CrowdAddress(i), port, error)) << error;
            port = agent->port();
            sim::SnmpAgentState state;
            state.entries.push_back({"9100", "socket://" + CrowdAddress(i) + ":9100"});
            // Answers to the group arrive in agent order, as a real link's come in an order of
            // their own: the same 20 come first in every pass.
            state.faults.onlyFor = kDeviceIdOid;
            state.faults.delayMs = 10u * static_cast<uint32_t>(i - 1);
            agent->setState(state);
            crowd.push_back(std::move(agent));
        }
    }
    static void TearDownTestSuite() { crowd.clear(); }

    static std::vector<std::string> Addresses(EthernetPrinter& target, uint32_t passes) {
        SnmpDiscoverySeam seam;
        seam.ipv4Adapters = {{"127.0.0.1", 1}};
        seam.ipv4Target = CrowdAddress(1);
        seam.snmpPort = crowd.front()->port();
        target.setDiscoverySeam(seam);
        target.setBroadcastValues(passes, 0.3f, 260);
        std::vector<EthernetPrinterRecord> records(256);
        uint32_t count = 0;
        target.enumPrinters(256, count, records.data());
        std::vector<std::string> addresses;
        for (uint32_t i = 0; i < count; ++i) addresses.emplace_back(records[i].address);
        std::sort(addresses.begin(), addresses.end());
        return addresses;
    }

    static inline std::vector<std::unique_ptr<sim::SnmpAgent>> crowd;
};

TEST_F(EthernetPrinterCrowdedLinkTest, EachPassAfterTheFirstReachesThePrintersNotYetRecorded) {
    std::vector<std::string> all;
    for (int i = 1; i <= kAgents; ++i) all.push_back(CrowdAddress(i));
    std::sort(all.begin(), all.end());
    std::vector<std::string> first20(all.begin(), all.begin() + 20);
    EthernetPrinter device;
    EXPECT_EQ(Addresses(device, 1), first20) << "a pass takes 20 answers";
    EXPECT_EQ(Addresses(device, 2), all);
    EXPECT_EQ(Addresses(device, 3), all) << "a printer answering in every pass is listed once";
}

TEST(EthernetPrinterSnmpFieldsTest, DeviceIdFieldsAndTheFamilyTest) {
    // Both functions get lower-case ids here, while the agents' states above write their field
    // names in capitals.
    const std::string id = "mfg:orvane card printer;mdl:tyxo3-32;cmd:korv3;cls:printer";
    EXPECT_EQ(EthernetPrinter::getDeviceIdField(id, "mfg"), "orvane card printer");
    EXPECT_EQ(EthernetPrinter::getDeviceIdField(id, "cls"), "printer");
    // A field that is absent gives an empty text, the same as a field without content.
    EXPECT_EQ(EthernetPrinter::getDeviceIdField(id, "des"), "");
    struct Case {
        const char* id;
        bool supported;
    };
    // The maker must match in full and be present. After that either the model or one entry of the
    // command list is enough: "zeta9" is accepted with "korv1,pcl" and refused with "zpl".
    const Case cases[] = {
        {"mfg:orvane card printer;mdl:tyxo3-32;", true},
        {"mfg:orvane card printer;mdl:tyxo1 e;", true},
        {"mfg:orvane card printer;mdl:zeta9;cmd:korv1,pcl;", true},
        {"mfg:orvane card printer;mdl:zeta9;cmd:zpl;", false},
        {"mfg:orvane;mdl:tyxo3-32;cmd:korv3;", false},
        {"mdl:tyxo3-32;cmd:korv3;", false},
    };
    for (const Case& c : cases) EXPECT_EQ(EthernetPrinter::isSupportedModel(c.id), c.supported) << c.id;
}

// The printer model lists what discovery found, and opens a listed printer by its name.
class T3PrnDiscoveryTest : public EthernetPrinterSnmpTest {
protected:
    void SetUp() override {
        EthernetPrinterSnmpTest::SetUp();
        configure(stream.device());
        stream.setReadTimeout(3);
        stream.setWriteTimeout(3);
        stream.setOpenTimeout(3.0f);
        TyxoBase::setHttpPort(80);
        builder.setConfigVars(&config);
        printer.SetXMLBuilder(&builder);
    }
    void TearDown() override {
        printer.Close();
        EthernetPrinterSnmpTest::TearDown();
    }
    static std::string Serial(int i) { return simulators[i - 1]->printer().serialNumber(); }

    TyxoEthernetStream stream;
    ConfigurationVariables config;
    Helpers helpers;
    XMLBuilder builder;
    T3Prn printer{&stream};
    HelpersWiring wiring{helpers, {.config = &config}, {&printer}};
};

TEST_F(T3PrnDiscoveryTest, ListsDiscoveredPrintersAndTwoListingsInARowListTheSame) {
    // Each line is serial number, address and port. Printer 4 appears twice under one serial
    // number because the listing has a line for each port entry, not for each printer.
    const std::vector<std::string> expected = {Serial(1) + ", 127.0.0.1:9100", Serial(2) + ", 127.0.0.2:9100",
                                               Serial(4) + ", 127.0.0.4:9100", Serial(4) + ", 127.0.0.4:9101"};
    std::vector<std::string> list;
    ASSERT_EQ(printer.EnumeratePrinters(list, false), 0);
    EXPECT_EQ(list, expected);
    // The probes pointed the stream at each printer in turn; the next listing still
    // starts with no wanted address and finds them all.
    ASSERT_EQ(printer.EnumeratePrinters(list, false), 0);
    EXPECT_EQ(list, expected);
}

TEST_F(T3PrnDiscoveryTest, APrinterWithoutPortRecordsIsListedAndOpenedOn9100) {
    sim::SnmpFaults silent;
    silent.onlyFor = kPortTable;
    silent.noAnswer = true;
    addFaults(2, silent);
    std::vector<std::string> list;
    ASSERT_EQ(printer.EnumeratePrinters(list, false), 0);
    ASSERT_GE(list.size(), 2u);
    // The record came without a port, so the 9100 in this line is a default filled in by the
    // listing.
    EXPECT_EQ(list[1], Serial(2) + ", 127.0.0.2:9100");

    // The stream has to be pointed at the printer's address and port before Open, which itself
    // receives only the name.
    stream.setBroadcastAddress(Address(2));
    stream.setTyxoTcpPort(9100);
    std::string name = Serial(2);
    ASSERT_EQ(printer.Open(name), 0);
    stream.setOpenedAddress();
    EXPECT_TRUE(printer.IsOpen());
    EXPECT_EQ(stream.getCurrentTcpPort(), 9100);
    // The simulator's own count proves that the connection reached the data port of printer 2 and
    // not merely that the stream calls itself open.
    EXPECT_GE(simulators[1]->printer().acceptedConnections(sim::Channel::Data), 1u);
}

// A global IPv6 printer is listed with its address in brackets, so that the port after
// it is read back; discovery over IPv6 through the seam reaches the agent on [::1].
TEST_F(T3PrnDiscoveryTest, AnIpv6PrinterIsListedWithItsAddressInBrackets) {
    sim::SimulatorOptions options;
    options.address = "::1";
    options.dataPort = 9100;
    options.httpPort = 80;
    // An index none of the IPv4 printers uses, so the serial number in the list can come from this
    // simulator only.
    options.index = 9;
    options.serveSnmp = true;
    // The seam has one SNMP port for both address families, so this agent must listen on the same
    // port as the others.
    options.snmpPort = simulators[0]->snmpPort();
    sim::PrinterSimulator ipv6(options);
    std::string error;
    ASSERT_TRUE(ipv6.start(&error)) << error;
    SnmpDiscoverySeam seam = Seam();
    // Without IPv4 adapters the four loopback printers are not asked, which leaves exactly one
    // line to expect.
    seam.ipv4Adapters.clear();
    seam.ipv6Adapters = {{"", 1}};
    seam.ipv6Target = "::1";
    // Replaces the IPv4 seam that SetUp gave the stream.
    stream.device().setDiscoverySeam(seam);
    stream.setIpv6Enabled(1);
    std::vector<std::string> list;
    ASSERT_EQ(printer.EnumeratePrinters(list, false), 0);
    const std::string serial = ipv6.printer().serialNumber();
    EXPECT_EQ(list, (std::vector<std::string>{serial + ", [::1]:9100"}));
    // The map keeps the bare address. Brackets belong to the listed text only, where "::1:9100"
    // would not show where the address ends.
    EXPECT_EQ(printer.GetDeviceMap().at(serial), "::1");
}

}  // namespace
}  // namespace tyxo
