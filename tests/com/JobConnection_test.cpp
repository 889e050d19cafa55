// The Job's connection members against the simulator over TCP and a simulated USB printer:
// the device-name rules of Open as one table, Open and Close by address and by a listed
// entry, a second Open, a Close with a queued job, an address without a printer, the USB
// listing, a listing beside an open Job, the data port of a name without one, the broadcast
// and open time-out settings, the driver name, and the version of the built DLL. The Job is
// made from the test's own copy of the COM classes (registered in this process) except for
// the version, which is the built DLL's own.
// ctest: RESOURCE_LOCK registration;datafolder;sdksettings;snmpmutex
// ctest: FIXTURES_REQUIRED registered_dll
#include <winsock2.h>
#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "TyxoPrinter.h"
#include "com/CDevice.h"
#include "com/CJob.h"
#include "com/OpenName.h"
#include "comm/EthernetPrinter.h"
#include "comserver/InProcessObject.h"
#include "comserver/OwnedTypes.h"
#include "core/ConfigurationVariables.h"
#include "core/Error.h"
#include "core/FileIO.h"
#include "core/Mutex.h"
#include "core/MutexNames.h"
#include "core/StringConversion.h"
#include "core/VariantConversion.h"
#include "printer/Helpers.h"
#include "printer/ProcessJob.h"
#include "tests/support/ComSimulatorSuite.h"
#include "tests/support/DataFolder.h"
#include "tests/support/InProcessServer.h"
#include "tests/support/JobRig.h"
#include "tests/support/ScriptedInterfaceList.h"
#include "tests/support/SimulatorSuite.h"
#include "tests/support/SimulatorUSBDevice.h"
#include "tests/support/StatusText.h"
#include "tests/support/TestBitmap.h"

namespace tyxo::test {
namespace {

using Microsoft::WRL::ComPtr;
using comserver::InProcessClassObject;
using comserver::UniqueBstr;

// Builds the HRESULT a client sees for a status number: severity bit and FACILITY_ITF in the high
// word, the status in the low word. Status 65002 is 0xFDEA, so Code(65002) is 0x8004FDEA. The sum
// is unsigned because 0x80040000 does not fit a signed 32-bit value. A status has to stay at or
// below 65535, or it would spill into the facility bits.
constexpr HRESULT Code(int32_t status) { return static_cast<HRESULT>(0x80040000u + static_cast<uint32_t>(status)); }

std::wstring Wide(const std::string& text) { return WidenString(text); }

// A network printer of its own on the usual ports, with an SNMP agent on a free port.
sim::SimulatorOptions NetworkedOptions(const char* address, uint32_t index) {
    sim::SimulatorOptions options;
    options.address = address;
    options.index = index;
    options.serveSnmp = true;
    options.snmpPort = 0;
    return options;
}

// A listing that asks that printer's agent directly, from one loopback adapter (loopback
// has no multicast).
SnmpDiscoverySeam DiscoveryOf(const sim::PrinterSimulator& printer) {
    // The agent's port is chosen when the printer starts, because NetworkedOptions asks for port
    // 0. Call this after start() has succeeded, so that snmpPort() gives the port the agent really
    // listens on.
    SnmpDiscoverySeam seam;
    seam.ipv4Adapters = {{"127.0.0.1", 1}};
    seam.ipv4Target = printer.address();
    seam.snmpPort = printer.snmpPort();
    return seam;
}

// The text of the error information the last failing call left.
std::string LastErrorText() {
    // GetErrorInfo hands over the thread's error object and clears it, so the text can be read
    // once per failing call: a second read straight after gives an empty string. Any COM call made
    // in between may replace the object too, so read the text before doing anything else with the
    // Job.
    ComPtr<IErrorInfo> info;
    if (::GetErrorInfo(0, &info) != S_OK || !info) return std::string();
    UniqueBstr text;
    info->GetDescription(text.put());
    return NarrowString(std::wstring(text.view()));
}

// ---------------------------------------------------------------- the name rules

struct NameCase {
    // A row is either taken or refused. A taken row has a null refusal and must fill all three
    // names, because they are compared with std::string and a null pointer cannot be. A refused
    // row leaves them null; the test stops at the refusal check before it would reach them.
    const char* given;
    bool network;
    const char* deviceName;
    const char* symbolicName;
    const char* reportName;
    // 0 means that the client gave no port, which is why a typed port of 0 has to be refused
    // rather than passed on. ANameWithoutAPortOpensTheConfiguredDataPort shows which port such a
    // name then opens.
    uint16_t port;
    const char* refusal;  // the 65008 text, or null
};

// Also the answer where the text is not empty but nothing follows the comma: "x," and "7, " are
// refused with the same words as "".
constexpr char kEmpty[] = "Argument 'deviceName' is Empty or NULL.";
constexpr char kBadPort[] = "Invalid port in 'deviceName', valid range is 1 to 65535.";

TEST(OpenNameTest, ClientNamesGiveTheDeviceNameTheSymbolicNameAndThePort) {
    const NameCase cases[] = {
        {"127.0.0.1", true, "127.0.0.1", "127.0.0.1_9100", "127.0.0.1", 0, nullptr},
        {"127.0.0.1:9200", true, "127.0.0.1", "127.0.0.1_9100", "127.0.0.1", 9200, nullptr},
        {"127.0.0.1:65535", true, "127.0.0.1", "127.0.0.1_9100", "127.0.0.1", 65535, nullptr},
        {"7, 127.0.0.1:9100", true, "127.0.0.1", "127.0.0.1_9100", "127.0.0.1", 9100, nullptr},
        {"7,127.0.0.1:9200", true, "127.0.0.1", "127.0.0.1_9100", "127.0.0.1", 9200, nullptr},
        {"7,\t 127.0.0.1", true, "127.0.0.1", "127.0.0.1_9100", "127.0.0.1", 0, nullptr},
        {"::1", true, "::1", "::1_9100", "::1", 0, nullptr},
        {"fe80::1", true, "fe80::1", "fe80::1_9100", "fe80::1", 0, nullptr},
        {"fe80::1%4:9200", true, "fe80::1%4", "fe80::1%4_9100", "fe80::1%4", 9200, nullptr},
        {"[::1]:9200", true, "::1", "::1_9100", "::1", 9200, nullptr},
        {"[2001:db8::5]:9100", true, "2001:db8::5", "2001:db8::5_9100", "2001:db8::5", 9100, nullptr},
        {"A1B2", false, "A1B2", "", "A1B2", 0, nullptr},
        {"127.0.0.1:0", true, nullptr, nullptr, nullptr, 0, kBadPort},
        {"127.0.0.1:70000", true, nullptr, nullptr, nullptr, 0, kBadPort},
        {"127.0.0.1:x", true, nullptr, nullptr, nullptr, 0, kBadPort},
        {"127.0.0.1:", true, nullptr, nullptr, nullptr, 0, kBadPort},
        {"127.0.0.1:+80", true, nullptr, nullptr, nullptr, 0, kBadPort},
        {"[::1]:", true, nullptr, nullptr, nullptr, 0, kBadPort},
        {"x,", false, nullptr, nullptr, nullptr, 0, kEmpty},
        {"7, ", false, nullptr, nullptr, nullptr, 0, kEmpty},
        {"", false, nullptr, nullptr, nullptr, 0, kEmpty},
    };
    Helpers helpers;
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.given);
        // ReadOpenName either returns a name or throws Error, and each way out checks c.refusal
        // first. A row that leaves by the wrong way therefore fails instead of passing unnoticed.
        // These are ASSERTs, so the first such row also ends the table.
        try {
            const com::OpenName name = com::ReadOpenName(helpers, Wide(c.given));
            // The message streams c.refusal, which is null for a taken row. That works because
            // gtest evaluates the message only when the assertion fails, and then the refusal is
            // not null.
            ASSERT_EQ(c.refusal, nullptr) << "taken, where 65008 \"" << c.refusal << "\" was due";
            EXPECT_EQ(name.network, c.network);
            EXPECT_EQ(name.deviceName, c.deviceName);
            EXPECT_EQ(name.symbolicName, c.symbolicName);
            EXPECT_EQ(NarrowString(name.reportName), c.reportName);
            EXPECT_EQ(name.port, c.port);
        } catch (const Error& error) {
            ASSERT_NE(c.refusal, nullptr) << "refused: " << error.getId() << " " << error.getDescription();
            ExpectCode(error, 65008);
            EXPECT_EQ(error.getDescription(), c.refusal);
        }
    }
}

