// The printer model's connection side over real TCP against simulated network printers:
// listing with the device map, opening by address and by name, the per-device file and
// the symbolic name, closing, a listing while a printer is open, and a busy printer; and
// over the USB pipe where the transport matters: the family test, the device path as the
// per-device file's key and the symbolic name.
// ctest: RESOURCE_LOCK datafolder;port80
#include "printer/T3Prn.h"

#include "core/ConfigurationVariables.h"
#include "core/FileIO.h"
#include "printer/Helpers.h"
#include "printer/HelpersWiring.h"
#include "core/Mutex.h"
#include "core/MutexNames.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/TyxoUSBStream.h"
#include "tests/support/DataFolder.h"
#include "tests/support/PrinterModelSuite.h"
#include "tests/support/ScriptedInterfaceList.h"
#include "tests/support/SimulatorUSBDevice.h"
#include "tests/support/SimulatedNetwork.h"
#include "tests/support/StatusText.h"

namespace tyxo {
namespace {

using test::DataFolderPath;
using test::Exists;
using test::ListedEthernetStream;
using test::ReadRawFile;
using test::ExpectCode;
using test::Says;
using test::SimulatedNetwork;


// Printers are numbered from 1, and printer i sits at 127.0.0.i. The suite's base class supplies
// the network, stream, model and configuration that the tests below use without declaring them.
class T3PrnTest : public test::PrinterModelSuite<2> {
protected:
    // Builds the complete text of one listing entry: serial number, comma, space, address, colon
    // and port. The tests compare whole strings, so a change to the listing's format has to be
    // made here too.
    std::string listed(int i) { return network->printer(i).serialNumber() + ", " + network->address(i) + ":" + network->port(i); }
    // Uses an underscore between address and port, where the listing entry has a colon, because
    // Windows does not allow a colon in a file name.
    std::string deviceFile(int i) { return DataFolderPath() + "\\" + network->address(i) + "_" + network->port(i) + ".txt"; }

    // This overload hides the base class's function of the same name, so the call inside has to be
    // qualified. Unqualified, it would find only the two-argument version and not compile.
    void openByAddress(int i, std::string& name) { name = PrinterModelSuite::openByAddress(i); }
};

TEST_F(T3PrnTest, SymbolicNameIsSharedByAJobsTwoModelsAndNoOtherModelEmptiesIt) {
    std::string name;
    openByAddress(1, name);
    ASSERT_EQ(printer.GetSymbolicName(), "127.0.0.1");
    // A second Job's pair, built and dropped while the first holds its printer.
    {
        // The streams are declared before the models that point at them and so outlive them. Both
        // can be Ethernet streams because nothing is opened here; only the sharing of the name
        // matters.
        ListedEthernetStream otherStream;
        ListedEthernetStream usbStream;
        T3Prn usb(&usbStream);
        T3Prn other(&otherStream);
        other.ShareSymbolicName(usb);
        other.SetSymbolicName("127.0.0.9");
        EXPECT_EQ(usb.GetSymbolicName(), "127.0.0.9") << "the two models of one Job share the name";
    }
    EXPECT_EQ(printer.GetSymbolicName(), "127.0.0.1");
}

// A listing names no device: the model beside an open one lists without touching the name
// the two share, by which the open printer's device mutex is taken.
TEST_F(T3PrnTest, AListingBesideAnOpenModelLeavesTheSharedSymbolicName) {
    std::string name;
    openByAddress(1, name);
    ListedEthernetStream otherStream;
    ConfigurationVariables otherConfig;
    Helpers otherHelpers;
    T3Prn other(&otherStream);
    // Declared after the helpers, configuration and model it refers to, so it is destroyed before
    // them.
    const HelpersWiring otherWiring(otherHelpers, {.config = &otherConfig}, {&other});
    // Joins this model to the open one's name, so that anything the listing wrote to the name
    // would show up in the last check.
    other.ShareSymbolicName(printer);
    network->listAll(otherStream);
    std::vector<std::string> list;
    // This model has not opened a printer itself, so its listing goes through even though the
    // other model holds printer 1 open.
    ASSERT_EQ(other.EnumeratePrinters(list, false), 0);
    EXPECT_EQ(list, (std::vector<std::string>{listed(1), listed(2)}));
    EXPECT_EQ(printer.GetSymbolicName(), "127.0.0.1");
}

TEST_F(T3PrnTest, ListsEverySimulatedPrinterWithSerialAddressAndPort) {
    network->listAll(stream);
    std::vector<std::string> list;
    ASSERT_EQ(printer.EnumeratePrinters(list, false), 0);
    ASSERT_EQ(list, (std::vector<std::string>{listed(1), listed(2)}));
    // The map leads from serial number to bare address. The port appears in the listing entry but
    // not here.
    const auto& map = printer.GetDeviceMap();
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at(network->printer(1).serialNumber()), "127.0.0.1");
    EXPECT_EQ(map.at(network->printer(2).serialNumber()), "127.0.0.2");
    // The device list has one inner list per printer, each holding just the address, in the same
    // order as the listing.
    EXPECT_EQ(printer.GetDeviceList(), (std::vector<std::vector<std::string>>{{"127.0.0.1"}, {"127.0.0.2"}}));
    EXPECT_FALSE(stream.isOpen()) << "a listing leaves no connection open";
}

TEST_F(T3PrnTest, APrinterWithoutSerialIsListedAsInvalid) {
    sim::PrinterState state = network->printer(2).state();
    state.serialNumber = "";
    // The state was copied out above, so the emptied serial number takes effect only once the copy
    // is set back.
    network->printer(2).setState(state);
    network->listAll(stream);
    std::vector<std::string> list;
    printer.EnumeratePrinters(list, false);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1], "[INVALID], 127.0.0.2:" + network->port(2));
    // The placeholder also serves as the map key, so the address can still be looked up for a
    // printer that reports no serial number.
    EXPECT_EQ(printer.GetDeviceMap().at("[INVALID]"), "127.0.0.2");
}

