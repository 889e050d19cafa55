// The JobControl object of a Job opened on the simulator over TCP, through the registered
// TyxoPrinter.dll by a C++ client and a VBScript client: each setting read back after a write
// (kept, replaced or refused with its text), the order of its checks (open printer, encoder,
// argument), every member refused while no printer is open, and the settings dropped by
// Close. The test's own copy of the classes shows what the record holds where no member reads
// it back (the smart-card step, a refused write), and the "JobControl" mutex held by another
// process, waited for a shortened time.
// ctest: RESOURCE_LOCK registration;datafolder
// ctest: FIXTURES_REQUIRED registered_dll
#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TyxoPrinter.h"
#include "comserver/OwnedTypes.h"
#include "core/StringConversion.h"
#include "com/CJobControl.h"
#include "com/MethodFrame.h"
#include "comserver/InProcessObject.h"
#include "core/JobVariables.h"
#include "core/Mutex.h"
#include "core/MutexNames.h"
#include "simulator/engine/PrinterSimulator.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DataFolder.h"
#include "tests/support/InProcessServer.h"
#include "tests/support/MutexProbe.h"
#include "tests/support/StatusText.h"
#include "tests/support/SystemPrograms.h"

namespace tyxo::test {
namespace {

using Microsoft::WRL::ComPtr;
using comserver::InProcessClassObject;

// The simulator binds port 80 on this address, so no other server may use that port here while the
// suite runs.
constexpr char kAddress[] = "127.0.0.71";
// In all five codes the low 16 bits are the status: 65001 is 0xFDE9 and 1013 is 0x03F5.
constexpr HRESULT kDeviceNotOpen = static_cast<HRESULT>(0x8004FDE9);     // 65001
constexpr HRESULT kBadArgument = static_cast<HRESULT>(0x8004FDF0);       // 65008
constexpr HRESULT kNoSmartCard = static_cast<HRESULT>(0x8004FDF5);       // 65013
constexpr HRESULT kLockFailed = static_cast<HRESULT>(0x8004FDF9);        // 65017
constexpr HRESULT kNoMagneticEncoder = static_cast<HRESULT>(0x800403F5);  // 1013

// One setting as a client writes and reads it; the value read is widened to long.
struct Setting {
    // The key for SettingNamed, with the side in brackets where the setting has one. It is also
    // used to build the Get and Set names in the expected error texts.
    const char* name;
    // Takes a long, wider than some of the real argument types, so that a table can also hold
    // values outside the enumerations.
    std::function<HRESULT(IJobControl*, long)> set;
    std::function<HRESULT(IJobControl*, long*)> get;
};

// Makes a Setting from a property's put and get methods. It works for enumerations and for
// VARIANT_BOOL alike; a true value is read back as -1, which is what VARIANT_TRUE is.
template <class Enum>
Setting Property(const char* name, HRESULT (STDMETHODCALLTYPE IJobControl::*put)(Enum),
                 HRESULT (STDMETHODCALLTYPE IJobControl::*get)(Enum*)) {
    // The cast adds no check, so an unknown number such as 7 reaches the property as it is and the
    // property has to deal with it.
    return {name, [put](IJobControl* c, long v) { return (c->*put)(static_cast<Enum>(v)); },
            [get](IJobControl* c, long* out) {
                // Starts at zero, because the result is copied out even when the getter fails and
                // must not be an uninitialised value then.
                Enum value{};
                const HRESULT hr = (c->*get)(&value);
                *out = static_cast<long>(value);
                return hr;
            }};
}

// Binds one side to a pair of intensity methods, so a method pair appears in the table once for
// each side. The side and both method pointers are captured by value, since the Setting outlives
// this call.
Setting Intensity(const char* name, SideEnum side,
                  HRESULT (STDMETHODCALLTYPE IJobControl::*set)(SideEnum, short),
                  HRESULT (STDMETHODCALLTYPE IJobControl::*get)(SideEnum, short*)) {
    // The argument is a short, so table values have to stay within its range; 32767 is the largest
    // that arrives unchanged.
    return {name, [=](IJobControl* c, long v) { return (c->*set)(side, static_cast<short>(v)); },
            [=](IJobControl* c, long* out) {
                short value = 0;
                const HRESULT hr = (c->*get)(side, &value);
                *out = value;
                return hr;
            }};
}

// Like Intensity, but with the methods fixed and the value passed on as an enumeration. All its
// bits arrive, so 0x10001 isn't shortened to 1 on the way.
Setting MonoConv(const char* name, SideEnum side) {
    return {name, [=](IJobControl* c, long v) { return c->SetMonoConvType(side, static_cast<MonoConvTypeEnum>(v)); },
            [=](IJobControl* c, long* out) {
                MonoConvTypeEnum value{};
                const HRESULT hr = c->GetMonoConvType(side, &value);
                *out = value;
                return hr;
            }};
}

// Finds a setting by its name with a linear search. The list is static because the caller gets a
// reference into it; it is built on the first call and shared by all tests.
const Setting& SettingNamed(const std::string& name) {
    static const std::vector<Setting> settings = {
        Property<VARIANT_BOOL>("MagVerification", &IJobControl::put_MagVerification, &IJobControl::get_MagVerification),
        Property<MagEncodingTypeEnum>("MagEncodingType", &IJobControl::put_MagEncodingType,
                                      &IJobControl::get_MagEncodingType),
        Property<MagCoercivityEnum>("MagCoercivity", &IJobControl::put_MagCoercivity, &IJobControl::get_MagCoercivity),
        Property<FeederSourceEnum>("FeederSource", &IJobControl::put_FeederSource, &IJobControl::get_FeederSource),
        Property<DestinationTypeEnum>("Destination", &IJobControl::put_Destination, &IJobControl::get_Destination),
        Property<DataSourceEnum>("DataSource", &IJobControl::put_DataSource, &IJobControl::get_DataSource),
        Property<VARIANT_BOOL>("DeleteAfter", &IJobControl::put_DeleteAfter, &IJobControl::get_DeleteAfter),
        Intensity("Yellow(Front)", Front, &IJobControl::SetYellowIntensity, &IJobControl::GetYellowIntensity),
        Intensity("Yellow(Back)", Back, &IJobControl::SetYellowIntensity, &IJobControl::GetYellowIntensity),
        Intensity("Magenta(Front)", Front, &IJobControl::SetMagentaIntensity, &IJobControl::GetMagentaIntensity),
        Intensity("Magenta(Back)", Back, &IJobControl::SetMagentaIntensity, &IJobControl::GetMagentaIntensity),
        Intensity("Cyan(Front)", Front, &IJobControl::SetCyanIntensity, &IJobControl::GetCyanIntensity),
        Intensity("Cyan(5)", static_cast<SideEnum>(5), &IJobControl::SetCyanIntensity, &IJobControl::GetCyanIntensity),
        Intensity("Cyan(Back)", Back, &IJobControl::SetCyanIntensity, &IJobControl::GetCyanIntensity),
        Intensity("Black(Front)", Front, &IJobControl::SetBlackIntensity, &IJobControl::GetBlackIntensity),
        Intensity("Black(Back)", Back, &IJobControl::SetBlackIntensity, &IJobControl::GetBlackIntensity),
        MonoConv("MonoConv(Front)", Front),
        MonoConv("MonoConv(Back)", Back),
        MonoConv("MonoConv(-1)", static_cast<SideEnum>(-1)),
    };
    for (const Setting& setting : settings)
        if (name == setting.name) return setting;
    // A misspelt name fails the test but still returns a usable setting, so the caller never works
    // with a dangling reference.
    ADD_FAILURE() << "no setting " << name;
    return settings.front();
}

// Every member with arguments it takes, for the members' common refusals.
struct MemberCall {
    // The name the SDK puts in its error text. It begins with Get or Set for properties too, where
    // the interface has get_ and put_.
    const char* reportName;
    std::function<HRESULT(IJobControl*)> call;
};

std::vector<MemberCall> AllMembers() {
    // Static because the lambdas run after this function has returned and still write here. Static
    // variables can also be used without a capture. Their contents are never looked at; the calls
    // only need valid addresses.
    static VARIANT_BOOL flag;
    static MagEncodingTypeEnum encoding;
    static MagCoercivityEnum coercivity;
    static FeederSourceEnum feeder;
    static DestinationTypeEnum destination;
    static DataSourceEnum tracks;
    static MonoConvTypeEnum conversion;
    static short value;
    return {
        {"GetMagVerification", [](IJobControl* c) { return c->get_MagVerification(&flag); }},
        {"SetMagVerification", [](IJobControl* c) { return c->put_MagVerification(VARIANT_TRUE); }},
        {"GetMagEncodingType", [](IJobControl* c) { return c->get_MagEncodingType(&encoding); }},
        {"SetMagEncodingType", [](IJobControl* c) { return c->put_MagEncodingType(JIS); }},
        {"GetMagCoercivity", [](IJobControl* c) { return c->get_MagCoercivity(&coercivity); }},
        {"SetMagCoercivity", [](IJobControl* c) { return c->put_MagCoercivity(LowCo); }},
        {"GetFeederSource", [](IJobControl* c) { return c->get_FeederSource(&feeder); }},
        {"SetFeederSource", [](IJobControl* c) { return c->put_FeederSource(Internal); }},
        {"GetDestination", [](IJobControl* c) { return c->get_Destination(&destination); }},
        {"SetDestination", [](IJobControl* c) { return c->put_Destination(Hold); }},
        {"SetYellowIntensity", [](IJobControl* c) { return c->SetYellowIntensity(Front, 10); }},
        {"GetYellowIntensity", [](IJobControl* c) { return c->GetYellowIntensity(Front, &value); }},
        {"GetMagentaIntensity", [](IJobControl* c) { return c->GetMagentaIntensity(Back, &value); }},
        {"SetMagentaIntensity", [](IJobControl* c) { return c->SetMagentaIntensity(Back, 10); }},
        {"GetCyanIntensity", [](IJobControl* c) { return c->GetCyanIntensity(Front, &value); }},
        {"SetCyanIntensity", [](IJobControl* c) { return c->SetCyanIntensity(Front, 10); }},
        {"GetBlackIntensity", [](IJobControl* c) { return c->GetBlackIntensity(Back, &value); }},
        {"SetBlackIntensity", [](IJobControl* c) { return c->SetBlackIntensity(Back, 10); }},
        {"GetDataSource", [](IJobControl* c) { return c->get_DataSource(&tracks); }},
        {"SetDataSource", [](IJobControl* c) { return c->put_DataSource(Track2Data); }},
        {"SetMonoConvType", [](IJobControl* c) { return c->SetMonoConvType(Front, MonoText); }},
        {"GetMonoConvType", [](IJobControl* c) { return c->GetMonoConvType(Front, &conversion); }},
        {"GetDeleteAfter", [](IJobControl* c) { return c->get_DeleteAfter(&flag); }},
        {"SetDeleteAfter", [](IJobControl* c) { return c->put_DeleteAfter(VARIANT_TRUE); }},
        {"SmartCardConfiguration", [](IJobControl* c) { return c->SmartCardConfiguration(Front, Contact); }},
    };
}

// Each member on that JobControl fails with 65001 and its report name in the text.
void ExpectEveryMemberRefusedAsNotOpen(IJobControl* control, const char* when) {
    // The arguments are valid for every member, so the missing connection is the only reason left
    // for a refusal.
    for (const MemberCall& member : AllMembers()) {
        EXPECT_EQ(member.call(control), kDeviceNotOpen) << member.reportName << " " << when << ": " << Says(65001);
        // Compares the complete text, so the member's name, the status and the wording all have to
        // be right.
        EXPECT_EQ(ErrorInfoText(), std::string(member.reportName) + " Failed (65001) - SDK: Device not open.")
            << when;
    }
}

// A Job with its JobControl, and the simulator its Open reaches. Through the registered DLL,
// or through the test's own copy of the classes when inProcess.
class JobControlTest : public DataFolderTest {
protected:
    // Starts one simulator for all tests of a suite. The class derived below is a suite of its own
    // to the test framework, so this runs again for it.
    static void SetUpTestSuite() {
        sim::SimulatorOptions options;
        options.address = kAddress;
        // Port 0 lets the system choose, so the number is known only after start. DeviceName asks
        // the running simulator for it.
        options.dataPort = 0;
        options.httpPort = 80;  // the SDK asks the network module on port 80
        simulator = new sim::PrinterSimulator(options);
        std::string error;
        // The simulator fills in the reason only for the failure message.
        ASSERT_TRUE(simulator->start(&error)) << error;
    }
    static void TearDownTestSuite() {
        delete simulator;
        // Cleared because the next suite uses the same static pointer.
        simulator = nullptr;
    }