// ---------------------------------------------------------------- the Job on the simulator

class JobConnectionTest : public ComSimulatorSuite<JobConnectionTest> {
public:
    static constexpr char kAddress[] = "127.0.0.61";

protected:
    void SetUp() override {
        ComSimulatorSuite::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, not from this one.
        // Without this check the Job would be made although the simulator or COM is not ready.
        if (HasFatalFailure()) return;
        // The classes must be registered in this process before CoCreateInstance asks for
        // CLSID_Job. Otherwise the call would not reach the test's own copy, and object() could
        // not look inside the Job.
        mServer = std::make_unique<InProcessServer>();
        ASSERT_TRUE(mServer->registered()) << std::hex << mServer->result();
        ASSERT_EQ(::CoCreateInstance(CLSID_Job, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&mJob)), S_OK);
    }
    void TearDown() override {
        // The reverse of SetUp: the Job is released while its class registration and the simulator
        // still exist, then the registration goes, and the base suite ends last.
        mJob.Reset();
        mServer.reset();
        ComSimulatorSuite::TearDown();
    }

    // Reaches the C++ object behind the interface for members that COM does not offer. This works
    // because the Job lives in this process and is called without a proxy. The reference is good
    // only as long as mJob holds the Job.
    com::CJob& object() { return *InProcessClassObject<com::CJob>(mJob.Get()); }

    // Returns the HRESULT unchecked, so that a test can expect a refusal. Open needs somewhere to
    // write its alarm; a caller that does not care passes none and a local takes it.
    HRESULT open(const std::string& name, short* alarm = nullptr) {
        short ignored = 0;
        UniqueBstr text(Wide(name));
        return mJob->Open(text.get(), alarm ? alarm : &ignored);
    }
    bool isOpen() {
        // Starts as VARIANT_FALSE, so a failing get_IsOpen reads as closed besides being reported.
        // VARIANT_TRUE is -1, not 1, hence the comparison with the constant further down.
        VARIANT_BOOL open = VARIANT_FALSE;
        EXPECT_EQ(mJob->get_IsOpen(&open), S_OK);
        return open == VARIANT_TRUE;
    }

    std::unique_ptr<InProcessServer> mServer;
    ComPtr<IJob> mJob;
};

TEST_F(JobConnectionTest, OpenByAddressWiresTheJobAndCloseLetsItGo) {
    // Starts at -1 so that the 0 checked below must have been written by Open.
    short alarm = -1;
    ASSERT_EQ(open(Address(), &alarm), S_OK) << LastErrorText();
    EXPECT_EQ(alarm, 0);
    EXPECT_TRUE(isOpen());
    EXPECT_EQ(object().frameDeviceName(), "127.0.0.61");
    // The open Job holds the bare address as its symbolic name, not the "_9100" form that
    // ReadOpenName gives for the same address.
    EXPECT_EQ(object().frameSymbolicName(), "127.0.0.61");
    EXPECT_EQ(object().ethernetStreamForTest().getCurrentTcpPort(), simulator->dataPort());
    // The device is fetched while the Job is open and kept across Close on purpose. A client may
    // hold an IDevice longer than the connection, so Close has to clear the printer pointer in the
    // context the device uses. The check after Close reads that same device again.
    ComPtr<IDevice> device;
    ASSERT_EQ(mJob->get_Device(&device), S_OK);
    EXPECT_EQ(InProcessClassObject<com::CDevice>(device.Get())->context().printer, &object().ethernetPrinterForTest());

    ASSERT_EQ(mJob->Close(), S_OK);
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(object().frameDeviceName(), "");
    EXPECT_EQ(InProcessClassObject<com::CDevice>(device.Get())->context().printer, nullptr);
    EXPECT_EQ(mJob->Close(), S_OK) << "Close of a closed Job";
}

TEST_F(JobConnectionTest, OpenByAListedEntryUsesTheAddressAfterTheComma) {
    // The form of a network listing entry: an identifying text, a comma, then address and port.
    // The part before the comma must not end up in the device name.
    ASSERT_EQ(open("1, " + Address()), S_OK) << LastErrorText();
    EXPECT_TRUE(isOpen());
    EXPECT_EQ(object().frameDeviceName(), kAddress);
    EXPECT_EQ(mJob->Close(), S_OK);
}