TEST_F(T3PrnTest, APrinterOfAnotherFamilyIsNotListed) {
    sim::PrinterState state = network->printer(1).state();
    state.model = "Other-900";
    network->printer(1).setState(state);
    network->listAll(stream);
    std::vector<std::string> list;
    printer.EnumeratePrinters(list, false);
    // Printer 1 is passed over and the listing goes on to printer 2: one foreign device does not
    // end the run.
    EXPECT_EQ(list, (std::vector<std::string>{listed(2)}));
}

// A printer that does not answer is not listed under the identity of the one before it.
TEST_F(T3PrnTest, APrinterThatDoesNotAnswerIsNotListed) {
    network->listAll(stream);
    // The silent address goes last, right after a printer that answers. If the identity read from
    // printer 2 were carried over, it would appear here as a third entry.
    stream.printers.emplace_back("127.0.0.9", network->port(1));
    std::vector<std::string> list;
    printer.EnumeratePrinters(list, false);
    EXPECT_EQ(list, (std::vector<std::string>{listed(1), listed(2)}));
}

TEST_F(T3PrnTest, OpensByAddressAndTheNameBecomesTheSerialNumber) {
    std::string name;
    openByAddress(1, name);
    EXPECT_EQ(name, network->printer(1).serialNumber());
    EXPECT_TRUE(printer.IsOpen());
    EXPECT_EQ(printer.GetDeviceName(), network->printer(1).serialNumber());
    // The two names part ways on opening: the device name is now the serial number, while the
    // symbolic name keeps the address.
    EXPECT_EQ(printer.GetSymbolicName(), "127.0.0.1");
    EXPECT_EQ(config.devInfo.model, "Tyxo3-32");
    EXPECT_EQ(config.devInfo.transportType, "ENET");
    ASSERT_TRUE(Exists(deviceFile(1))) << "the per-device file is named by address, \"_\" and port";
    // The file holds the serial number and nothing else, not even a line end. This content is what
    // a listing shows for a printer that is busy elsewhere.
    EXPECT_EQ(ReadRawFile(deviceFile(1)), network->printer(1).serialNumber());
    EXPECT_EQ(config.networkInfo.firmwareVersion, "1.10.2") << "the module's version is read while opening";

    printer.Close();
    EXPECT_FALSE(printer.IsOpen());
    EXPECT_TRUE(printer.GetDeviceName().empty());
    EXPECT_FALSE(Exists(deviceFile(1))) << "Close deletes the per-device file";
}