    // The default argument gives the test framework the constructor without parameters it needs,
    // and means the registered DLL is used unless a derived class asks otherwise.
    explicit JobControlTest(bool inProcess = false) : mInProcess(inProcess) {}

    void SetUp() override {
        DataFolderTest::SetUp();
        // Undoes what an earlier test changed through openWith, such as a missing encoder. The
        // simulator itself lives on from test to test.
        simulator->reset();
        // Waits up to 2 s until the previous test's data connection is gone, so that it can't be
        // mistaken for one of this test.
        ASSERT_TRUE(simulator->printer().waitForOpenConnections(sim::Channel::Data, 0, 2000));
        ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        // Has to happen before CoCreateInstance, because the registration in this process decides
        // whether the Job comes from the test's copy or from the DLL.
        if (mInProcess) {
            mServer = std::make_unique<InProcessServer>();
            ASSERT_TRUE(mServer->registered()) << std::hex << mServer->result();
        }
        ASSERT_EQ(::CoCreateInstance(CLSID_Job, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&mJob)), S_OK);
        // Fetched before any Open. The tests thereby also show that one JobControl object follows
        // its Job through opening, closing and opening again.
        ASSERT_EQ(mJob->get_JobControl(&mControl), S_OK);
    }
    void TearDown() override {
        // Takes back the short lock wait that the mutex test sets, so it doesn't carry over to the
        // tests that follow in this process.
        com::SetLockTimeoutForTest(0);
        mControl.Reset();
        // A test may have released the Job already, hence the check. Close is called without
        // looking at the state, because closing a closed Job succeeds.
        if (mJob) mJob->Close();
        mJob.Reset();
        // The registration goes after the objects made through it, and all of them before
        // CoUninitialize.
        mServer.reset();
        ::CoUninitialize();
        DataFolderTest::TearDown();
    }

