// Device names: what a client's name becomes and whether it is a network name, and the
// Windows printer lookups against the spooler. Wine has no printers of its own, so the test
// writes print queues, their driver, ports and USB bus entries under HKEY_LOCAL_MACHINE, with
// names of this run, lists them through Wine's own EnumPrintersA and deletes them afterwards.
#include "printer/Helpers.h"

#include "comm/TyxoUSBStream.h"
#include "core/ConfigurationVariables.h"
#include "core/Error.h"
#include "core/StringConversion.h"
#include "printer/HelpersWiring.h"
#include "printer/T3Prn.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ScriptedInterfaceList.h"
#include "tests/support/SimulatedNetwork.h"
#include "tests/support/SimulatorUSBDevice.h"
#include "tests/support/StatusText.h"

namespace tyxo {
namespace {

using test::ExpectCode;

// ------------------------------------------------------------------ names without the spooler

TEST(HelpersDeviceName, ClientNamesBecomeTheirAddressAndNetworkFlag) {
    const struct {
        std::optional<std::wstring> given;
        std::string narrowBefore;  // what the caller's narrow output held
        std::string narrow;
        std::wstring wide;
        bool network;
    } kCases[] = {
        {std::nullopt, "", "", L"", false},
        {std::nullopt, "10.1.2.3:9100", "10.1.2.3", L"", true},
        {L"10.1.2.3:9100", "", "10.1.2.3", L"10.1.2.3:9100", true},
        {L"10.1.2.3", "", "10.1.2.3", L"10.1.2.3", true},
        {L"123456, 10.1.2.3", "", "10.1.2.3", L"123456, 10.1.2.3", true},
        {L"123456, 10.1.2.3:9200", "", "10.1.2.3", L"123456, 10.1.2.3:9200", true},
        {L"5,10.1.2.3:9200", "", "10.1.2.3", L"5,10.1.2.3:9200", true},
        {L"fe80::1%4", "", "fe80::1%4", L"fe80::1%4", true},
        {L"fe80::1%4:9200", "", "fe80::1%4", L"fe80::1%4:9200", true},
        {L"::1", "", "::1", L"::1", true},
        {L"2001:db8:0:0:1:2:3:4", "", "2001:db8:0:0:1:2:3:4", L"2001:db8:0:0:1:2:3:4", true},
        {L"[2001:db8::5]:9100", "", "2001:db8::5", L"[2001:db8::5]:9100", true},
        {L"[2001:db8::5]", "", "2001:db8::5", L"[2001:db8::5]", true},
        {L"T3-A1B2", "", "T3-A1B2", L"T3-A1B2", false},
        {L"A1B2C3", "", "A1B2C3", L"A1B2C3", false},
        {L"PRN,", "", "", L"PRN,", false},
        {L"PRN, ", "", "", L"PRN, ", false},
    };
    Helpers helpers;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.given ? NarrowString(*c.given) : "null, narrow output " + c.narrowBefore);
        std::optional<std::wstring> given = c.given;
        std::wstring wide;
        std::string narrow = c.narrowBefore;
        // The flag starts as the opposite of the expected value, so a call that left it untouched
        // would fail in each row.
        bool network = !c.network;
        // The rows without a name must hand over a null pointer and not an empty string, since an
        // empty string is refused with an exception, as the next test shows.
        helpers.ValidateDeviceName(given ? &*given : nullptr, wide, narrow, network);
        EXPECT_EQ(narrow, c.narrow);
        EXPECT_EQ(NarrowString(wide), NarrowString(c.wide));
        EXPECT_EQ(network, c.network);
        if (given) {
            EXPECT_EQ(*given, *c.given) << "no Windows printer of that name: the name stays";
        }
    }
}

TEST(HelpersDeviceName, AnEmptyNameIsRefused) {
    Helpers helpers;
    std::wstring empty;
    std::wstring wide = L"kept";
    std::string narrow = "kept";
    // Starting from true shows that the flag is cleared before the exception leaves the call,
    // while the narrow name still holds what the caller had put there.
    bool network = true;
    try {
        helpers.ValidateDeviceName(&empty, wide, narrow, network);
        FAIL() << "expected " << test::Says(65008);
    } catch (const Error& error) {
        ExpectCode(error, 65008);
        EXPECT_EQ(error.getType(), Retry);
        EXPECT_EQ(error.component, "Open");
        EXPECT_EQ(error.getDescription(), "Argument 'deviceName' is Empty or NULL.");
    }
    EXPECT_FALSE(network);
    EXPECT_EQ(narrow, "kept");
}