TEST_F(T3PrnTest, OpensByTheListedName) {
    network->listAll(stream);
    std::vector<std::string> list;
    printer.EnumeratePrinters(list, false);
    network->aim(stream, 2);
    std::string name = network->printer(2).serialNumber();
    ASSERT_EQ(printer.Open(name), 0);
    stream.setOpenedAddress();
    EXPECT_TRUE(printer.IsOpen());
    // The name was already a serial number, so opening leaves it as it was. The symbolic name
    // checked next shows which address it was resolved to.
    EXPECT_EQ(name, network->printer(2).serialNumber());
    EXPECT_EQ(printer.GetSymbolicName(), "127.0.0.2");
}

TEST_F(T3PrnTest, OpenWhileOpenIsRefused) {
    std::string name;
    openByAddress(1, name);
    std::string again = network->address(1);
    try {
        printer.Open(again);
        // FAIL leaves the test at once, so an open that wrongly succeeds cannot slip past the
        // catch block unnoticed.
        FAIL() << "expected " << Says(65002);
    } catch (const Error& error) {
        ExpectCode(error, 65002);
        EXPECT_EQ(error.component, "Open");
    }
    // The refusal must not disturb the connection that is already there.
    EXPECT_TRUE(printer.IsOpen());
}

TEST_F(T3PrnTest, OpeningAnAddressWhereNoPrinterAnswersFails) {
    network->aim(stream, 1);
    // Moves the stream's address from printer 1 to one where the network simulates no printer.
    stream.setBroadcastAddress("127.0.0.9");
    std::string name = "127.0.0.9";
    try {
        printer.Open(name);
        FAIL() << "expected an error";
    } catch (const Error& error) {
        // Any non-zero id will do, so this test does not pin down which error a failed connection
        // gives.
        EXPECT_NE(error.getId(), 0);
    }
    EXPECT_FALSE(printer.IsOpen());
    EXPECT_TRUE(printer.GetDeviceName().empty());
    EXPECT_TRUE(test::ListFolder(DataFolderPath()).empty()) << "a failed open leaves no per-device file";
}

TEST_F(T3PrnTest, OpeningANameNoListingFindsFails) {
    network->aim(stream, 1);
    std::string name = "NO-SUCH-SERIAL";
    try {
        printer.Open(name);
        FAIL() << "expected " << Says(65003);
    } catch (const Error& error) {
        // 65003 is the code for a name that matches no printer, as opposed to 65002 for a model
        // that is already open. The USB test below expects the same code.
        ExpectCode(error, 65003);
    }
    EXPECT_FALSE(printer.IsOpen());
}

// The open state, not the network connection (which is not held between exchanges),
// refuses a listing: it must not point the stream at other printers.
TEST_F(T3PrnTest, AListingWhileAPrinterIsOpenIsRefusedAndChangesNothing) {
    std::string name;
    openByAddress(1, name);
    ASSERT_FALSE(stream.isOpen()) << "the data connection is closed between exchanges";
    // Emptied before the listing, so that any frame found afterwards must come from the listing
    // itself.
    network->printer(2).clearLog();
    network->listAll(stream);

    std::vector<std::string> list;
    try {
        printer.EnumeratePrinters(list, false);
        FAIL() << "expected " << Says(65002);
    } catch (const Error& error) {
        ExpectCode(error, 65002);
        // Opening twice gives the same code with the component "Open"; the component tells the two
        // refusals apart.
        EXPECT_EQ(error.component, "Tyxo");
        EXPECT_EQ(error.getType(), Retry);
    }
    // The list is filled before the error is thrown: it holds the open printer's serial number
    // alone, without address and port.
    EXPECT_EQ(list, (std::vector<std::string>{network->printer(1).serialNumber()}));
    EXPECT_TRUE(network->printer(2).frames().empty()) << "no other printer was probed";
    EXPECT_EQ(config.devInfo.serialNumber, network->printer(1).serialNumber());

    // Later commands still reach the open printer.
    network->printer(1).clearLog();
    std::string word;
    CommandStatus status;
    Error error;
    printer.GetDeviceStatus(word, status, error, true);
    ExpectCode(error, 0);
    EXPECT_EQ(word, "idle");
    // The log was cleared just before the status call, so a frame in it proves that "idle" came
    // from the printer and not from a stored value.
    EXPECT_FALSE(network->printer(1).commandFrames().empty());
}