    // Valid only while the simulator runs, since the port comes from there.
    static std::string DeviceName() { return std::string(kAddress) + ":" + std::to_string(simulator->dataPort()); }

    // Open on the simulator as it stands, or after the test has changed its options.
    void open() {
        // Must be overwritten with 0 by Open; otherwise the check below fails.
        short alarm = -1;
        comserver::UniqueBstr name(WidenString(DeviceName()));
        // An ASSERT in a helper leaves only the helper. That is why the tests wrap open and
        // openWith in ASSERT_NO_FATAL_FAILURE, which stops the test itself.
        ASSERT_EQ(mJob->Open(name.get(), &alarm), S_OK) << ErrorInfoText();
        ASSERT_EQ(alarm, 0);
    }
    // Changes a copy of the printer's state and puts it back before connecting, so the Job meets
    // the changed printer from its first request on.
    void openWith(const std::function<void(sim::PrinterState&)>& change) {
        sim::PrinterState state = simulator->printer().state();
        change(state);
        simulator->printer().setState(state);
        open();
    }

    // Shared by both suites, which run one after the other; each creates its own simulator and
    // deletes it.
    static inline sim::PrinterSimulator* simulator = nullptr;
    // Set once in the constructor and read in SetUp, where it decides between the two sources of
    // the Job.
    const bool mInProcess;
    // The three are declared so that plain destruction releases the control first, then the Job,
    // then the registration. It stays empty in tests that use the DLL.
    std::unique_ptr<InProcessServer> mServer;
    ComPtr<IJob> mJob;
    ComPtr<IJobControl> mControl;
};

// The test's own copy of the classes, whose job record and lock wait the test can reach.
class InProcessJobControlTest : public JobControlTest {
protected:
    InProcessJobControlTest() : JobControlTest(true) {}
    // Gives a reference to the live record, so each call shows the state after the last write. The
    // tests use it only after a successful open.
    const JobVarsInfoStruct& record() {
        return InProcessClassObject<com::CJobControl>(mControl.Get())->context().jobVars->jobVarsInfo;
    }
};

TEST_F(JobControlTest, EachSettingReadsBackKeptReplacedOrRefused) {
    // Without an open printer every row would fail with 65001, so the test stops here at once.
    ASSERT_NO_FATAL_FAILURE(open());
    struct Case {
        const char* setting;
        // Makes "replaced" distinguishable from "kept". Destination starts at 1, so reading Eject
        // after the input 2 proves that the unknown value was replaced and not merely ignored.
        long prior;      // written first, and what a refused write leaves
        long input;
        HRESULT result;
        long readBack;
        const char* text;  // the refusal's report text
    };
    // Two policies show in the rows. An intensity beyond -100 to 100 is refused and the old value
    // stays: 40 is written, 101 fails, 40 is read. An unknown enumeration value succeeds but is
    // stored as a default: FeederSource 7 reads as CardFeeder. The rows 0x10004 and 0x10001 would
    // be 4 and 1 if cut to 16 bits; they read as NoData and MonoDiffusion, so the check sees the
    // whole number. For the two flags any nonzero input, such as 2, reads as VARIANT_TRUE.
    const Case cases[] = {
        {"Yellow(Front)", 0, 100, S_OK, 100, nullptr},
        {"Yellow(Back)", 0, -100, S_OK, -100, nullptr},
        {"Yellow(Front)", 40, 101, kBadArgument, 40,
         "SetYellowIntensity Failed (65008) - Invalid intensity value: 101 - min value: -100, max value: 100."},
        {"Yellow(Back)", -40, -101, kBadArgument, -40,
         "SetYellowIntensity Failed (65008) - Invalid intensity value: -101 - min value: -100, max value: 100."},
        {"Magenta(Front)", 0, 55, S_OK, 55, nullptr},
        {"Magenta(Back)", 7, 101, kBadArgument, 7,
         "SetMagentaIntensity Failed (65008) - Invalid intensity value: 101 - min value: -100, max value: 100."},
        {"Cyan(Back)", 0, -100, S_OK, -100, nullptr},
        {"Cyan(Front)", 3, -101, kBadArgument, 3,
         "SetCyanIntensity Failed (65008) - Invalid intensity value: -101 - min value: -100, max value: 100."},
        {"Black(Front)", 0, 1, S_OK, 1, nullptr},
        {"Black(Back)", 9, 32767, kBadArgument, 9,
         "SetBlackIntensity Failed (65008) - Invalid intensity value: 32767 - min value: -100, max value: 100."},
        {"FeederSource", 0, 7, S_OK, CardFeeder, nullptr},
        {"FeederSource", 1, AutoDetect, S_OK, AutoDetect, nullptr},
        {"FeederSource", 0, -1, S_OK, CardFeeder, nullptr},
        {"Destination", 1, 2, S_OK, Eject, nullptr},
        {"Destination", 0, Hold, S_OK, Hold, nullptr},
        {"MagCoercivity", 0, 5, S_OK, HighCo, nullptr},
        {"MagCoercivity", 1, LowCo, S_OK, LowCo, nullptr},
        {"MagEncodingType", 1, -1, S_OK, ISO, nullptr},
        {"MagEncodingType", 0, JIS, S_OK, JIS, nullptr},
        {"DataSource", 1, 3, S_OK, NoData, nullptr},
        {"DataSource", 0, Track3Data, S_OK, Track3Data, nullptr},
        {"DataSource", 2, 0x10004, S_OK, NoData, nullptr},  // tested on all 32 bits, not the low 16
        {"MonoConv(Front)", 2, 9, S_OK, MonoDiffusion, nullptr},
        {"MonoConv(Back)", 0, MonoText, S_OK, MonoText, nullptr},
        {"MonoConv(Back)", 3, 0x10001, S_OK, MonoDiffusion, nullptr},
        {"MagVerification", 0, 2, S_OK, VARIANT_TRUE, nullptr},
        {"MagVerification", 1, 0, S_OK, VARIANT_FALSE, nullptr},
        {"DeleteAfter", 0, 2, S_OK, VARIANT_TRUE, nullptr},
        {"DeleteAfter", 1, VARIANT_FALSE, S_OK, VARIANT_FALSE, nullptr},
    };
    for (const Case& c : cases) {
        const Setting& setting = SettingNamed(c.setting);
        const std::string what = std::string(c.setting) + " := " + std::to_string(c.input);
        // An ASSERT, because without its starting value the rest of the row proves nothing.
        ASSERT_EQ(setting.set(mControl.Get(), c.prior), S_OK) << what << " (prior value): " << ErrorInfoText();
        EXPECT_EQ(setting.set(mControl.Get(), c.input), c.result) << what << ": " << ErrorInfoText();
        // Only refusals have a text to compare; the rows that succeed leave it null.
        if (c.text != nullptr) {
            EXPECT_EQ(ErrorInfoText(), c.text) << what;
        }
        long value = -12345;
        // Read through the getter after a refusal too, which shows that the refused write left the
        // member usable.
        EXPECT_EQ(setting.get(mControl.Get(), &value), S_OK) << what << ": " << ErrorInfoText();
        EXPECT_EQ(value, c.readBack) << what;
    }
}

TEST_F(JobControlTest, FrontSelectsTheFrontFieldAndEveryOtherSideTheBack) {
    ASSERT_NO_FATAL_FAILURE(open());
    long value = -1;
    // 5 is no side of the enumeration. The write is accepted and goes to the back, as the two
    // reads below show.
    ASSERT_EQ(SettingNamed("Cyan(5)").set(mControl.Get(), 33), S_OK) << ErrorInfoText();
    ASSERT_EQ(SettingNamed("Cyan(Back)").get(mControl.Get(), &value), S_OK);
    EXPECT_EQ(value, 33) << "side 5 wrote the back field";
    ASSERT_EQ(SettingNamed("Cyan(Front)").get(mControl.Get(), &value), S_OK);
    EXPECT_EQ(value, 0) << "the front field is untouched";
    // The other direction: written through the proper back side and read through side 5.
    ASSERT_EQ(SettingNamed("Cyan(Back)").set(mControl.Get(), -8), S_OK);
    ASSERT_EQ(SettingNamed("Cyan(5)").get(mControl.Get(), &value), S_OK);
    EXPECT_EQ(value, -8) << "side 5 reads the back field";

    // The same rule for the conversion type, here with a negative side, so that a test such as
    // "greater than zero" would be noticed.
    ASSERT_EQ(SettingNamed("MonoConv(-1)").set(mControl.Get(), MonoBarcode), S_OK);
    ASSERT_EQ(SettingNamed("MonoConv(Back)").get(mControl.Get(), &value), S_OK);
    EXPECT_EQ(value, MonoBarcode);
    ASSERT_EQ(SettingNamed("MonoConv(Front)").get(mControl.Get(), &value), S_OK);
    EXPECT_EQ(value, MonoDiffusion);
}

TEST_F(JobControlTest, DefaultsOfAFreshRecord) {
    ASSERT_NO_FATAL_FAILURE(open());
    // For the enumerations these are the same values that replace an unknown input, for example
    // CardFeeder, Eject and MonoDiffusion. A change of one default therefore needs a look at both
    // tests.
    const struct {
        const char* setting;
        long value;
    } defaults[] = {
        {"MagVerification", VARIANT_TRUE}, {"MagEncodingType", ISO},   {"MagCoercivity", HighCo},
        {"FeederSource", CardFeeder},      {"Destination", Eject},     {"DataSource", NoData},
        {"DeleteAfter", VARIANT_FALSE},    {"Yellow(Front)", 0},       {"Black(Back)", 0},
        {"MonoConv(Front)", MonoDiffusion},
    };
    for (const auto& d : defaults) {
        long value = -12345;
        EXPECT_EQ(SettingNamed(d.setting).get(mControl.Get(), &value), S_OK) << d.setting << ": " << ErrorInfoText();
        EXPECT_EQ(value, d.value) << d.setting;
    }
}

TEST_F(JobControlTest, NullOutputsAreRefusedWithTheirTextsAndNothingWritten) {
    ASSERT_NO_FATAL_FAILURE(open());
    // These calls go straight to the interface, because the getters in Setting always pass a valid
    // local variable. The property getters share one general text; the methods with a side name
    // the argument that was null.
    const struct {
        const char* reportName;
        std::function<HRESULT(IJobControl*)> call;
        const char* description;
    } cases[] = {
        {"GetMagVerification", [](IJobControl* c) { return c->get_MagVerification(nullptr); }, "Arguments cannot be NULL."},
        {"GetMagEncodingType", [](IJobControl* c) { return c->get_MagEncodingType(nullptr); }, "Arguments cannot be NULL."},
        {"GetMagCoercivity", [](IJobControl* c) { return c->get_MagCoercivity(nullptr); }, "Arguments cannot be NULL."},
        {"GetFeederSource", [](IJobControl* c) { return c->get_FeederSource(nullptr); }, "Arguments cannot be NULL."},
        {"GetDestination", [](IJobControl* c) { return c->get_Destination(nullptr); }, "Arguments cannot be NULL."},
        {"GetDataSource", [](IJobControl* c) { return c->get_DataSource(nullptr); }, "Arguments cannot be NULL."},
        {"GetDeleteAfter", [](IJobControl* c) { return c->get_DeleteAfter(nullptr); }, "Arguments cannot be NULL."},
        {"GetYellowIntensity", [](IJobControl* c) { return c->GetYellowIntensity(Front, nullptr); },
         "Argument 'value' cannot be NULL."},
        {"GetMagentaIntensity", [](IJobControl* c) { return c->GetMagentaIntensity(Back, nullptr); },
         "Argument 'value' cannot be NULL."},
        {"GetCyanIntensity", [](IJobControl* c) { return c->GetCyanIntensity(Front, nullptr); },
         "Argument 'value' cannot be NULL."},
        {"GetBlackIntensity", [](IJobControl* c) { return c->GetBlackIntensity(Back, nullptr); },
         "Argument 'value' cannot be NULL."},
        {"GetMonoConvType", [](IJobControl* c) { return c->GetMonoConvType(Front, nullptr); },
         "Argument 'convType' cannot be NULL."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(mControl.Get()), kBadArgument) << c.reportName << ": " << Says(65008);
        // The text is put together from the report name, the status and the description, so the
        // table holds only the parts that differ.
        EXPECT_EQ(ErrorInfoText(), std::string(c.reportName) + " Failed (65008) - " + c.description);
    }
}

TEST_F(JobControlTest, WithoutAMagneticEncoderTheMagneticMembersFailBothWaysAndDataSourceWorks) {
    // The encoder has to be missing before Open, so the change is made through openWith.
    ASSERT_NO_FATAL_FAILURE(openWith([](sim::PrinterState& s) { s.magEncoder = false; }));
    for (const char* name : {"MagVerification", "MagEncodingType", "MagCoercivity"}) {
        // The getter and the setter are both tried, since reading a magnetic setting is refused
        // just as writing it is.
        const Setting& setting = SettingNamed(name);
        long value = 77;
        EXPECT_EQ(setting.get(mControl.Get(), &value), kNoMagneticEncoder) << name << ": " << Says(1013);
        EXPECT_EQ(ErrorInfoText(), std::string("Get") + name + " Failed (1013) - VRY: No magnetic encoder installed.");
        EXPECT_EQ(setting.set(mControl.Get(), 1), kNoMagneticEncoder) << name << ": " << Says(1013);
        EXPECT_EQ(ErrorInfoText(), std::string("Set") + name + " Failed (1013) - VRY: No magnetic encoder installed.");
    }
    // Two things are wrong with this call, the missing encoder and the null output. The 1013 shows
    // which check comes first; with an encoder the same call gives 65008.
    EXPECT_EQ(mControl->get_MagVerification(nullptr), kNoMagneticEncoder) << "the encoder is checked before the output";

    long value = -1;
    // DataSource belongs with the tracks by its values but isn't tied to the encoder: it can be
    // written and read on this printer.
    EXPECT_EQ(SettingNamed("DataSource").set(mControl.Get(), Track1Data), S_OK) << ErrorInfoText();
    EXPECT_EQ(SettingNamed("DataSource").get(mControl.Get(), &value), S_OK) << ErrorInfoText();
    EXPECT_EQ(value, Track1Data);
}

TEST_F(JobControlTest, SmartCardConfigurationNeedsAnEncoderThenATypeAndStoresBoth) {
    // No smart-card encoder: 65013 even for type None, whose own refusal comes later.
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(mControl->SmartCardConfiguration(Front, None), kNoSmartCard) << Says(65013);
    EXPECT_EQ(ErrorInfoText(), "SmartCardConfiguration Failed (65013) - SDK: SmartCard Encoder is not available.");
    // A valid side and type are refused in the same way, so the answer depends on the missing
    // encoder alone.
    EXPECT_EQ(mControl->SmartCardConfiguration(Back, Contact), kNoSmartCard) << Says(65013);
}

TEST_F(InProcessJobControlTest, SmartCardConfigurationWithTheInternalEncoderOnly) {
    // Only the contact encoder is switched on. One of the two encoders is enough to pass the check
    // that gave 65013 above.
    ASSERT_NO_FATAL_FAILURE(openWith([](sim::PrinterState& s) { s.contactEncoder = true; }));
    EXPECT_EQ(mControl->SmartCardConfiguration(Back, Contact), S_OK) << ErrorInfoText();
    // No member reads the smart-card step back, so the record is looked at directly: 1 for the
    // back side and 1 for Contact.
    EXPECT_EQ(record().smartCardSide, 1);
    EXPECT_EQ(record().smartCardType, 1);

    // With an encoder present the call gets as far as the type check, and None is now refused for
    // its own reason.
    EXPECT_EQ(mControl->SmartCardConfiguration(Front, None), kBadArgument) << Says(65008);
    EXPECT_EQ(ErrorInfoText(), "SmartCardConfiguration Failed (65008) - Invalid smartcard type.");
    EXPECT_EQ(record().smartCardSide, 1) << "a refused call changes no field";
    EXPECT_EQ(record().smartCardType, 1);

    // Values outside the enumerations are stored as their low 16 bits; only a 32-bit 0 is None.
    EXPECT_EQ(mControl->SmartCardConfiguration(static_cast<SideEnum>(7), static_cast<SmartCardTypeEnum>(0x10002)), S_OK);
    // The side 7 is stored as given and not mapped to the back as the intensities do. The type
    // 0x10002 keeps only its low 16 bits, which are 2.
    EXPECT_EQ(record().smartCardSide, 7);
    EXPECT_EQ(record().smartCardType, 2);
    // 0x10000 isn't zero, so it passes the check for None, and its low 16 bits are then stored as
    // 0. The record can thus hold the value that None itself is refused for.
    EXPECT_EQ(mControl->SmartCardConfiguration(Front, static_cast<SmartCardTypeEnum>(0x10000)), S_OK);
    EXPECT_EQ(record().smartCardType, 0);
}

TEST_F(InProcessJobControlTest, SmartCardConfigurationWithTheExternalEncoderOnly) {
    // The counterpart with only the contactless encoder, which passes the encoder check by itself
    // as well.
    ASSERT_NO_FATAL_FAILURE(openWith([](sim::PrinterState& s) { s.contactlessEncoder = true; }));
    EXPECT_EQ(mControl->SmartCardConfiguration(Front, Contactless), S_OK) << ErrorInfoText();
    EXPECT_EQ(record().smartCardSide, 0);
    EXPECT_EQ(record().smartCardType, 2);
}

TEST_F(InProcessJobControlTest, RefusedMagneticWritesChangeNoField) {
    ASSERT_NO_FATAL_FAILURE(openWith([](sim::PrinterState& s) { s.magEncoder = false; }));
    // Each of the three writes uses a value other than the default, so a write that slipped
    // through before the refusal would be seen in the record.
    EXPECT_EQ(mControl->put_MagVerification(VARIANT_FALSE), kNoMagneticEncoder) << Says(1013);
    EXPECT_EQ(mControl->put_MagCoercivity(LowCo), kNoMagneticEncoder) << Says(1013);
    EXPECT_EQ(mControl->put_MagEncodingType(JIS), kNoMagneticEncoder) << Says(1013);
    // The record holds the flag as 1, while a client reading the property gets VARIANT_TRUE, which
    // is -1.
    EXPECT_EQ(record().magVerification, 1);
    EXPECT_EQ(record().magCoercivity, HighCo);
    EXPECT_EQ(record().magEncodingType, ISO);
}

TEST_F(JobControlTest, EveryMemberFailsWithDeviceNotOpenBeforeOpen) {
    // mControl comes from a Job that has never been opened; SetUp doesn't open it.
    ExpectEveryMemberRefusedAsNotOpen(mControl.Get(), "before Open");
    // The open check comes before the output check and the encoder checks.
    EXPECT_EQ(mControl->get_FeederSource(nullptr), kDeviceNotOpen);
    // Neither the missing encoder nor the type None is reported here, although both would be
    // refused on an open printer.
    EXPECT_EQ(mControl->SmartCardConfiguration(Front, None), kDeviceNotOpen);
}

TEST_F(JobControlTest, EveryMemberFailsWithDeviceNotOpenOnOneCreatedDirectly) {
    ComPtr<IJobControl> direct;
    // A client can create this class without a Job. Such an object has no printer to refer to, and
    // it must answer like one whose Job is closed instead of crashing.
    ASSERT_EQ(::CoCreateInstance(CLSID_JobControl, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&direct)), S_OK);
    ExpectEveryMemberRefusedAsNotOpen(direct.Get(), "created directly");
}