TEST_F(JobConnectionTest, SecondOpenIsRefusedAndLeavesTheFirstUntouched) {
    ASSERT_EQ(open(Address()), S_OK) << LastErrorText();
    // A well-formed name with a valid port, so the refusal can only come from the connection that
    // is already there. Its address and port differ from the first, so a name or port taken over
    // by mistake would show in the checks below.
    EXPECT_EQ(open("127.0.0.2:9100"), Code(65002)) << Says(65002);
    EXPECT_EQ(LastErrorText().find("Previous connection still active, close connection before proceeding.") !=
                  std::string::npos,
              true)
        << LastErrorText();
    EXPECT_TRUE(isOpen());
    EXPECT_EQ(object().frameDeviceName(), kAddress);
    EXPECT_EQ(object().ethernetStreamForTest().getCurrentTcpPort(), simulator->dataPort());
    EXPECT_EQ(mJob->Close(), S_OK);
}

TEST_F(JobConnectionTest, FailedOpensHoldNothingAndALaterOpenWorks) {
    // No printer listens on this loopback address (waited for 1 s, not 15); then names Open
    // refuses outright.
    ASSERT_EQ(mJob->put_EthernetOpenTimeout(1.0f), S_OK);
    // The suite printer's port at another loopback address: the name passes the rules and it is
    // the connection that fails, hence 65003 here and 65008 for the names below.
    EXPECT_EQ(open("127.0.0.3:" + std::to_string(simulator->dataPort())), Code(65003)) << Says(65003);
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(object().frameDeviceName(), "");
    for (const char* name : {"127.0.0.1:0", "127.0.0.1:70000", "127.0.0.1:x", "x,"}) {
        EXPECT_EQ(open(name), Code(65008)) << name << ": " << Says(65008);
        // The device name has to be empty after each failure. A Job that still holds one refuses
        // the next Open with 65002, as the test with the lost USB link shows, so a leftover name
        // would block the good Open at the end.
        EXPECT_EQ(object().frameDeviceName(), "") << name;
    }
    ASSERT_EQ(open(Address()), S_OK) << LastErrorText();
    EXPECT_TRUE(isOpen());
    EXPECT_EQ(mJob->Close(), S_OK);
}

TEST_F(JobConnectionTest, CloseWithAQueuedJobIsRefusedUntilTheJobIsDone) {
    // Stretches the card to 1.5 s so that the job is still under way when Close is called just
    // after queuing. With a very quick card the Close could succeed and the refusal would not be
    // seen.
    simulator->printer().cards().setCardTimeMs(1500);
    ASSERT_EQ(open(Address()), S_OK) << LastErrorText();
    T3Prn& model = object().ethernetPrinterForTest();
    const int32_t id = QueueOneCopy(model, 1);
    EXPECT_EQ(mJob->Close(), Code(65029)) << Says(65029);
    EXPECT_NE(LastErrorText().find("Close not permitted while jobs are active/pending.  Cancel all jobs or wait for "
                                   "completion."),
              std::string::npos)
        << LastErrorText();
    EXPECT_TRUE(isOpen());
    EXPECT_EQ(WaitForFinalWord(model, id, 30000).printingStatus, "done_ok");
    // Only 65029 is tried again, up to 50 times with 100 ms between, so for about 5 s. Any other
    // result ends the loop at once and shows in the check after it. E_FAIL only gives the variable
    // a value before the first call.
    HRESULT closed = E_FAIL;
    // The job thread takes the job off the active slot just after its final word.
    for (int i = 0; i < 50 && (closed = mJob->Close()) == Code(65029); ++i) ::Sleep(100);
    EXPECT_EQ(closed, S_OK) << Says(65029);
    EXPECT_FALSE(isOpen());
}

// The job thread held after its final word, as a busy machine may hold it: the Close that
// the word lets in closes the printer only once the thread has let go of it.
TEST_F(JobConnectionTest, CloseRightAfterTheFinalWordWaitsForTheJobThreadsCleanUp) {
    ASSERT_EQ(open(Address()), S_OK) << LastErrorText();
    T3Prn& model = object().ethernetPrinterForTest();
    // Shared with the hook, which runs on the job thread: if an ASSERT ends the test early, the
    // hook can still store into it. -1 means that the hook has not run yet, 0 that it found the
    // stream closed, 1 that it found it open.
    auto openAtCleanUp = std::make_shared<std::atomic<int>>(-1);
    object().processJobForTest().setRunEndHookForTest([openAtCleanUp, &stream = object().ethernetStreamForTest()] {
        ::Sleep(500);
        openAtCleanUp->store(stream.isOpen() ? 1 : 0);
    });
    const int32_t id = QueueOneCopy(model, 1);
    ASSERT_EQ(WaitForFinalWord(model, id, 30000).printingStatus, "done_ok");
    EXPECT_EQ(mJob->Close(), S_OK) << "Close right after the final word: " << LastErrorText();
    // Tells the two ways of not waiting apart. Had Close returned before the hook finished its 500
    // ms, the value would still be -1; had it closed the stream while the hook slept, it would be
    // 0. Only a Close that waits for the thread and closes afterwards leaves 1.
    EXPECT_EQ(openAtCleanUp->load(), 1) << "the printer was closed under the job thread's clean-up";
    EXPECT_FALSE(isOpen());
}

// ---------------------------------------------------------------- the listing

class VariantHolder {
public:
    // GetPrinters may leave the VARIANT as it was passed, so it must be valid before the call.
    // VariantInit makes it VT_EMPTY, and the destructor can then clear it whether or not a list
    // was stored.
    VariantHolder() { ::VariantInit(&value); }
    ~VariantHolder() { ::VariantClear(&value); }
    VARIANT value;
};