TEST(HelpersDeviceName, TheCutLeavesTheAddressAndGivesThePort) {
    const struct {
        std::string name, address, port;
    } kCases[] = {
        {"10.1.2.3:9100", "10.1.2.3", "9100"}, {"10.1.2.3", "10.1.2.3", ""},
        {"fe80::1%4:9200", "fe80::1%4", "9200"}, {"fe80::1%4", "fe80::1%4", ""},
        {"[2001:db8::5]:9100", "2001:db8::5", "9100"}, {"2001:db8::5", "2001:db8::5", ""},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8", ""}, {"S1, 10.0.0.1:80", "10.0.0.1", "80"},
        {"5,192.168.1.20", "192.168.1.20", ""}, {"5,  \t10.0.0.1:80", "10.0.0.1", "80"},
        {"S1, ", "", ""}, {"S1,", "", ""}, {",", "", ""}, {"", "", ""},
    };
    for (const auto& c : kCases) {
        std::string name = c.name;
        EXPECT_EQ(Helpers::cutNetworkName(name), c.port) << c.name;
        EXPECT_EQ(name, c.address) << c.name;
    }
}

// The function keeps what follows the last backslash and then drops the last "&" with the text
// behind it. "7&2A3B&0" therefore becomes "7&2A3B", and "A\B" becomes "B" because there is no "&"
// left to cut at. Text with neither character, or no text, comes back as it was.
TEST(HelpersDeviceName, TheParentPrefixIsTheInstanceLessItsLastPart) {
    const struct {
        std::string id, prefix;
    } kCases[] = {
        {"USBPRINT\\TYXO3\\7&2A3B4C5D&0&USB001", "7&2A3B4C5D&0"},
        {"7&2A3B&0", "7&2A3B"},
        {"A\\B", "B"},
        {"PLAIN", "PLAIN"},
        {"", ""},
    };
    for (const auto& c : kCases) {
        std::string id = c.id;
        Helpers::getParentIdPrefix(id);
        EXPECT_EQ(id, c.prefix) << c.id;
    }
}

// ------------------------------------------------------------------ the spooler's registry

constexpr char kPrintersKey[] = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\";
// A queue's driver counts as installed when its name has a subkey here. The queue tagged
// "NoDriver" names one that has none, and its address is then not found.
constexpr char kDriversKey[] = "SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows x64\\Drivers\\Version-3\\";
// Each subkey is named like a queue's port and holds the printer's address in "IPAddress",
// "HostName" or both; the queues below cover the combinations.
constexpr char kPortsKey[] = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\";
// The subkeys are named by serial number. Their "ParentIdPrefix" is the link from a USB queue,
// which knows only a device instance id, to the serial number of the device.
constexpr char kUsbKey[] = "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_F00D&PID_0042";
// Every name this test writes starts so; a run that was cut short is cleaned up by the next.
constexpr char kQueuePrefix[] = "Tyxo Lookup ";
constexpr char kPortPrefix[] = "TyxoLookup_";
constexpr char kSerialPrefix[] = "LOOKUP";

// Missing keys on the way to the path are created too. The stored size counts the terminating
// null, as REG_SZ data requires. A failed assertion leaves only this helper, so the caller carries
// on with its next value.
void SetText(const std::string& path, const char* name, const std::string& value) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << path;
    if (name != nullptr) {
        ::RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>(value.size() + 1));
    }
    ::RegCloseKey(key);
}

void SetNumber(const std::string& path, const char* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    ::RegCloseKey(key);
}