TEST_F(JobControlTest, EveryMemberFailsWithDeviceNotOpenAfterCloseAndOnceItsJobIsReleased) {
    ASSERT_NO_FATAL_FAILURE(open());
    // A successful call first, so that the refusals after Close are known to come from Close.
    ASSERT_EQ(mControl->SetBlackIntensity(Front, 5), S_OK) << ErrorInfoText();
    ASSERT_EQ(mJob->Close(), S_OK) << ErrorInfoText();
    ExpectEveryMemberRefusedAsNotOpen(mControl.Get(), "after Close");
    // Opening the Job again brings the same JobControl object back to life; it doesn't have to be
    // fetched a second time.
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_EQ(mControl->SetBlackIntensity(Front, 5), S_OK) << ErrorInfoText();
    // Releases the Job without calling Close. The client's reference keeps the JobControl alive,
    // but it must no longer reach a printer through the Job that is gone. TearDown allows for the
    // empty mJob.
    mJob.Reset();
    ExpectEveryMemberRefusedAsNotOpen(mControl.Get(), "after its Job was released");
}

TEST_F(JobControlTest, CloseDropsTheSettingsOfTheNextJob) {
    ASSERT_NO_FATAL_FAILURE(open());
    // Both values differ from the defaults, so the reads after the second Open can tell a fresh
    // record from a kept one.
    ASSERT_EQ(mControl->SetYellowIntensity(Front, 60), S_OK) << ErrorInfoText();
    ASSERT_EQ(mControl->put_FeederSource(ATMSlot), S_OK) << ErrorInfoText();
    ASSERT_EQ(mJob->Close(), S_OK) << ErrorInfoText();
    ASSERT_NO_FATAL_FAILURE(open());
    short yellow = -1;
    // Starts with the old setting, so a getter that wrote nothing would fail the comparison below.
    FeederSourceEnum feeder = ATMSlot;
    EXPECT_EQ(mControl->GetYellowIntensity(Front, &yellow), S_OK) << ErrorInfoText();
    EXPECT_EQ(yellow, 0);
    EXPECT_EQ(mControl->get_FeederSource(&feeder), S_OK) << ErrorInfoText();
    EXPECT_EQ(feeder, CardFeeder);
}