std::vector<std::string> Strings(const VARIANT& list) {
    std::vector<std::string> out;
    // A VARIANT without an array gives no names. That covers an empty listing, where the caller's
    // value stays in place, and a refused one.
    if ((list.vt & VT_ARRAY) == 0 || list.parray == nullptr) return out;
    // These bounds describe an empty range: should reading the real ones fail, the loop runs zero
    // times. SAFEARRAY bounds are inclusive, so an array with bounds 0 and 1 gives two names.
    LONG low = 0, high = -1;
    ::SafeArrayGetLBound(list.parray, 1, &low);
    ::SafeArrayGetUBound(list.parray, 1, &high);
    for (LONG i = low; i <= high; ++i) {
        if ((list.vt & VT_TYPEMASK) == VT_BSTR) {
            // SafeArrayGetElement gives a copy of the BSTR, which has to be freed here. A null
            // BSTR is a valid empty string, but std::wstring cannot be made from a null pointer,
            // so it is replaced by L"" first.
            BSTR text = nullptr;
            ::SafeArrayGetElement(list.parray, &i, &text);
            out.push_back(NarrowString(std::wstring(text ? text : L"")));
            ::SysFreeString(text);
        } else {
            // The other element type expected here is VARIANT. The element is a copy as well and
            // must be cleared. One that holds no BSTR becomes a marker text, so the comparison
            // with the expected names fails visibly.
            VARIANT element;
            ::VariantInit(&element);
            ::SafeArrayGetElement(list.parray, &i, &element);
            out.push_back(element.vt == VT_BSTR ? NarrowString(std::wstring(element.bstrVal)) : "<not a text>");
            ::VariantClear(&element);
        }
    }
    return out;
}

TEST_F(JobConnectionTest, UsbListingOfWinesOwnEmptyListLeavesTheVariantAsPassed) {
    VariantHolder list;
    // A value no listing would produce, so any write to the VARIANT shows. A client therefore has
    // to look at the type before it reads a list: S_OK alone does not mean there is an array.
    list.value.vt = VT_I4;
    list.value.lVal = 42;
    EXPECT_EQ(mJob->GetPrinters(USB, &list.value), S_OK);
    EXPECT_EQ(list.value.vt, VT_I4);
    EXPECT_EQ(list.value.lVal, 42);
    // A connection type outside the three gives no list either.
    EXPECT_EQ(mJob->GetPrinters(static_cast<ConnectionTypeEnum>(7), &list.value), S_OK);
    EXPECT_EQ(list.value.vt, VT_I4);
    EXPECT_EQ(mJob->GetPrinters(USB, nullptr), Code(65008)) << Says(65008);
}

TEST_F(JobConnectionTest, UsbListingNamesTheListedPrinterAndAnOpenJobRefuses) {
    // The order matters: the USB device is built on the printer and the listing on the device, so
    // on leaving the test the listing goes first and the printer last.
    sim::SimulatedPrinter printer{7};
    SimulatorUSBDevice usb{printer};
    ScopedListing listing{{ScriptedInterfaceList::listed(usb.device().asInterface())}};
    VariantHolder list;
    ASSERT_EQ(mJob->GetPrinters(USB, &list.value), S_OK) << LastErrorText();
    EXPECT_EQ(Strings(list.value), std::vector<std::string>{printer.serialNumber()});

    ASSERT_EQ(open(printer.serialNumber()), S_OK) << LastErrorText();
    VariantHolder again;
    // The refusal depends on the transport in use. Here the Job is open over USB and the USB
    // listing is refused; in AListingLeavesAnOpenJobAsItWas the Job is open over the network and a
    // USB listing is allowed, while Ethernet and All are refused.
    EXPECT_EQ(mJob->GetPrinters(USB, &again.value), Code(65002)) << Says(65002);
    EXPECT_TRUE(isOpen()) << "the refusal leaves the Job's printer open";
    EXPECT_EQ(mJob->Close(), S_OK);
}

// Every connection type: the USB names first, then the network entries that SNMP discovery
// finds (the simulator's agent on loopback, asked directly: loopback has no multicast).
TEST_F(JobConnectionTest, AllListsUsbNamesThenNetworkEntries) {
    sim::PrinterSimulator networked(NetworkedOptions("127.0.0.64", 5));
    std::string error;
    ASSERT_TRUE(networked.start(&error)) << error;
    // Set on the Job's own network device, since the listing runs through that. It has to be in
    // place before GetPrinters.
    object().ethernetStreamForTest().device().setDiscoverySeam(DiscoveryOf(networked));
    // One retry of half a second keeps the listing short, and 260 is the largest device count
    // accepted. The values go to the configuration file, where the listing finds them.
    ASSERT_EQ(mJob->SetBroadcastConfiguration(1, 0.5f, 260), S_OK);

    sim::SimulatedPrinter printer{7};
    SimulatorUSBDevice usb{printer};
    ScopedListing listing{{ScriptedInterfaceList::listed(usb.device().asInterface())}};
    VariantHolder list;
    ASSERT_EQ(mJob->GetPrinters(All, &list.value), S_OK) << LastErrorText();
    // The order is part of the check, as the vectors are compared element by element. A USB entry
    // is the serial number alone; a network entry adds a comma, the address and the port, which is
    // the form ReadOpenName takes apart again.
    const std::vector<std::string> expected = {printer.serialNumber(),
                                               networked.printer().serialNumber() + ", 127.0.0.64:9100"};
    EXPECT_EQ(Strings(list.value), expected);

    VariantHolder network;
    ASSERT_EQ(mJob->GetPrinters(Ethernet, &network.value), S_OK) << LastErrorText();
    EXPECT_EQ(Strings(network.value), std::vector<std::string>{expected[1]});
    // The entry as listed opens the printer.
    ASSERT_EQ(open(expected[1]), S_OK) << LastErrorText();
    EXPECT_EQ(object().frameDeviceName(), "127.0.0.64");
    EXPECT_EQ(mJob->Close(), S_OK);
}

// A dual-sided card through the Job's own members: a black bar on each side, printed
// once; its action id, after its final word (0 when it was refused).
long PrintBothSides(IJob* job, com::CJob& object) {
    // The bar covers rows 100 to 159 and columns 0 to 599 of a 1024 by 640 image. The same bytes
    // serve for both sides.
    const std::vector<unsigned char> bar =
        MakeBmp1(1024, 640, [](uint32_t x, uint32_t y) { return y >= 100 && y < 160 && x < 600; });
    // Both layers are built before the single print call, which makes it one dual-sided card with
    // one action id. The holder sits inside the loop so that each side's array is released after
    // its use.
    for (SideEnum side : {Front, Back}) {
        VariantHolder image;
        EXPECT_EQ(ByteVectorToTypedSafeArray(bar, &image.value), S_OK);
        EXPECT_EQ(job->BuildGraphicsLayers(side, MonoK, BMP, image.value), S_OK) << LastErrorText();
    }
    LONG actionID = 0;
    short alarm = -1;
    const HRESULT printed = job->PrintGraphicsLayers(1, &actionID, &alarm);
    EXPECT_EQ(printed, S_OK) << LastErrorText();
    // Without a job there is no final word to wait for. This function returns a value, so it
    // cannot use ASSERT and reports 0 instead; the caller has to check for that.
    if (printed != S_OK) return 0;
    // Waits until the card is done, so that the caller's next listing, print or Close does not
    // meet this job still at work.
    EXPECT_EQ(WaitForFinalWord(object.ethernetPrinterForTest(), actionID, 30000).printingStatus, "done_ok");
    return actionID;
}

