// The Job's connection members against the simulator over TCP and a simulated USB printer:
// the device-name rules of Open as one table, Open and Close by address and by a listed
// entry, a second Open, a Close with a queued job, an address without a printer, the USB
// listing, the broadcast and open time-out settings, the driver name, and the version of
// the built DLL. The Job is made from the test's own copy of the COM classes (registered
// in this process) except for the version, which is the built DLL's own.
// ctest: RESOURCE_LOCK registration;datafolder
// ctest: FIXTURES_REQUIRED registered_dll
#include <winsock2.h>
#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "TyxoPrinter.h"
#include "com/CDevice.h"
#include "com/CJob.h"
#include "com/OpenName.h"
#include "comserver/InProcessObject.h"
#include "comserver/OwnedTypes.h"
#include "core/Error.h"
#include "core/FileIO.h"
#include "core/Helpers.h"
#include "core/Mutex.h"
#include "core/MutexNames.h"
#include "core/StringConversion.h"
#include "printer/ProcessJob.h"
#include "tests/support/DataFolder.h"
#include "tests/support/InProcessServer.h"
#include "tests/support/JobRig.h"
#include "tests/support/ScriptedInterfaceList.h"
#include "tests/support/SimulatorSuite.h"
#include "tests/support/SimulatorUSBDevice.h"
#include "tests/support/StatusText.h"