TEST_F(InProcessJobControlTest, TheJobControlMutexHeldElsewhereFailsTheMemberWith65017) {
    ASSERT_NO_FATAL_FAILURE(open());
    // Shortens the wait for the mutex so the refusal comes quickly. It acts on this process's copy
    // of the classes, which is why the test needs the in-process suite.
    com::SetLockTimeoutForTest(300);
    // Two signals between the processes: the holder reports through the first that it has the
    // mutex, and this test tells it through the second to let go.
    NamedEvent ready, release;
    ChildProcess holder;
    ASSERT_TRUE(holder.Start({"hold", MutexNames::JobControl, ready.name(), release.name()}));
    // Needed before the call below. Without it the holder might not have the mutex yet and the
    // write would succeed.
    ASSERT_TRUE(holder.WaitForEvent(ready));
    // The value 20 is valid and the printer is open, so the lock is the only thing that can fail
    // here.
    EXPECT_EQ(mControl->SetYellowIntensity(Front, 20), kLockFailed) << Says(65017);
    EXPECT_EQ(record().yellowIntensityFront, 0) << "nothing is written without the mutex";
    release.set();
    // Waiting for the process to end makes sure that the mutex is free before the next write.
    holder.WaitForExit();

    EXPECT_EQ(mControl->SetYellowIntensity(Front, 20), S_OK) << ErrorInfoText();
    // This call fails inside the member on purpose, to see below that the error path releases the
    // mutex as well.
    EXPECT_EQ(mControl->SetYellowIntensity(Front, 101), kBadArgument);
    // Has to be tried from elsewhere: a Windows mutex can be taken again by the thread that owns
    // it, so a check on this thread would not notice that it was still held.
    EXPECT_TRUE(FreeElsewhere(MutexNames::JobControl)) << "the mutex is let go after a success and a failure";
}