// A listing probes other printers into records of its own: the open printer's record, the
// helpers' printer, the symbolic name and the action-id counter stay the open Job's.
TEST_F(JobConnectionTest, AListingLeavesAnOpenJobAsItWas) {
    ASSERT_EQ(open(Address()), S_OK) << LastErrorText();
    const std::string serial = simulator->printer().serialNumber();
    const long first = PrintBothSides(mJob.Get(), object());
    ASSERT_NE(first, 0);

    ComPtr<IDevice> device;
    ASSERT_EQ(mJob->get_Device(&device), S_OK);
    // A reference into the device's own context, not a copy, so later reads see what a listing did
    // to it. It stays valid because the ComPtr above keeps the device alive to the end of the
    // test.
    const com::JobContext& lent = InProcessClassObject<com::CDevice>(device.Get())->context();
    ASSERT_NE(lent.config, nullptr);
    // A copy, unlike the reference above: it keeps the record as it was before the listing for the
    // comparisons below.
    const DevInfoStruct before = lent.config->devInfo;
    ASSERT_EQ(before.serialNumber, serial);

    {
        // A USB printer that is listed and then gone: nothing may ask it afterwards.
        sim::SimulatedPrinter usbPrinter{7};
        SimulatorUSBDevice usb{usbPrinter};
        ScopedListing listing{{ScriptedInterfaceList::listed(usb.device().asInterface())}};
        // With equal serial numbers an overwritten record could pass for the right one, so the two
        // printers must differ for the checks below to mean anything.
        ASSERT_NE(serial, usbPrinter.serialNumber());
        VariantHolder list;
        ASSERT_EQ(mJob->GetPrinters(USB, &list.value), S_OK) << LastErrorText();
        EXPECT_EQ(Strings(list.value), std::vector<std::string>{usbPrinter.serialNumber()});
    }
    EXPECT_TRUE(lent.config->devInfo == before) << "the record holds " << lent.config->devInfo.serialNumber;
    EXPECT_EQ(lent.helpers->mPrinter, &object().ethernetPrinterForTest());
    EXPECT_EQ(object().frameSymbolicName(), kAddress);
    EXPECT_EQ(object().frameDeviceName(), kAddress);
    short alarm = -1;
    // Uses the connection after the USB printer is gone. If the listing had left the helpers or
    // the record pointing at that printer, these calls would go to it rather than to the open one.
    EXPECT_EQ(mJob->EjectCard(&alarm), S_OK) << LastErrorText();
    EXPECT_EQ(mJob->Reset(&alarm), S_OK) << LastErrorText();

    // The transport that is open is still not listed; the refusal changes nothing either.
    for (ConnectionTypeEnum type : {Ethernet, All}) {
        VariantHolder refused;
        EXPECT_EQ(mJob->GetPrinters(type, &refused.value), Code(65002)) << type << ": " << Says(65002);
        EXPECT_TRUE(isOpen()) << type;
        EXPECT_EQ(object().frameDeviceName(), kAddress) << type;
    }
    EXPECT_TRUE(lent.config->devInfo == before);
    EXPECT_EQ(object().frameSymbolicName(), kAddress);
    const long next = PrintBothSides(mJob.Get(), object());
    EXPECT_EQ(next, first + 1) << "the counter of the open printer goes on";
    // The counter is kept in a file named after the serial number and the text must stand at its
    // very start, hence position 0. If the first card had id 1, the second gets 2 and the file
    // begins with "ActionID: 2".
    EXPECT_EQ(ReadRawFile(DataFolderPath() + "\\" + serial + ".txt").find("ActionID: " + std::to_string(next)), 0u);
    EXPECT_FALSE(Exists(DataFolderPath() + "\\.txt")) << "no counter of a printer without a serial number";
    EXPECT_EQ(mJob->Close(), S_OK);
}

// A listing that fails (here its list cannot replace the caller's locked array) leaves the
// open printer open and its name held.
TEST_F(JobConnectionTest, AFailedListingKeepsTheOpenPrinter) {
    sim::SimulatedPrinter usbPrinter{7};
    SimulatorUSBDevice usb{usbPrinter};
    ScopedListing listing{{ScriptedInterfaceList::listed(usb.device().asInterface())}};
    ASSERT_EQ(open(Address()), S_OK) << LastErrorText();
    VariantHolder list;
    list.value.vt = VT_ARRAY | VT_BSTR;
    list.value.parray = ::SafeArrayCreateVector(VT_BSTR, 0, 1);
    ASSERT_NE(list.value.parray, nullptr);
    // A locked SAFEARRAY cannot be destroyed, so replacing the VARIANT's content fails with
    // DISP_E_ARRAYISLOCKED. The unlock after the call is needed for the holder's destructor, whose
    // VariantClear would fail in the same way and leave the array behind.
    ASSERT_EQ(::SafeArrayLock(list.value.parray), S_OK);
    EXPECT_EQ(mJob->GetPrinters(USB, &list.value), DISP_E_ARRAYISLOCKED);
    ::SafeArrayUnlock(list.value.parray);
    EXPECT_TRUE(isOpen());
    EXPECT_EQ(object().frameDeviceName(), kAddress);
    short alarm = -1;
    // IsOpen and the name show only what the Job believes; ejecting a card shows that the
    // connection still carries commands.
    EXPECT_EQ(mJob->EjectCard(&alarm), S_OK) << LastErrorText();
    EXPECT_EQ(mJob->Close(), S_OK);
}