// Another process holds a printer's device mutex: the listing gives up on it after two
// waits and lists it under the name that process wrote, read under the key it wrote
// (address, "_" and port). The waits are shortened here; the next test has the real one.
TEST_F(T3PrnTest, ABusyPrinterIsListedUnderThePerDeviceFileOfItsHolder) {
    const std::string key = network->address(2) + "_" + network->port(2);
    // Plays the holder's part by leaving its name on disk. It has to be there before the listing
    // gives up on the lock and looks for it.
    ASSERT_TRUE(Helpers::WriteDeviceFile(key, "HOLDER-NAME"));
    HANDLE held = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The lock needs a thread of its own, because a Windows mutex lets the thread that owns it in
    // again without waiting. The lambda captures by reference, so the thread must be joined before
    // the events are closed.
    std::thread holder([&] {
        // The mutex is named from the address alone, whereas the per-device file's key also
        // includes the port.
        Mutex mutex(MutexNames::Symbolic(network->address(2)));
        mutex.lock(1000);
        ::SetEvent(held);
        ::WaitForSingleObject(release, 120000);
        mutex.unlock();
    });
    // The listing may start only once the lock is really held; otherwise it could get there first
    // and probe the printer.
    ASSERT_EQ(::WaitForSingleObject(held, 10000), WAIT_OBJECT_0);

    network->listAll(stream);
    std::vector<std::string> list;
    // The wait is a static setting shared by every model in the process, so it is put back right
    // after the listing. Two waits of 200 ms make the listing give up after about 400 ms instead
    // of the full time.
    T3Prn::SetListingLockWait(200);
    printer.EnumeratePrinters(list, false);
    T3Prn::SetListingLockWait(T3Prn::kDeviceLockMs);
    ::SetEvent(release);
    holder.join();
    ::CloseHandle(held);
    ::CloseHandle(release);
    // The busy printer's entry is the file's text as it stands, with no address or port added.
    EXPECT_EQ(list, (std::vector<std::string>{listed(1), "HOLDER-NAME"}));
    EXPECT_EQ(printer.GetDeviceMap().at("HOLDER-NAME"), "127.0.0.2");
    EXPECT_TRUE(network->printer(2).frames().empty()) << "a busy printer is not probed";
}

// With the real wait, a holder that lets go within it leaves the printer to be probed and
// listed under its own serial number.
TEST_F(T3PrnTest, AListingWaitsForAPrinterThatIsBusyForAMoment) {
    HANDLE held = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
        Mutex mutex(MutexNames::Symbolic(network->address(2)));
        mutex.lock(1000);
        ::SetEvent(held);
        ::Sleep(1000);
        mutex.unlock();
    });
    // Once this returns, the holder keeps the lock for about one more second, so the listing meets
    // a busy printer first.
    ASSERT_EQ(::WaitForSingleObject(held, 10000), WAIT_OBJECT_0);
    network->listAll(stream);
    std::vector<std::string> list;
    printer.EnumeratePrinters(list, false);
    holder.join();
    ::CloseHandle(held);
    // Printer 2's full entry shows that it was probed after the lock came free, since no
    // per-device file was written for it in this test.
    EXPECT_EQ(list, (std::vector<std::string>{listed(1), listed(2)}));
}

TEST_F(T3PrnTest, SettingsReachTheStreamAndTheProtocol) {
    printer.SetHttpPort(8080);
    EXPECT_EQ(printer.GetHttpPort(), 8080u);
    // Puts back the port on which the simulated network serves HTTP.
    printer.SetHttpPort(SimulatedNetwork::kHttpPort);
    T3Prn::SetReadMagDataTimeout(1234);
    EXPECT_EQ(T3Prn::GetReadMagDataTimeout(), 1234);
    // The timeout is static as well; setting it to 70000 keeps the 1234 from reaching later tests
    // in the same process.
    T3Prn::SetReadMagDataTimeout(70000);
    // Two different values, so that swapping sleep and retry on the way in or out would be
    // noticed.
    printer.SetInputBufferParams(500, 180);
    uint32_t sleep = 0, retry = 0;
    printer.GetInputBufferParams(sleep, retry);
    EXPECT_EQ(sleep, 500u);
    EXPECT_EQ(retry, 180u);
    EXPECT_TRUE(printer.IsLittleEndian());
    EXPECT_EQ(printer.GetDeviceType(), "ENET");
}

// ------------------------------------------------------------------ USB