// A VBScript client of an open Job: the properties read back, and the methods without a
// typed [out] parameter answered as the C++ client is (a script cannot call the getters
// whose value is a typed [out]).
TEST_F(JobControlTest, ScriptSetsAndReadsTheSettingsOfAnOpenJob) {
    // With "On Error Resume Next" a failing call doesn't stop the script but stays in Err until
    // Report prints and clears it. The property lines aren't reported one by one; a failure in any
    // of them would still be in Err at "properties". Line breaks are taken out of the descriptions
    // so that each report is one line to search for. The last read, after job.Close, shows the
    // refusal on an object the script still holds.
    ProgramRun run = RunVbscript(
        "On Error Resume Next\r\n"
        "Set job = CreateObject(\"TyxoPrinter.Job\")\r\n"
        "alarm = job.Open(\"" + DeviceName() + "\")\r\n"
        "If Err.Number <> 0 Then WScript.Echo \"open=\" & Hex(Err.Number) & \" \" & Err.Description : WScript.Quit 1\r\n"
        "Set c = job.JobControl\r\n"
        "Sub Report(name)\r\n"
        "  WScript.Echo name & \"=\" & Hex(Err.Number) & \" \" & "
        "Replace(Replace(Err.Description, vbCr, \"\"), vbLf, \"\")\r\n"
        "  Err.Clear\r\n"
        "End Sub\r\n"
        "c.FeederSource = 7 : WScript.Echo \"feeder7=\" & c.FeederSource\r\n"
        "c.FeederSource = 3 : WScript.Echo \"feeder3=\" & c.FeederSource\r\n"
        "c.Destination = 2 : WScript.Echo \"destination2=\" & c.Destination\r\n"
        "c.MagCoercivity = 5 : WScript.Echo \"coercivity5=\" & c.MagCoercivity\r\n"
        "c.MagEncodingType = -1 : WScript.Echo \"encoding-1=\" & c.MagEncodingType\r\n"
        "c.DataSource = 3 : WScript.Echo \"tracks3=\" & c.DataSource\r\n"
        "c.DataSource = 4 : WScript.Echo \"tracks4=\" & c.DataSource\r\n"
        "c.MagVerification = 2 : WScript.Echo \"verify2=\" & c.MagVerification\r\n"
        "c.DeleteAfter = True : WScript.Echo \"delete=\" & c.DeleteAfter\r\n"
        "Report \"properties\"\r\n"
        "c.SetYellowIntensity 0, 100 : Report \"yellow100\"\r\n"
        "c.SetYellowIntensity 1, -101 : Report \"yellow-101\"\r\n"
        "c.SetMagentaIntensity 5, 101 : Report \"magenta101\"\r\n"
        "c.SetCyanIntensity 1, -100 : Report \"cyan-100\"\r\n"
        "c.SetBlackIntensity 0, 0 : Report \"black0\"\r\n"
        "c.SetMonoConvType 0, 9 : Report \"mono9\"\r\n"
        "c.SmartCardConfiguration 1, 1 : Report \"smartcard\"\r\n"
        "job.Close\r\n"
        "x = c.FeederSource : Report \"closed\"\r\n"
        "WScript.Quit 0\r\n");
    // The script quits with 1 if Open fails, so that case ends here with its output and not in a
    // series of missing lines.
    ASSERT_TRUE(run.succeeded()) << Describe(run);
    // "properties=0 " and its like end in a blank because the description after it is empty. The
    // blank also makes sure that the whole code is 0. The inputs 7, 2, 5, -1 and 3 come back as
    // the defaults, as they do for the C++ client, and VBScript prints the flags as True.
    const char* const lines[] = {
        "feeder7=1",
        "feeder3=3",
        "destination2=0",
        "coercivity5=1",
        "encoding-1=0",
        "tracks3=0",
        "tracks4=4",
        "verify2=True",
        "delete=True",
        "properties=0 ",
        "yellow100=0 ",
        "yellow-101=8004FDF0 SetYellowIntensity Failed (65008) - Invalid intensity value: -101 - min value: -100, "
        "max value: 100.",
        "magenta101=8004FDF0 SetMagentaIntensity Failed (65008) - Invalid intensity value: 101 - min value: -100, "
        "max value: 100.",
        "cyan-100=0 ",
        "black0=0 ",
        "mono9=0 ",
        "smartcard=8004FDF5 SmartCardConfiguration Failed (65013) - SDK: SmartCard Encoder is not available.",
        "closed=8004FDE9 GetFeederSource Failed (65001) - SDK: Device not open.",
    };
    // Looks for each line anywhere in the output, so the order isn't checked and one missing line
    // doesn't hide the others.
    for (const char* line : lines) EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << Describe(run);
}