// A network name without a port opens the configured data port ("TCPPort", 9100 when the
// configuration has none), never the port an earlier Open or a network listing left behind.
TEST_F(JobConnectionTest, ANameWithoutAPortOpensTheConfiguredDataPort) {
    sim::PrinterSimulator onDefaultPort(NetworkedOptions("127.0.0.67", 6));
    std::string error;
    ASSERT_TRUE(onDefaultPort.start(&error)) << error;

    // No data port configured: after an Open on the suite printer's port, 9100.
    ASSERT_EQ(mJob->put_EthernetOpenTimeout(1.0f), S_OK);
    // This Open leaves the suite printer's port in the stream. The next Open gives no port, and if
    // the old one were used again it would look for the second printer at the wrong port.
    ASSERT_EQ(open(Address()), S_OK) << LastErrorText();
    ASSERT_EQ(mJob->Close(), S_OK);
    EXPECT_EQ(open("127.0.0.67"), S_OK) << LastErrorText();
    EXPECT_EQ(object().ethernetStreamForTest().getCurrentTcpPort(), 9100);
    EXPECT_EQ(mJob->Close(), S_OK);

    // The suite printer's port configured: after a listing that probed port 9100, that port.
    const uint16_t configuredPort = simulator->dataPort();
    {
        FileIO files;
        ASSERT_TRUE(files.WriteFileData(files.GetFilePath(true), FileIO::kConfigurationFile,
                                        "TCPPort: " + std::to_string(configuredPort) + "\r\n"));
    }
    // A second Job, made after the file was written: mJob was made in SetUp, when no data port was
    // configured.
    ComPtr<IJob> configured;
    ASSERT_EQ(::CoCreateInstance(CLSID_Job, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&configured)), S_OK);
    com::CJob& job = *InProcessClassObject<com::CJob>(configured.Get());
    ASSERT_EQ(configured->put_EthernetOpenTimeout(1.0f), S_OK);
    job.ethernetStreamForTest().device().setDiscoverySeam(DiscoveryOf(onDefaultPort));
    ASSERT_EQ(configured->SetBroadcastConfiguration(1, 0.5f, 260), S_OK);
    VariantHolder list;
    // The listing finds the printer on port 9100 and so can leave that port in the stream. The
    // Open below must still go to the configured one.
    ASSERT_EQ(configured->GetPrinters(Ethernet, &list.value), S_OK) << LastErrorText();
    ASSERT_EQ(Strings(list.value), std::vector<std::string>{onDefaultPort.printer().serialNumber() + ", 127.0.0.67:9100"});
    short alarm = -1;
    // The address alone, without the port that Address() carries, so the port has to come from the
    // configuration.
    UniqueBstr name(Wide(kAddress));
    EXPECT_EQ(configured->Open(name.get(), &alarm), S_OK) << LastErrorText();
    EXPECT_EQ(job.ethernetStreamForTest().getCurrentTcpPort(), configuredPort);
    EXPECT_EQ(configured->Close(), S_OK);
}

// ---------------------------------------------------------------- the settings

std::string ConfigurationFile() { return DataFolderPath() + "\\TyxoConfiguration.txt"; }