class T3PrnUsbTest : public test::DataFolderTest {
protected:
    void SetUp() override {
        test::DataFolderTest::SetUp();
        stream.setReadTimeout(3000);
        stream.setWriteTimeout(3000);
    }
    void TearDown() override {
        // Runs after every test, including those that opened nothing, so Close has to accept a
        // model that is not open. It comes before the base class's teardown because closing
        // deletes a file in the data folder.
        printer.Close();
        test::DataFolderTest::TearDown();
    }
    // A USB printer has no address or port, so its device path is the key. The path contains
    // backslashes, which a file name cannot, hence the conversion by MakeFileName.
    std::string deviceFile() const { return DataFolderPath() + "\\" + Helpers::MakeFileName(usb.path()) + ".txt"; }

    // The order of the members matters: each one is built on those above it, and destruction runs
    // in reverse. The wiring therefore goes first, then the model, its stream and finally the
    // simulated device.
    sim::SimulatedPrinter simulated{7};
    test::SimulatorUSBDevice usb{simulated};
    test::ScopedListing listing{{test::ScriptedInterfaceList::listed(usb.device().asInterface())}};
    TyxoUSBStream stream;
    ConfigurationVariables config;
    Helpers helpers;
    T3Prn printer{&stream};
    HelpersWiring wiring{helpers, {.config = &config}, {&printer}};
};

TEST_F(T3PrnUsbTest, ListsOpensAndClosesAUsbPrinter) {
    std::vector<std::string> list;
    ASSERT_EQ(printer.EnumeratePrinters(list, false), 0);
    // A USB entry is the serial number alone; the path is found only through the device map.
    ASSERT_EQ(list, (std::vector<std::string>{simulated.serialNumber()}));
    EXPECT_EQ(printer.GetDeviceMap().at(simulated.serialNumber()), usb.path());

    std::string name = simulated.serialNumber();
    ASSERT_EQ(printer.Open(name), 0);
    EXPECT_TRUE(printer.IsOpen());
    EXPECT_TRUE(stream.isOpen()) << "a USB printer stays open";
    EXPECT_EQ(printer.GetSymbolicName(), usb.path().substr(4));
    ASSERT_TRUE(Exists(deviceFile())) << deviceFile();
    EXPECT_EQ(ReadRawFile(deviceFile()), simulated.serialNumber());

    std::string word;
    CommandStatus status;
    Error error;
    printer.GetDeviceStatus(word, status, error, false);
    ExpectCode(error, 0);
    EXPECT_EQ(word, "idle");

    printer.Close();
    EXPECT_FALSE(printer.IsOpen());
    EXPECT_FALSE(Exists(deviceFile())) << "Close deletes the per-device file";
}

TEST_F(T3PrnUsbTest, ADeviceOfAnotherFamilyIsNeitherProbedNorListed) {
    // The device ID string is enough to rule this device out, before a single frame is sent to it.
    usb.device().setDeviceIds({"MFG:Other Maker;MDL:Other-900;CMD:pcl;SN:123;"});
    std::vector<std::string> list;
    printer.EnumeratePrinters(list, false);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(simulated.frames().empty()) << "it was not probed";
}

TEST_F(T3PrnUsbTest, APrinterWhoseModelIsNotOfTheFamilyIsProbedButNotListed) {
    // The manufacturer field passes the first test although the model field says "Other". The
    // printer is then asked for its model, and that answer, set to "Other-900" below, keeps it out
    // of the list.
    usb.device().setDeviceIds({"MFG:Orvane Card Printer;MDL:Other;CMD:pcl;SN:123;"});
    sim::PrinterState state = simulated.state();
    state.model = "Other-900";
    simulated.setState(state);
    std::vector<std::string> list;
    printer.EnumeratePrinters(list, false);
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(simulated.frames().empty()) << "it was probed";
}

TEST_F(T3PrnUsbTest, OpeningAnUnknownSerialFails) {
    std::string name = "NOT-THIS-ONE";
    try {
        printer.Open(name);
        FAIL() << "expected " << Says(65003);
    } catch (const Error& error) {
        ExpectCode(error, 65003);
    }
    EXPECT_FALSE(printer.IsOpen());
    // The failed open leaves nothing in the data folder, so no other process can take the printer
    // for one in use.
    EXPECT_TRUE(test::ListFolder(DataFolderPath()).empty());
}

}  // namespace
}  // namespace tyxo