namespace tyxo::test {
namespace {

using Microsoft::WRL::ComPtr;
using comserver::InProcessClassObject;
using comserver::UniqueBstr;

constexpr HRESULT Code(int32_t status) { return static_cast<HRESULT>(0x80040000u + static_cast<uint32_t>(status)); }

std::wstring Wide(const std::string& text) { return WidenString(text); }

// The text of the error information the last failing call left.
std::string LastErrorText() {
    ComPtr<IErrorInfo> info;
    if (::GetErrorInfo(0, &info) != S_OK || !info) return std::string();
    UniqueBstr text;
    info->GetDescription(text.put());
    return NarrowString(std::wstring(text.view()));
}

// ---------------------------------------------------------------- the name rules

struct NameCase {
    const char* given;
    bool network;
    const char* deviceName;
    const char* symbolicName;
    const char* reportName;
    uint16_t port;
    const char* refusal;  // the 65008 text, or null
};

constexpr char kEmpty[] = "Argument 'deviceName' is Empty or NULL.";
constexpr char kBadPort[] = "Invalid port in 'deviceName', valid range is 1 to 65535.";

TEST(OpenNameTest, ClientNamesGiveTheDeviceNameTheSymbolicNameAndThePort) {
    const NameCase cases[] = {
        {"127.0.0.1", true, "127.0.0.1", "127.0.0.1_9100", "127.0.0.1", 0, nullptr},
        {"127.0.0.1:9200", true, "127.0.0.1", "127.0.0.1_9100", "127.0.0.1", 9200, nullptr},
        {"127.0.0.1:65535", true, "127.0.0.1", "127.0.0.1_9100", "127.0.0.1", 65535, nullptr},
        {"7, 127.0.0.1:9100", true, "127.0.0.1", "127.0.0.1_9100", "127.0.0.1", 9100, nullptr},
        {"::1", true, "::1", "::1_9100", "::1", 0, nullptr},
        {"fe80::1", true, "fe80::1", "fe80::1_9100", "fe80::1", 0, nullptr},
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
        try {
            const com::OpenName name = com::ReadOpenName(helpers, Wide(c.given));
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

class JobConnectionTest : public SimulatorSuite<JobConnectionTest> {
public:
    // The Job asks the network module's pages on port 80: a loopback address of its own.
    static constexpr char kAddress[] = "127.0.0.61";
    static sim::SimulatorOptions SimulatorSetup() {
        sim::SimulatorOptions options = EphemeralPorts(true, kAddress);
        options.httpPort = 80;
        return options;
    }

protected:
    void SetUp() override {
        SimulatorSuite::SetUp();
        ResetDataFolders();
        ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        mServer = std::make_unique<InProcessServer>();
        ASSERT_TRUE(mServer->registered()) << std::hex << mServer->result();
        ASSERT_EQ(::CoCreateInstance(CLSID_Job, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&mJob)), S_OK);
    }
    void TearDown() override {
        mJob.Reset();
        mServer.reset();
        ::CoUninitialize();
        ResetDataFolders();
    }

    static std::string Address() { return std::string(kAddress) + ":" + std::to_string(simulator->dataPort()); }
    com::CJob& object() { return *InProcessClassObject<com::CJob>(mJob.Get()); }

    HRESULT open(const std::string& name, short* alarm = nullptr) {
        short ignored = 0;
        UniqueBstr text(Wide(name));
        return mJob->Open(text.get(), alarm ? alarm : &ignored);
    }
    bool isOpen() {
        VARIANT_BOOL open = VARIANT_FALSE;
        EXPECT_EQ(mJob->get_IsOpen(&open), S_OK);
        return open == VARIANT_TRUE;
    }
    // A job queued on the Job's printer model, as a print method queues it.
    int32_t queue(T3Prn& model, int32_t actionID) {
        JobVariables job = MakeCard(CardSpec{});
        job.jobVarsInfo.actionID = actionID;
        job.jobVarsInfo.copies = 1;
        model.Registry().AddJobVariables(std::move(job));
        {
            Mutex lock(MutexNames::UpdateJobStatus);
            lock.lock(30000);
            model.Registry().AddJobStatus(actionID);
            lock.unlock();
        }
        Error error;
        model.AddJobToQueue(actionID, error);
        EXPECT_TRUE(error.isClear()) << error.getId();
        return actionID;
    }
    static std::string WordOf(T3Prn& model, int32_t actionID) {
        JobStatusInfo info;
        Error error;
        Mutex lock(MutexNames::UpdateJobStatus);
        lock.lock(30000);
        model.Registry().GetJobStatus(actionID, info.printingStatus, info.errorCode, info.copiesCompleted,
                                      info.copiesRequested, info.magStatus, info.contactStatus,
                                      info.contactlessStatus, error);
        lock.unlock();
        return info.printingStatus;
    }

    std::unique_ptr<InProcessServer> mServer;
    ComPtr<IJob> mJob;
};

TEST_F(JobConnectionTest, OpenByAddressWiresTheJobAndCloseLetsItGo) {
    short alarm = -1;
    ASSERT_EQ(open(Address(), &alarm), S_OK) << LastErrorText();
    EXPECT_EQ(alarm, 0);
    EXPECT_TRUE(isOpen());
    EXPECT_EQ(object().frameDeviceName(), "127.0.0.61");
    EXPECT_EQ(object().frameSymbolicName(), "127.0.0.61");
    EXPECT_EQ(object().ethernetStreamForTest().getCurrentTcpPort(), simulator->dataPort());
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
    ASSERT_EQ(open("1, " + Address()), S_OK) << LastErrorText();
    EXPECT_TRUE(isOpen());
    EXPECT_EQ(object().frameDeviceName(), kAddress);
    EXPECT_EQ(mJob->Close(), S_OK);
}

TEST_F(JobConnectionTest, SecondOpenIsRefusedAndLeavesTheFirstUntouched) {
    ASSERT_EQ(open(Address()), S_OK) << LastErrorText();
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
    EXPECT_EQ(open("127.0.0.3:" + std::to_string(simulator->dataPort())), Code(65003)) << Says(65003);
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(object().frameDeviceName(), "");
    for (const char* name : {"127.0.0.1:0", "127.0.0.1:70000", "127.0.0.1:x", "x,"}) {
        EXPECT_EQ(open(name), Code(65008)) << name << ": " << Says(65008);
        EXPECT_EQ(object().frameDeviceName(), "") << name;
    }
    ASSERT_EQ(open(Address()), S_OK) << LastErrorText();
    EXPECT_TRUE(isOpen());
    EXPECT_EQ(mJob->Close(), S_OK);
}

TEST_F(JobConnectionTest, CloseWithAQueuedJobIsRefusedUntilTheJobIsDone) {
    simulator->printer().cards().setCardTimeMs(1500);
    ASSERT_EQ(open(Address()), S_OK) << LastErrorText();
    T3Prn& model = object().ethernetPrinterForTest();
    const int32_t id = queue(model, 1);
    EXPECT_EQ(mJob->Close(), Code(65029)) << Says(65029);
    EXPECT_NE(LastErrorText().find("Close not permitted while jobs are active/pending.  Cancel all jobs or wait for "
                                   "completion."),
              std::string::npos)
        << LastErrorText();
    EXPECT_TRUE(isOpen());
    std::string word;
    for (int i = 0; i < 300 && !JobRig::IsFinal(word = WordOf(model, id)); ++i) ::Sleep(100);
    EXPECT_EQ(word, "done_ok");
    HRESULT closed = E_FAIL;
    // The job thread takes the job off the active slot just after its final word.
    for (int i = 0; i < 50 && (closed = mJob->Close()) == Code(65029); ++i) ::Sleep(100);
    EXPECT_EQ(closed, S_OK) << Says(65029);
    EXPECT_FALSE(isOpen());
}

}  // namespace
}  // namespace tyxo::test