TEST_F(JobConnectionTest, BroadcastSettingsAreReadRepairedCheckedAndWritten) {
    // NaN compares false with everything, so "below 0 or above 10" would let it through. Only a
    // check that asks for the value to lie inside the range refuses it.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // With set true the three numbers are passed to SetBroadcastConfiguration; with set false they
    // are what GetBroadcastConfiguration must return. In the third row 30 retries become 2 while
    // the time-out of 20 comes back unchanged; in the fourth, 3 retries are fine, so the time-out
    // is the one repaired, to 1, and 900 devices come back as they are.
    struct Case {
        const char* before;  // null: no file
        bool set;
        LONG retries;
        float timeout;
        LONG maxDevices;
        int32_t status;       // 0 or 65008
        const char* text;     // the 65008 text
        std::vector<std::string> after;  // lines the file holds afterwards
    } cases[] = {
        {nullptr, false, 2, 1.0f, 260, 0, nullptr,
         {"BroadcastRetries: 2", "BroadcastTimeout: 1.00", "BroadcastMaxDevices: 260"}},
        {"BroadcastRetries: 5\r\nBroadcastTimeout: 2.50\r\nBroadcastMaxDevices: 100\r\n", false, 5, 2.5f, 100, 0,
         nullptr, {"BroadcastRetries: 5", "BroadcastTimeout: 2.50", "BroadcastMaxDevices: 100"}},
        // Only the first value out of range is repaired; the file stays as it is.
        {"BroadcastRetries: 30\r\nBroadcastTimeout: 20.00\r\nBroadcastMaxDevices: 100\r\n", false, 2, 20.0f, 100, 0,
         nullptr, {"BroadcastRetries: 30", "BroadcastTimeout: 20.00"}},
        {"BroadcastRetries: 3\r\nBroadcastTimeout: 20.00\r\nBroadcastMaxDevices: 900\r\n", false, 3, 1.0f, 900, 0,
         nullptr, {"BroadcastTimeout: 20.00"}},
        {"EthernetOpenTimeout: 5\r\n", true, 2, 0.5f, 100, 0, nullptr,
         {"EthernetOpenTimeout: 5.00", "BroadcastRetries: 2", "BroadcastTimeout: 0.50", "BroadcastMaxDevices: 100"}},
        {"BroadcastRetries: 4\r\n", true, 21, 1.0f, 10, 65008, "Invalid 'retries' value, valid range is 0 to 20.",
         {"BroadcastRetries: 4"}},
        {"BroadcastRetries: 4\r\n", true, 2, 10.5f, 10, 65008, "Invalid 'timeout' value, valid range is 0 to 10.",
         {"BroadcastRetries: 4"}},
        {"BroadcastRetries: 4\r\n", true, 2, nan, 10, 65008, "Invalid 'timeout' value, valid range is 0 to 10.",
         {"BroadcastRetries: 4"}},
        {"BroadcastRetries: 4\r\n", true, 2, 1.0f, 0, 65008,
         "Invalid value for 'maxDevices', valid range is 1 to 260.", {"BroadcastRetries: 4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.set ? "Set " : "Get ") + (c.before ? c.before : "(no file)"));
        // Each row starts from an empty data folder. Otherwise the file of the row before would
        // remain, and the first row needs there to be none.
        ResetDataFolders();
        if (c.before) {
            FileIO files;
            // The same Job serves all rows, yet each one sees its own file: the broadcast settings
            // are read at the call and not kept from the Job's creation.
            ASSERT_TRUE(files.WriteFileData(files.GetFilePath(true), FileIO::kConfigurationFile, c.before));
        }
        if (c.set) {
            const HRESULT hr = mJob->SetBroadcastConfiguration(c.retries, c.timeout, c.maxDevices);
            EXPECT_EQ(hr, c.status ? Code(c.status) : S_OK) << Says(c.status ? c.status : 0);
            if (c.text) {
                EXPECT_NE(LastErrorText().find(c.text), std::string::npos) << LastErrorText();
            }
            if (c.status) {
                // The whole file is compared byte for byte, so a refused call may not even rewrite
                // the same values in another format. A row with a status must therefore have a
                // before text, as null cannot be compared.
                EXPECT_EQ(ReadRawFile(ConfigurationFile()), c.before) << "a refused call leaves the file";
            }
        } else {
            // Starting values outside every valid range, so that a value the call did not write
            // cannot match a row.
            LONG retries = -1, maxDevices = -1;
            float timeout = -1.0f;
            ASSERT_EQ(mJob->GetBroadcastConfiguration(&retries, &timeout, &maxDevices), S_OK) << LastErrorText();
            EXPECT_EQ(retries, c.retries);
            EXPECT_FLOAT_EQ(timeout, c.timeout);
            EXPECT_EQ(maxDevices, c.maxDevices);
        }
        const std::string file = ReadRawFile(ConfigurationFile());
        // The line end is part of the search, so "BroadcastRetries: 2" does not match a line that
        // reads "BroadcastRetries: 20".
        for (const std::string& line : c.after) EXPECT_NE(file.find(line + "\r\n"), std::string::npos) << line << " in\n" << file;
    }
    LONG l = 0;
    float f = 0;
    // Only the middle pointer is null; one missing pointer is enough for the refusal.
    EXPECT_EQ(mJob->GetBroadcastConfiguration(&l, nullptr, &l), Code(65008)) << Says(65008);
    (void)f;
}

// GetBroadcastConfiguration repairs only the first value out of range, and the listing then
// repairs each value it is handed: the configured 10.5 s behind 99 retries waits 1 s a pass.
TEST_F(JobConnectionTest, TheListingRepairsEachConfiguredBroadcastValue) {
    sim::PrinterSimulator networked(NetworkedOptions("127.0.0.64", 5));
    std::string error;
    ASSERT_TRUE(networked.start(&error)) << error;
    object().ethernetStreamForTest().device().setDiscoverySeam(DiscoveryOf(networked));
    FileIO files;
    ASSERT_TRUE(files.WriteFileData(files.GetFilePath(true), FileIO::kConfigurationFile,
                                    "BroadcastRetries: 99\r\nBroadcastTimeout: 10.50\r\nBroadcastMaxDevices: 260\r\n"));
    LONG retries = 0, maxDevices = 0;
    float timeout = 0.0f;
    // The 99 retries come first and are the only value repaired, so 10.5 s is returned although it
    // is above the limit of 10. The listing starts from these same settings, which is why it has
    // to check each value itself.
    ASSERT_EQ(mJob->GetBroadcastConfiguration(&retries, &timeout, &maxDevices), S_OK) << LastErrorText();
    EXPECT_EQ(retries, 2);
    EXPECT_FLOAT_EQ(timeout, 10.5f);
    EXPECT_EQ(maxDevices, 260);

    const auto start = std::chrono::steady_clock::now();
    VariantHolder list;
    ASSERT_EQ(mJob->GetPrinters(Ethernet, &list.value), S_OK) << LastErrorText();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(Strings(list.value), std::vector<std::string>{networked.printer().serialNumber() + ", 127.0.0.64:9100"});
    // Two passes of 1 s after the answer, and the port table and the printer's serial
    // number; two passes of 10.5 s would take 21 s.
    EXPECT_LT(took, std::chrono::seconds(8));
}

TEST_F(JobConnectionTest, EthernetOpenTimeoutTakesZeroTo120Seconds) {
    ASSERT_EQ(mJob->put_EthernetOpenTimeout(120.0f), S_OK);
    float seconds = 0;
    ASSERT_EQ(mJob->get_EthernetOpenTimeout(&seconds), S_OK);
    EXPECT_FLOAT_EQ(seconds, 120.0f);
    // Values just outside either end, and NaN, which a plain comparison with the two limits would
    // miss.
    for (float bad : {120.5f, -0.5f, std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_EQ(mJob->put_EthernetOpenTimeout(bad), Code(65008)) << bad << ": " << Says(65008);
        EXPECT_NE(LastErrorText().find("Invalid value for 'seconds', valid range is 0 to 120."), std::string::npos);
    }
    ASSERT_EQ(mJob->get_EthernetOpenTimeout(&seconds), S_OK);
    EXPECT_FLOAT_EQ(seconds, 120.0f) << "the refused values changed nothing";
    // A time-out the stream holds out of range reads as 15 s.
    object().ethernetStreamForTest().setOpenTimeout(500.0f);
    ASSERT_EQ(mJob->get_EthernetOpenTimeout(&seconds), S_OK);
    EXPECT_FLOAT_EQ(seconds, 15.0f);
}

// The configured connect time-out takes the property's range, so the property reads what a
// Job made from that file uses.
TEST_F(JobConnectionTest, TheConfiguredOpenTimeoutTakesThePropertysRange) {
    // Both limits count as valid: "0" and "120" are taken as written. Above the range the result
    // is the default of 15 and not the limit, so "120.5" gives 15, the same as "300".
    const struct {
        const char* value;
        float seconds;
    } cases[] = {{"0.5", 0.5f}, {"0", 0.0f}, {"120", 120.0f}, {"120.5", 15.0f}, {"300", 15.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("EthernetOpenTimeout: ") + c.value);
        FileIO files;
        ASSERT_TRUE(files.WriteFileData(files.GetFilePath(true), FileIO::kConfigurationFile,
                                        std::string("EthernetOpenTimeout: ") + c.value + "\r\n"));
        // A new Job for each value, because the open time-out is taken from the file when the Job
        // is made.
        ComPtr<IJob> job;
        ASSERT_EQ(::CoCreateInstance(CLSID_Job, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&job)), S_OK);
        float seconds = -1.0f;
        ASSERT_EQ(job->get_EthernetOpenTimeout(&seconds), S_OK);
        EXPECT_FLOAT_EQ(seconds, c.seconds);
        EXPECT_FLOAT_EQ(InProcessClassObject<com::CJob>(job.Get())->ethernetStreamForTest().getOpenTimeout(),
                        c.seconds)
            << "what the stream uses";
    }
}

// ---------------------------------------------------------------- the driver name

constexpr char kPrintersKey[] = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\";
constexpr char kDriversKey[] = "SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows x64\\Drivers\\Version-3\\";
constexpr char kPortsKey[] = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\";

// Creates the key, with any missing parents, or opens the one that is there, and writes one value.
// It needs write access to HKEY_LOCAL_MACHINE. A failed ASSERT returns from this function only, so
// a caller carries on with its next value.
void SetText(const std::string& path, const char* name, const std::string& value) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << path;
    ::RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>(value.size() + 1));
    ::RegCloseKey(key);
}