// A VBScript client: the members a script can call (no typed [out] parameter) on a closed Job.
TEST(JobControlScriptTest, ScriptSeesEveryMemberItCanCallRefusedOnAClosedJob) {
    // Needs no simulator, because nothing is opened. The script keeps only the JobControl and not
    // the Job it came from. Each member is reported under its own report name, which lets the
    // check below build both halves of the line from one string.
    ProgramRun run = RunVbscript(
        "On Error Resume Next\r\n"
        "Set c = CreateObject(\"TyxoPrinter.Job\").JobControl\r\n"
        "If Err.Number <> 0 Then WScript.Echo \"create=\" & Hex(Err.Number) : WScript.Quit 1\r\n"
        "Sub Report(name)\r\n"
        "  WScript.Echo name & \"=\" & Hex(Err.Number) & \" \" & "
        "Replace(Replace(Err.Description, vbCr, \"\"), vbLf, \"\")\r\n"
        "  Err.Clear\r\n"
        "End Sub\r\n"
        "x = c.MagVerification : Report \"GetMagVerification\"\r\n"
        "c.MagVerification = True : Report \"SetMagVerification\"\r\n"
        "x = c.MagEncodingType : Report \"GetMagEncodingType\"\r\n"
        "c.MagEncodingType = 1 : Report \"SetMagEncodingType\"\r\n"
        "x = c.MagCoercivity : Report \"GetMagCoercivity\"\r\n"
        "c.MagCoercivity = 0 : Report \"SetMagCoercivity\"\r\n"
        "x = c.FeederSource : Report \"GetFeederSource\"\r\n"
        "c.FeederSource = 2 : Report \"SetFeederSource\"\r\n"
        "x = c.Destination : Report \"GetDestination\"\r\n"
        "c.Destination = 1 : Report \"SetDestination\"\r\n"
        "x = c.DataSource : Report \"GetDataSource\"\r\n"
        "c.DataSource = 4 : Report \"SetDataSource\"\r\n"
        "x = c.DeleteAfter : Report \"GetDeleteAfter\"\r\n"
        "c.DeleteAfter = True : Report \"SetDeleteAfter\"\r\n"
        "c.SetYellowIntensity 0, 10 : Report \"SetYellowIntensity\"\r\n"
        "c.SetMagentaIntensity 1, 10 : Report \"SetMagentaIntensity\"\r\n"
        "c.SetCyanIntensity 0, 10 : Report \"SetCyanIntensity\"\r\n"
        "c.SetBlackIntensity 1, 10 : Report \"SetBlackIntensity\"\r\n"
        "c.SetMonoConvType 0, 3 : Report \"SetMonoConvType\"\r\n"
        "c.SmartCardConfiguration 0, 1 : Report \"SmartCardConfiguration\"\r\n"
        "WScript.Quit 0\r\n");
    ASSERT_TRUE(run.succeeded()) << Describe(run);
    // These are the members of AllMembers without the five getters that take a side, the four
    // intensities and the conversion type, since a script can't call those.
    for (const char* member :
         {"GetMagVerification", "SetMagVerification", "GetMagEncodingType", "SetMagEncodingType", "GetMagCoercivity",
          "SetMagCoercivity", "GetFeederSource", "SetFeederSource", "GetDestination", "SetDestination",
          "GetDataSource", "SetDataSource", "GetDeleteAfter", "SetDeleteAfter", "SetYellowIntensity",
          "SetMagentaIntensity", "SetCyanIntensity", "SetBlackIntensity", "SetMonoConvType",
          "SmartCardConfiguration"}) {
        // The name appears twice: first as the label the script printed, then as the SDK's own
        // report name in the description. 8004FDE9 is the code for 65001.
        const std::string line =
            std::string(member) + "=8004FDE9 " + member + " Failed (65001) - SDK: Device not open.";
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << Describe(run);
    }
}

}  // namespace
}  // namespace tyxo::test