// Deletes every subkey of parent whose name starts with prefix.
void DeleteSubkeys(const std::string& parent, const std::string& prefix) {
    HKEY key = nullptr;
    // A parent that does not exist has nothing to delete, which is the normal case on a machine
    // where the suite has not run before.
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, parent.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    // The names are collected first and deleted after the enumeration: deleting inside the loop
    // would move the later subkeys to lower indexes, and some would be skipped.
    std::vector<std::string> doomed;
    char name[260];
    for (DWORD index = 0;; ++index) {
        // The call overwrites this with the length of the name it found, so it must be set back to
        // the buffer's size on each round, or a longer name after a short one would end the loop
        // early.
        DWORD chars = sizeof name;
        if (::RegEnumKeyExA(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        if (std::string(name, chars).rfind(prefix, 0) == 0) doomed.emplace_back(name, chars);
    }
    ::RegCloseKey(key);
    // The whole tree has to go, because queues have subkeys of their own such as "DsSpooler", and
    // a plain key deletion fails on a key that has subkeys.
    for (const std::string& sub : doomed) ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, (parent + "\\" + sub).c_str());
}

std::vector<std::string> ListedPrinters() {
    std::vector<std::string> names;
    // A start value that is unlikely to be the real number of printers shows whether the call sets
    // the count itself.
    uint32_t count = 99;
    Helpers::enumeratePrinters(names, count);
    EXPECT_EQ(count, names.size());
    return names;
}

// The queues of one run, written once for the whole suite.
class SpoolerLookupTest : public ::testing::Test {
protected:
    static std::string Run() { return std::to_string(::GetCurrentProcessId()); }
    // In process 1234 the tag "Net" gives "Tyxo Lookup Net 1234". Apart from the tag "T3", which
    // is there for that purpose, no tag may contain "T3", because a queue with that in its name is
    // not looked up.
    static std::string Queue(const char* tag) { return kQueuePrefix + std::string(tag) + " " + Run(); }
    static std::string Port(const char* tag) { return kPortPrefix + Run() + "_" + tag; }
    static std::string Driver() { return "Tyxo Lookup Driver " + Run(); }
    static std::string Serial() { return kSerialPrefix + Run(); }
    // Instance ids are in capitals; the bus writes its prefix in small letters.
    static std::string ParentPrefix(bool capitals) { return capitals ? "7&2A3B" + Run() + "&0" : "7&2a3b" + Run() + "&0"; }

    // The registry key and the "Name" value carry the same text, and the tests find the queue
    // again by it.
    static void AddQueue(const std::string& queue, const std::string& driver, const std::string& port) {
        const std::string key = kPrintersKey + queue;
        SetText(key, "Name", queue);
        SetText(key, "Port", port);
        SetText(key, "Printer Driver", driver);
    }
    // A network queue on a Standard TCP/IP port of the driver named.
    static void AddNetworkQueue(const char* tag, const std::string& printerDriver, const std::string& spoolerDriver,
                                std::optional<DWORD> serial) {
        // The two driver names serve different checks. The one stored here decides whether the
        // queue belongs to the family; the one under "DsSpooler" must be an installed driver for
        // the port's address to be found.
        AddQueue(Queue(tag), printerDriver, Port(tag));
        SetText(kPrintersKey + Queue(tag) + "\\DsSpooler", "driverName", spoolerDriver);
        SetText(kPrintersKey + Queue(tag) + "\\DsSpooler", "portName", Port(tag));
        // Without a serial number the value is not written at all, which is a different case from
        // a stored 0.
        if (serial) SetNumber(kPrintersKey + Queue(tag) + "\\TyxoS3_SETTING", "SerialNumber", *serial);
    }

    static void SetUpTestSuite() {
        TearDownTestSuite();
        // One driver entry serves all the network queues except "NoDriver", whose spooler driver
        // is deliberately left without a key.
        SetText(kDriversKey + Driver(), "Driver", "tyxo3.dll");
        AddNetworkQueue("Net", "Tyxo3 Card Printer", Driver(), 12345);
        // The 192.0.2.x addresses come from the range reserved for documentation, so none of them
        // belongs to a real printer.
        SetText(kPortsKey + Port("Net"), "IPAddress", "192.0.2.51");
        AddNetworkQueue("Bare", "Tyxo3 Card Printer", Driver(), 0);
        SetText(kPortsKey + Port("Bare"), "IPAddress", "192.0.2.52");
        SetText(kPortsKey + Port("Bare"), "HostName", "192.0.2.99");
        AddNetworkQueue("Host", "Tyxo3 Card Printer", Driver(), std::nullopt);
        SetText(kPortsKey + Port("Host"), "HostName", "192.0.2.53");
        AddNetworkQueue("Empty", "Tyxo3 Card Printer", Driver(), std::nullopt);
        SetText(kPortsKey + Port("Empty"), "IPAddress", "");
        SetText(kPortsKey + Port("Empty"), "HostName", "192.0.2.54");
        // Family queues on ports known by their host name alone, or with an empty address.
        AddNetworkQueue("NetHost", "Tyxo3 Card Printer", Driver(), 0);
        SetText(kPortsKey + Port("NetHost"), "HostName", "192.0.2.58");
        AddNetworkQueue("NetEmpty", "Tyxo3 Card Printer", Driver(), 321);
        SetText(kPortsKey + Port("NetEmpty"), "IPAddress", "");
        SetText(kPortsKey + Port("NetEmpty"), "HostName", "192.0.2.59");
        AddNetworkQueue("NoDriver", "Tyxo3 Card Printer", "Tyxo Lookup Missing " + Run(), 777);
        SetText(kPortsKey + Port("NoDriver"), "IPAddress", "192.0.2.55");
        // This queue shares the installed spooler driver with the family queues, so its printer
        // driver name is what keeps it out of the family.
        AddNetworkQueue("Other", "Other Maker Card Printer", Driver(), 4444);
        SetText(kPortsKey + Port("Other"), "IPAddress", "192.0.2.56");
        // A family queue whose name holds "T3" is never looked up.
        AddNetworkQueue("T3", "Tyxo3 Card Printer", Driver(), 888);
        SetText(kPortsKey + Port("T3"), "IPAddress", "192.0.2.57");

        AddQueue(Queue("Usb"), "Tyxo3 USB Card Printer", "USB001");
        // In process 1234 the id is "USBPRINT\TYXO3\7&2A3B1234&0&USB001", which is cut to
        // "7&2A3B1234&0". That has to match "7&2a3b1234&0", stored under the serial number
        // LOOKUP1234, so the comparison must ignore case.
        SetText(kPrintersKey + Queue("Usb") + "\\PnPData", "DeviceInstanceId",
                "USBPRINT\\TYXO3\\" + ParentPrefix(true) + "&USB001");
        // A second device on the same bus with another prefix: a lookup that took any subkey
        // without comparing prefixes could return this serial number.
        SetText(kUsbKey + std::string("\\") + kSerialPrefix + "X" + Run(), "ParentIdPrefix", "8&FFFF&0");
        SetText(kUsbKey + std::string("\\") + Serial(), "ParentIdPrefix", ParentPrefix(false));
    }

    // The set-up calls this as well, before anything has been written, so it has to work when
    // there is nothing to delete.
    static void TearDownTestSuite() {
        DeleteSubkeys(kPrintersKey, kQueuePrefix);
        DeleteSubkeys(kPortsKey, kPortPrefix);
        DeleteSubkeys(kDriversKey, "Tyxo Lookup Driver ");
        DeleteSubkeys(kUsbKey, kSerialPrefix);
        ::RegDeleteKeyA(HKEY_LOCAL_MACHINE, kUsbKey);  // only when no other device is left in it
    }

    // ValidateDeviceName of a Windows printer name: the caller's name as rewritten, and the outputs.
    struct Validated {
        std::wstring deviceName, wide;
        std::string narrow;
        bool network = false;
    };
    Validated validate(const std::string& name) {
        Validated result;
        // ValidateDeviceName rewrites the name it is given through the pointer, so it gets a
        // string of its own that the tests can inspect afterwards.
        result.deviceName = WidenString(name);
        helpers.ValidateDeviceName(&result.deviceName, result.wide, result.narrow, result.network);
        return result;
    }

    Helpers helpers;
};

TEST_F(SpoolerLookupTest, WinesSpoolerListsTheQueuesWrittenInTheRegistry) {
    // Only the presence of the queues is checked, not the length of the list, as the machine may
    // have other printers.
    const std::vector<std::string> listed = ListedPrinters();
    for (const char* tag : {"Net", "Bare", "Host", "Empty", "NetHost", "NetEmpty", "NoDriver", "Other", "T3", "Usb"}) {
        EXPECT_NE(std::find(listed.begin(), listed.end(), Queue(tag)), listed.end()) << Queue(tag);
    }
    // The argument is the name of a queue, not of a driver: the queue is looked up and judged by
    // the driver it uses. A name that matches no queue is simply not of the family.
    EXPECT_TRUE(helpers.isTyxoDriverName(Queue("Net")));
    EXPECT_TRUE(helpers.isTyxoDriverName(Queue("Usb")));
    EXPECT_FALSE(helpers.isTyxoDriverName(Queue("Other")));
    EXPECT_FALSE(helpers.isTyxoDriverName(Queue("Absent")));
    EXPECT_FALSE(helpers.isTyxoDriverName(Queue("Net").substr(1))) << "names are compared whole";
}

TEST_F(SpoolerLookupTest, AFamilyNetworkQueueBecomesItsSerialAndAddress) {
    // The serial number from the queue's settings and the address from its port are joined with a
    // comma and a blank. ValidateDeviceName puts that text in place of the caller's name, then
    // cuts it to the address and sets the flag as it would for a typed network name.
    EXPECT_EQ(helpers.getDevNameFromDrvName(Queue("Net")), "12345, 192.0.2.51");
    const Validated net = validate(Queue("Net"));
    EXPECT_EQ(NarrowString(net.deviceName), "12345, 192.0.2.51") << "the caller's name is rewritten";
    EXPECT_EQ(NarrowString(net.wide), "12345, 192.0.2.51");
    EXPECT_EQ(net.narrow, "192.0.2.51");
    EXPECT_TRUE(net.network);

    // A stored 0 counts as no serial number, so the number and its separator are both left out.
    EXPECT_EQ(helpers.getDevNameFromDrvName(Queue("Bare")), "192.0.2.52") << "serial number 0";
    // A port known by its host name alone, or with an empty address, gives the host name.
    EXPECT_EQ(helpers.getDevNameFromDrvName(Queue("NetHost")), "192.0.2.58");
    EXPECT_EQ(helpers.getDevNameFromDrvName(Queue("NetEmpty")), "321, 192.0.2.59");
    const Validated host = validate(Queue("NetHost"));
    EXPECT_EQ(host.narrow, "192.0.2.58");
    EXPECT_TRUE(host.network);
    const Validated bare = validate(Queue("Bare"));
    EXPECT_EQ(bare.narrow, "192.0.2.52");
    EXPECT_TRUE(bare.network);
}

TEST_F(SpoolerLookupTest, QueuesThatAreNotLookedUpOrNotOfTheFamilyStay) {
    const Validated other = validate(Queue("Other"));
    EXPECT_EQ(NarrowString(other.deviceName), Queue("Other"));
    EXPECT_EQ(other.narrow, Queue("Other"));
    EXPECT_FALSE(other.network);

    // This must hold first, or the unchanged name below could be put down to the driver and not to
    // the "T3" in the queue's name.
    ASSERT_TRUE(helpers.isTyxoDriverName(Queue("T3")));
    const Validated t3 = validate(Queue("T3"));
    EXPECT_EQ(NarrowString(t3.deviceName), Queue("T3"));
    EXPECT_EQ(t3.narrow, Queue("T3"));
    EXPECT_FALSE(t3.network);
}

TEST_F(SpoolerLookupTest, AQueueWhoseDriverIsNotInstalledGivesOnlyItsSerial) {
    // The number and its separator are there even though no address was found, so a result that is
    // not empty does not prove an address. A queue that does not exist gives an empty string.
    EXPECT_EQ(helpers.getDevNameFromDrvName(Queue("NoDriver")), "777, ");
    EXPECT_EQ(helpers.getDevNameFromDrvName(Queue("Absent")), "");
}

TEST_F(SpoolerLookupTest, FindsTheNetworkQueueByAddressOrHostName) {
    const struct {
        const char* device;
        std::string queue;  // empty: none
    } kCases[] = {
        {"192.0.2.51", Queue("Net")},
        {"192.0.2.51:9100", Queue("Net")},
        {"12345, 192.0.2.51:9100", Queue("Net")},
        {"192.0.2.52", Queue("Bare")},
        {"192.0.2.99", ""},  // a host name behind an address is not looked at
        {"192.0.2.53", Queue("Host")},
        {"192.0.2.54", Queue("Empty")},  // an empty "IPAddress" falls back to the host name
        {"192.0.2.55", ""},              // its driver is not installed
        {"192.0.2.56", Queue("Other")},
        {"192.0.2.200", ""},
    };
    for (const auto& c : kCases) EXPECT_EQ(helpers.FindDriverName(c.device), c.queue) << c.device;
}

// A USB printer on the simulator, listed through the scripted USB listing.
class UsbSpoolerLookupTest : public SpoolerLookupTest {
protected:
    void SetUp() override {
        // This stream counts in milliseconds, so both limits are three seconds.
        stream.setReadTimeout(3000);
        stream.setWriteTimeout(3000);
    }

    // The order of these members matters: each is built from those above it, and they are
    // destroyed in reverse, so the wiring goes before the printer, stream and configuration it
    // points to.
    sim::SimulatedPrinter simulated{7};
    test::SimulatorUSBDevice usb{simulated};
    test::ScopedListing listing{{test::ScriptedInterfaceList::listed(usb.device().asInterface())}};
    TyxoUSBStream stream;
    ConfigurationVariables config;
    T3Prn printer{&stream};
    // The USB model is handed over separately from the model in use, so that USB queues can still
    // be looked up after the wiring has switched to another model.
    HelpersWiring wiring{helpers, {.config = &config, .usbModel = &printer}, {&printer}};
};

TEST_F(UsbSpoolerLookupTest, AFamilyUsbQueueBecomesTheSerialNumberOfItsDevice) {
    // The list is empty before the lookup and filled after it, so the lookup itself must have
    // listed the devices; no caller has to do so first.
    ASSERT_TRUE(printer.GetDeviceList().empty());
    EXPECT_EQ(helpers.getDevNameFromDrvName(Queue("Usb")), Serial()) << "the printers are listed first";
    EXPECT_FALSE(printer.GetDeviceList().empty());

    const Validated usbQueue = validate(Queue("Usb"));
    EXPECT_EQ(NarrowString(usbQueue.deviceName), Serial());
    EXPECT_EQ(usbQueue.narrow, Serial());
    EXPECT_FALSE(usbQueue.network);
}

// After a network Open or a listing of every transport the helpers use the network model,
// which knows no USB device: the USB queue is still looked up on the USB model.
TEST_F(UsbSpoolerLookupTest, AUsbQueueIsLookedUpOnTheUsbModelWhicheverModelIsInUse) {
    test::ListedEthernetStream networkStream;
    T3Prn network{&networkStream};
    // The checks that follow are EXPECT and not ASSERT, so the test always gets to the line that
    // switches back. The network model is a local variable, and the helpers outlive it.
    wiring.use(network);
    EXPECT_EQ(helpers.getDevNameFromDrvName(Queue("Usb")), Serial());
    const Validated usbQueue = validate(Queue("Usb"));
    EXPECT_EQ(usbQueue.narrow, Serial());
    EXPECT_FALSE(usbQueue.network);
    wiring.use(printer);
}

TEST_F(UsbSpoolerLookupTest, FindsTheUsbQueueOfTheOpenDevice) {
    EXPECT_EQ(helpers.FindDriverName(Serial()), "") << "no device is open: no symbolic name";
    // From here a device counts as open. Its symbolic name is the path without the first four
    // characters, and the queue is found only once it is set.
    printer.SetSymbolicName(usb.path().substr(4));
    EXPECT_EQ(helpers.FindDriverName(Serial()), Queue("Usb"));
    // This serial number is registered on the bus, but its prefix "8&FFFF&0" belongs to no queue;
    // the one after it is not registered at all.
    EXPECT_EQ(helpers.FindDriverName(std::string(kSerialPrefix) + "X" + Run()), "") << "another device's prefix";
    EXPECT_EQ(helpers.FindDriverName("NOSUCHSERIAL"), "");
}

}  // namespace
}  // namespace tyxo