// A Windows network print queue of the family for the simulator's address, written where
// the spooler keeps its queues, drivers and ports; removed again at the end of the test.
class NetworkQueue {
public:
    // The process id in the names keeps two test processes from writing to, or deleting, each
    // other's keys.
    NetworkQueue(const std::string& address)
        : mRun(std::to_string(::GetCurrentProcessId())), mQueue("Tyxo Connection Queue " + mRun),
          mDriver("Tyxo Connection Driver " + mRun), mPort("TyxoConnection_" + mRun) {
        SetText(kDriversKey + mDriver, "Driver", "tyxo3.dll");
        // The address is reached in steps: the queue key names the port, and the port's own key
        // holds "IPAddress". The queue's DsSpooler key names the driver and the port once more, so
        // mPort and mDriver must be spelled the same in every place.
        SetText(kPrintersKey + mQueue, "Name", mQueue);
        SetText(kPrintersKey + mQueue, "Port", mPort);
        SetText(kPrintersKey + mQueue, "Printer Driver", "Tyxo3 Card Printer");
        SetText(kPrintersKey + mQueue + "\\DsSpooler", "driverName", mDriver);
        SetText(kPrintersKey + mQueue + "\\DsSpooler", "portName", mPort);
        SetText(kPortsKey + mPort, "IPAddress", address);
    }
    ~NetworkQueue() {
        ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, (kPrintersKey + mQueue).c_str());
        ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, (kDriversKey + mDriver).c_str());
        ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, (kPortsKey + mPort).c_str());
    }
    const std::string& name() const { return mQueue; }

private:
    // mRun has to stay first. Members are initialised in the order of declaration, and the other
    // three are built from it.
    std::string mRun, mQueue, mDriver, mPort;
};

TEST_F(JobConnectionTest, DriverNameOfAClosedJobOpensAndClosesAgain) {
    NetworkQueue queue(kAddress);
    UniqueBstr name(Wide(Address()));
    UniqueBstr driver;
    ASSERT_EQ(mJob->GetDriverName(name.get(), driver.put()), S_OK) << LastErrorText();
    // The name given back is that of the print queue, not the driver name stored under it.
    EXPECT_EQ(NarrowString(std::wstring(driver.view())), queue.name());
    EXPECT_FALSE(isOpen()) << "a closed Job stays closed";
    EXPECT_EQ(object().frameDeviceName(), "");

    // Neither a printer nor a queue exists for this address. The call still succeeds and gives
    // "Unknown", so a client has to look at the text and not only at the result.
    UniqueBstr other(Wide("127.0.0.62:9100"));
    ASSERT_EQ(mJob->put_EthernetOpenTimeout(1.0f), S_OK);
    ASSERT_EQ(mJob->GetDriverName(other.get(), driver.put()), S_OK) << LastErrorText();
    EXPECT_EQ(NarrowString(std::wstring(driver.view())), "Unknown");
    EXPECT_EQ(mJob->GetDriverName(nullptr, driver.put()), Code(65008)) << Says(65008);
    EXPECT_NE(LastErrorText().find("Argument 'deviceName' cannot be Empty or NULL."), std::string::npos);
}

TEST_F(JobConnectionTest, DriverNameOnAJobWhoseUsbLinkIsDownKeepsItsDevice) {
    sim::SimulatedPrinter printer{7};
    SimulatorUSBDevice usb{printer};
    ScopedListing listing{{ScriptedInterfaceList::listed(usb.device().asInterface())}};
    ASSERT_EQ(open(printer.serialNumber()), S_OK) << LastErrorText();
    // What a removal does to the open stream.
    object().usbStreamForTest().device().close();
    // IsOpen follows the link, while the device name stays until Close. A Job that reads as not
    // open is therefore not free for a new Open: 65002 comes back until Close has been called,
    // even for the same printer.
    ASSERT_FALSE(isOpen());
    UniqueBstr name(Wide(printer.serialNumber()));
    UniqueBstr driver;
    EXPECT_EQ(mJob->GetDriverName(name.get(), driver.put()), S_OK);
    EXPECT_EQ(NarrowString(std::wstring(driver.view())), "Unknown");
    EXPECT_EQ(object().frameDeviceName(), printer.serialNumber()) << "the Job still holds its device";
    EXPECT_EQ(open(printer.serialNumber()), Code(65002)) << "still held: " << Says(65002);
    EXPECT_EQ(mJob->Close(), S_OK);
}

// ---------------------------------------------------------------- the version

// The registered DLL's own Job reads the DLL's version resource.
TEST(JobVersionTest, TheBuiltDllGivesItsFileAndProductVersion) {
    // This test has no fixture, so it starts COM itself and makes no in-process registration. The
    // Job then comes from the registered DLL, which is the one whose version is wanted.
    ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    {
        // Held in an inner block so that the Job and the BSTR are released before CoUninitialize.
        ComPtr<IJob> job;
        ASSERT_EQ(::CoCreateInstance(CLSID_Job, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&job)), S_OK);
        // 9 is none of the expected numbers, so each value checked below must have been written by
        // the call.
        unsigned char major = 9, minor = 9, build = 9, revision = 9;
        ASSERT_EQ(job->GetSDKVersion(&major, &minor, &build, &revision), S_OK);
        EXPECT_EQ(major, 0);
        EXPECT_EQ(minor, 2);
        // Build 4100 does not fit an unsigned char. It is given as 0 and not as its low byte,
        // which would be 4 (4100 = 16 * 256 + 4). The product version below is a text and keeps
        // the full number.
        EXPECT_EQ(build, 0) << "4100 gives 0";
        EXPECT_EQ(revision, 3);
        UniqueBstr product;
        ASSERT_EQ(job->GetSDKProductVersion(product.put()), S_OK);
        EXPECT_EQ(NarrowString(std::wstring(product.view())), "PQRTM.0.2.4100.3");
        EXPECT_EQ(job->GetSDKProductVersion(nullptr), Code(65008)) << Says(65008);
        EXPECT_EQ(job->GetSDKVersion(&major, nullptr, &build, &revision), Code(65008)) << Says(65008);
    }
    ::CoUninitialize();
}

}  // namespace
}  // namespace tyxo::test
