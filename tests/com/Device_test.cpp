// The Device object's members against a simulated network printer over TCP (its module's
// pages on port 80) and a simulated USB printer, with the library's class objects
// registered in this process: the Device frame, the settings, status, the job counters of
// jobs the job engine prints, panel, raw commands, network settings and firmware, each
// through IDevice as a client calls it.
// ctest: RESOURCE_LOCK registration;datafolder;port80
#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "TyxoPrinter.h"
#include "com/CDevice.h"
#include "com/MethodFrame.h"
#include "comm/TyxoUSBStream.h"
#include "comserver/InProcessObject.h"
#include "core/Mutex.h"
#include "core/MutexNames.h"
#include "core/StringConversion.h"
#include "printer/HelpersWiring.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DataFolder.h"
#include "tests/support/InProcessServer.h"
#include "tests/support/JobRig.h"
#include "tests/support/PrinterModelSuite.h"
#include "tests/support/ScriptedInterfaceList.h"
#include "tests/support/SimulatorUSBDevice.h"
#include "tests/support/StatusText.h"

namespace tyxo::test {
namespace {
// Set by FailingAllocations: on this thread, an allocation above it fails.
thread_local size_t tFailAbove = 0;
}  // namespace
}  // namespace tyxo::test

// The allocation stand-in of this executable: memory runs out for a large allocation while
// a test asks for it, and only on the test's own thread. The runtime's own operator delete
// frees with free(), as the one it replaces allocated with malloc().
void* operator new(std::size_t size) {
    // A bound of 0 means no limit. The comparison is strict, so with a bound of 1048576 a request
    // of exactly 1048576 bytes still succeeds and one of 1048577 throws. The bound is
    // thread_local, so threads other than the one that set it allocate as usual.
    if (tyxo::test::tFailAbove != 0 && size > tyxo::test::tFailAbove) throw std::bad_alloc();
    // malloc(0) may return null without being out of memory, so a request of 0 bytes is made as 1.
    // A null block then means failure and falls through to the throw below.
    if (void* block = std::malloc(size != 0 ? size : 1)) return block;
    throw std::bad_alloc();
}

namespace tyxo::test {
namespace {

using Microsoft::WRL::ComPtr;

// While it lives, allocations above the bound fail on this thread.
class FailingAllocations {
public:
    // The bound applies to the constructing thread, so the object must be made on the thread that
    // runs the call under test. A bound of 0 would switch the failures off instead of refusing
    // every allocation.
    explicit FailingAllocations(size_t above) { tFailAbove = above; }
    // The bound goes back to 0, not to the value it had before, so these objects are not meant to
    // be nested: the end of an inner one would also end the outer one's effect.
    ~FailingAllocations() { tFailAbove = 0; }
    // A copy would reset the bound in its own destructor while the first object is still alive, so
    // copying is ruled out.
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
};

// The low 16 bits of the code are put under the failure prefix 0x80040000: 65001 is 0xFDE9 and
// gives 0x8004FDE9, 7008 is 0x1B60 and gives 0x80041B60. Code 0 would still give a failing
// HRESULT, so callers that accept success compare with S_OK instead.
constexpr HRESULT ResultOf(int32_t code) { return static_cast<HRESULT>(0x80040000u + (code & 0xFFFF)); }

// Takes the BSTR over and frees it, so a string can be passed here once and must not be freed or
// read again by the caller. A null BSTR gives an empty text, which means the result does not tell
// null from empty.
std::wstring Text(BSTR text) {
    // SysStringLen reads the stored length, so a zero character inside the text does not cut the
    // copy short.
    std::wstring copy = text ? std::wstring(text, ::SysStringLen(text)) : std::wstring();
    ::SysFreeString(text);
    return copy;
}

// Frees its argument too, through Text(). Tests that read some outputs this way free just the
// remaining ones by hand.
std::string Narrow(BSTR text) { return NarrowString(Text(text)); }

// The failing member's report, "<name> Failed (<code>) - <text>".
std::string Report(const char* name, int32_t code, const std::string& text) {
    // Builds the whole expected line for comparison with ErrorInfoText(): Report("MoveCard",
    // 65008, "Invalid value for 'steps'.") gives "MoveCard Failed (65008) - Invalid value for
    // 'steps'."
    return std::string(name) + " Failed (" + std::to_string(code) + ") - " + text;
}

// Owns an input string for as long as a call needs it. A temporary lives to the end of the full
// expression, so Bstr(L"HELLO") may be written straight into an argument list, but a BSTR taken
// from it must not be kept past that statement.
class Bstr {
public:
    // The length is passed explicitly, so zero characters inside the text survive; the firmware
    // test with a cut name depends on it. An empty text gives a BSTR of length 0 that is not null,
    // which lets tests tell an empty argument from a null one.
    explicit Bstr(const std::wstring& text) : mText(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    ~Bstr() { ::SysFreeString(mText); }
    // Lends the pointer without giving it away; the destructor still frees it. It must therefore
    // never be handed to Text() or Narrow(), which would free it a first time.
    operator BSTR() const { return mText; }

private:
    BSTR mText;
};

// A file of the temporary folder for this process, made and removed by its wide name.
class TempFile {
public:
    // Fatal gtest assertions cannot be used in a constructor, so a failed creation is recorded
    // with EXPECT and the object is still built. The handle is tested again below for that reason.
    TempFile(const std::wstring& name, const std::string& bytes) {
        wchar_t folder[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, folder);
        // GetTempPathW returns a path that ends in a backslash, so the name is joined directly. In
        // process 1234 the name "printer.bin" becomes "tyxo-device-1234-printer.bin"; the process
        // id keeps two runs at the same time from sharing a file.
        mPath = std::wstring(folder) + L"tyxo-device-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + name;
        // CREATE_ALWAYS replaces a file that an aborted run left under the same name. The share
        // mode is 0, so nobody else can open the file until the handle is closed, and that has to
        // happen before a Device is asked to read it.
        HANDLE file = ::CreateFileW(mPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
        EXPECT_NE(file, INVALID_HANDLE_VALUE) << "cannot make " << NarrowString(mPath);
        DWORD written = 0;
        if (file != INVALID_HANDLE_VALUE) {
            // The size is cast to DWORD, which is ample for the few kilobytes the tests write. The
            // bytes go out unchanged, embedded zeros included.
            EXPECT_TRUE(::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
            ::CloseHandle(file);
        }
    }
    ~TempFile() { ::DeleteFileW(mPath.c_str()); }
    const std::wstring& wide() const { return mPath; }

private:
    std::wstring mPath;
};

// A Device made by CoCreateInstance from this process's class objects, over the fixture
// that gives it a printer model.
template <class Base>
class WithDevice : public Base {
protected:
    // The order matters: the base fixture first, then COM on this thread, then the class objects,
    // and only then the Device that is made from them. S_OK is required of CoInitializeEx because
    // S_FALSE would mean that the thread had already been initialized by someone else.
    void SetUp() override {
        Base::SetUp();
        ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        // Until the class objects are registered, CoCreateInstance would look CLSID_Device up
        // elsewhere, and object() could not count on an instance that lives in this process.
        mServer = std::make_unique<InProcessServer>();
        ASSERT_TRUE(mServer->registered()) << std::hex << mServer->result();
        ASSERT_EQ(::CoCreateInstance(CLSID_Device, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&device)), S_OK);
    }
    // Undoes SetUp in reverse. The Device is released while COM is still initialized and its class
    // objects are still registered, and the base fixture goes last because in DeviceTest it owns
    // the printer model that the Device was lent.
    void TearDown() override {
        // Puts back the lock wait after a test that shortened it, as the setting is not tied to
        // one Device and would carry over to the tests that follow.
        com::SetLockTimeoutForTest(0);
        device.Reset();
        mServer.reset();
        ::CoUninitialize();
        Base::TearDown();
    }
    // Goes from the interface to the C++ object behind it, for the calls that are no part of
    // IDevice: attach(), detach(), commandStatus() and frameDeviceName(). The tests use it on the
    // thread that made the Device, where the pointer is the object itself and not a proxy.
    com::CDevice* object() { return comserver::InProcessClassObject<com::CDevice>(device.Get()); }

    ComPtr<IDevice> device;
    std::unique_ptr<InProcessServer> mServer;
};

// The suite's printer model, lent the way its Job lends it.
class DeviceTest : public WithDevice<PrinterModelSuite<1>> {
protected:
    sim::SimulatedPrinter& simulated() { return network->printer(1); }
    // Reads the whole state, lets the caller change some fields and writes all of it back, so
    // fields the caller does not touch keep their values.
    void setState(const std::function<void(sim::PrinterState&)>& change) {
        sim::PrinterState state = simulated().state();
        change(state);
        simulated().setState(state);
    }
    // The name must be stored before lend(), which passes it on. The log is cleared last, so
    // commands() and sent() show what the members under test caused and not the traffic of
    // opening.
    void open() {
        mName = openByAddress(1);
        lend();
        simulated().clearLog();
    }
    // Kept apart from open() so that a test can lend the model again after detach() without
    // opening it a second time.
    void lend() {
        // The Device gets addresses of the fixture's own objects. What a member caches therefore
        // shows up in config at once, and closing printer here is seen by the Device as well.
        object()->attach(com::JobContext{&config, nullptr, &printer, &helpers, WidenString(mName)});
    }
    // The commands the printer received, without the status queries ("?STAT" included).
    std::vector<std::string> commands() {
        // Built afresh from the simulator's log at each call, in the order received, so the result
        // changes after clearLog() or another member call.
        std::vector<std::string> texts;
        for (const sim::Frame& frame : simulated().commandFrames())
            if (frame.text != "?STAT") texts.push_back(frame.text);
        return texts;
    }
    // Compares the whole command, value included: after "+O 48" was received, sent("+O 48") is
    // true and sent("+O") is false.
    bool sent(const std::string& text) {
        for (const std::string& command : commands())
            if (command == text) return true;
        return false;
    }

    std::string mName;
};

// Every member but GetStatusMessageString, with and without its output pointers.
struct MemberCall {
    const char* name;  // the report name its failures carry
    // With withPointers false, each output pointer of the call is null. Members that have no
    // output pointer ignore the flag and are simply called the same way twice.
    std::function<HRESULT(IDevice*, bool withPointers)> call;
};

// The calls carry arguments that are mostly out of range or null on purpose: offset -1, offset 99,
// bias 500, 0 steps, a null firmware name. If a member looked at its arguments before asking
// whether a device is open, it would answer 65008 here instead of 65001.
std::vector<MemberCall> EveryLockedMember() {
    // These outputs are static because the lambdas are called after this function has returned.
    // One variable serves several parameters of the same call, so their contents mean nothing and
    // no test reads them.
    static BSTR b;
    static LONG l;
    static short s;
    static VARIANT_BOOL vb;
    static VARIANT v;
    static TransferTypeEnum tt;
    static ATMModeEnum atm;
    static PrintOptimizationModeEnum pom;
    // Each helper turns the flag into a pointer or null. The lambdas that use them capture them by
    // value, again because they outlive this function.
    auto B = [](bool p) { return p ? &b : nullptr; };
    auto L = [](bool p) { return p ? &l : nullptr; };
    auto S = [](bool p) { return p ? &s : nullptr; };
    return {
        {"GetHeadResistance", [=](IDevice* d, bool p) { return d->get_HeadResistance(L(p)); }},
        {"SetHeadResistance", [](IDevice* d, bool) { return d->put_HeadResistance(3000); }},
        {"GetNetworkParams",
         [=](IDevice* d, bool p) { return d->GetNetworkParams(B(p), B(p), B(p), B(p), p ? &vb : nullptr, S(p)); }},
        {"SetNetworkParams", [=](IDevice* d, bool p) { return d->SetNetworkParams(nullptr, nullptr, nullptr, NoChange, S(p)); }},
        {"GetDeviceInfo",
         [=](IDevice* d, bool p) { return d->GetDeviceInfo(B(p), B(p), B(p), B(p), B(p), B(p), B(p), S(p)); }},
        {"GetMagneticEncoderConfiguration",
         [=](IDevice* d, bool p) { return d->GetMagneticEncoderConfiguration(B(p), B(p), S(p)); }},
        {"GetTotalCardCount", [=](IDevice* d, bool p) { return d->GetTotalCardCount(L(p), S(p)); }},
        {"GetPrinterStatus",
         [=](IDevice* d, bool p) { return d->GetPrinterStatus(B(p), L(p), L(p), L(p), L(p), L(p), L(p), L(p), S(p)); }},
        {"GetRibbonParams", [=](IDevice* d, bool p) { return d->GetRibbonParams(L(p), B(p), B(p), L(p), L(p), S(p)); }},
        {"GetSensorStates", [=](IDevice* d, bool p) { return d->GetSensorStates(p ? &v : nullptr, S(p)); }},
        {"GetSensorValues", [=](IDevice* d, bool p) { return d->GetSensorValues(p ? &v : nullptr, S(p)); }},
        {"GetSmartCardConfiguration", [=](IDevice* d, bool p) { return d->GetSmartCardConfiguration(B(p), S(p)); }},
        {"UpgradeFirmware", [=](IDevice* d, bool p) { return d->UpgradeFirmware(nullptr, S(p)); }},
        {"SetXOffset", [=](IDevice* d, bool p) { return d->SetXOffset(Front, -1, S(p)); }},
        {"GetXOffset", [=](IDevice* d, bool p) { return d->GetXOffset(Front, S(p), S(p)); }},
        {"MoveCard", [=](IDevice* d, bool p) { return d->MoveCard(Forward, 0, S(p)); }},
        {"GetYOffset", [=](IDevice* d, bool p) { return d->GetYOffset(Back, S(p), S(p)); }},
        {"SetYOffset", [=](IDevice* d, bool p) { return d->SetYOffset(Back, 99, S(p)); }},
        {"BuildOCPMessage", [](IDevice* d, bool) { return d->BuildOCPMessage(nullptr, Normal); }},
        {"DisplayOCPMessage", [=](IDevice* d, bool p) { return d->DisplayOCPMessage(S(p)); }},
        {"ClearOCPMessage", [=](IDevice* d, bool p) { return d->ClearOCPMessage(S(p)); }},
        {"GetConfiguration", [=](IDevice* d, bool p) { return d->GetConfiguration(B(p), S(p)); }},
        {"GetCardPreFeed", [](IDevice* d, bool p) { return d->get_CardPreFeed(p ? &vb : nullptr); }},
        {"SetPreFeed", [](IDevice* d, bool) { return d->put_CardPreFeed(VARIANT_TRUE); }},
        {"GetSmartCardOffset", [=](IDevice* d, bool p) { return d->get_SmartCardOffset(L(p)); }},
        {"SetSmartCardOffset", [](IDevice* d, bool) { return d->put_SmartCardOffset(5); }},
        {"GetATMMode", [](IDevice* d, bool p) { return d->get_ATMMode(p ? &atm : nullptr); }},
        {"SetATMMode", [](IDevice* d, bool) { return d->put_ATMMode(static_cast<ATMModeEnum>(1)); }},
        {"GetPrintCapability", [](IDevice* d, bool p) { return d->get_PrintCapability(p ? &tt : nullptr); }},
        {"GetDisplayedOCPMessage", [=](IDevice* d, bool p) { return d->GetDisplayedOCPMessage(B(p), S(p)); }},
        {"UpgradeEthernetFirmware", [=](IDevice* d, bool p) { return d->UpgradeEthernetFirmware(nullptr, S(p)); }},
        {"GetEndOfPrint", [=](IDevice* d, bool p) { return d->get_EndOfPrint(S(p)); }},
        {"SetEndOfPrint", [](IDevice* d, bool) { return d->put_EndOfPrint(99); }},
        {"GetMonoBias", [=](IDevice* d, bool p) { return d->get_MonoBias(S(p)); }},
        {"SetMonoBias", [](IDevice* d, bool) { return d->put_MonoBias(500); }},
        {"SendCommand", [=](IDevice* d, bool p) { return d->SendCommand(nullptr, B(p), S(p)); }},
        {"GetErrorCount", [=](IDevice* d, bool p) { return d->GetErrorCount(L(p), S(p)); }},
        {"GetPrintOptimizationMode", [](IDevice* d, bool p) { return d->get_PrintOptimizationMode(p ? &pom : nullptr); }},
        {"SetPrintOptimizationMode", [](IDevice* d, bool) { return d->put_PrintOptimizationMode(Speed); }},
    };
}

TEST_F(DeviceTest, EveryMemberButTheMessageLookupNeedsAnOpenDeviceAndReportsUnderItsName) {
    // The list must grow with the interface: a new member that takes the frame has to be added to
    // EveryLockedMember(), and the count below raised with it.
    const std::vector<MemberCall> members = EveryLockedMember();
    ASSERT_EQ(members.size(), 39u) << "the forty members less GetStatusMessageString";
    // Never lent a printer; then lent one and withdrawn; then lent one that was closed.
    for (int round = 0; round < 3; ++round) {
        // Round 0 runs with a Device that was never attached. Round 1 opens the model, attaches it
        // and detaches it again, which leaves the model itself open.
        if (round == 1) {
            open();
            object()->detach();
        }
        // The model is still open from round 1, so lending it is enough; closing it afterwards
        // shows that the members ask the model whether it is open and do not rely on having been
        // attached.
        if (round == 2) {
            lend();
            printer.Close();
        }
        for (const MemberCall& member : members) {
            for (bool withPointers : {true, false}) {
                SCOPED_TRACE(std::string(member.name) + (withPointers ? "" : " with null pointers") + ", round " +
                             std::to_string(round));
                // The same code is expected with and without pointers, which fixes the order of
                // checks: an open device first, null arguments after it.
                EXPECT_EQ(member.call(device.Get(), withPointers), ResultOf(65001)) << Says(65001);
                // Read after each call, so a member that failed without setting its own error
                // information would show the name of the member before it.
                EXPECT_EQ(ErrorInfoText(), Report(member.name, 65001, "SDK: Device not open."));
            }
        }
    }
    // open() emptied the log in round 1, so this covers the calls made after detach() and those
    // made after Close().
    EXPECT_TRUE(commands().empty()) << "nothing reaches a printer the Device does not hold";

    BSTR message = nullptr;
    // The lookup works while the device is closed, since it needs no printer. A number without a
    // text, 4242 here, is not an error either: it succeeds with a stock sentence.
    ASSERT_EQ(device->GetStatusMessageString(65001, &message), S_OK);
    EXPECT_EQ(Text(message), L"SDK: Device not open.");
    ASSERT_EQ(device->GetStatusMessageString(4242, &message), S_OK);
    EXPECT_EQ(Text(message), L"No assigned message string.");
    // The output pointer is the one thing the lookup can refuse, and a null one gives 65008 like a
    // bad argument anywhere else.
    EXPECT_EQ(device->GetStatusMessageString(65001, nullptr), ResultOf(65008)) << Says(65008);
}

// ------------------------------------------------------------------ settings

struct SettingCase {
    const char* what;
    // The second argument is the alarm code for the methods that have one; the lambdas for
    // property setters leave it unused.
    std::function<HRESULT(IDevice*, short*)> call;
    int32_t code;         // 0: accepted
    const char* report;   // the failure's report, empty when accepted
    const char* command;  // the value command the printer receives, empty when none
    bool saved;           // "SDATA" follows
    // Looks at the Job's cached settings after an accepted value. It is not called for refused
    // ones.
    std::function<bool(const ConfigurationVariables&)> cached;
};

TEST_F(DeviceTest, SettersCheckSendSaveAndCache) {
    const auto none = [](const ConfigurationVariables&) { return true; };
    // The values sit on both sides of each limit: 1999 is refused and 2000 accepted, 48 accepted
    // and 49 refused, 127 accepted and 128 refused. The smart-card offset shows no such limit
    // here, as -5 is sent and cached like 130.
    const SettingCase cases[] = {
        {"resistance 1999", [](IDevice* d, short*) { return d->put_HeadResistance(1999); }, 65008,
         "SetHeadResistance Failed (65008) - Invalid Printhead Resistance value: 1999 - min value: 2000, max value: 4275.",
         "", false, none},
        {"resistance 2000", [](IDevice* d, short*) { return d->put_HeadResistance(2000); }, 0, "", "!R 2000", true,
         [](const ConfigurationVariables& c) { return c.devInfo.headResistance == 2000; }},
        {"resistance 4275", [](IDevice* d, short*) { return d->put_HeadResistance(4275); }, 0, "", "!R 4275", true,
         [](const ConfigurationVariables& c) { return c.devInfo.headResistance == 4275; }},
        {"x offset -1", [](IDevice* d, short* a) { return d->SetXOffset(Front, -1, a); }, 65008,
         "SetXOffset Failed (65008) - Invalid xOffset value: -1 - min value: 0, max value: 48.", "", false, none},
        {"x offset 48 front", [](IDevice* d, short* a) { return d->SetXOffset(Front, 48, a); }, 0, "", "+O 48", true,
         [](const ConfigurationVariables& c) { return c.cardOffsetInfo.xOffsetFront == 48; }},
        {"y offset 49", [](IDevice* d, short* a) { return d->SetYOffset(Front, 49, a); }, 65008,
         "SetYOffset Failed (65008) - Invalid yOffset value: 49 - min value: 0, max value: 48.", "", false, none},
        {"y offset side 2 is the back", [](IDevice* d, short* a) { return d->SetYOffset(static_cast<SideEnum>(2), 10, a); },
         0, "", "+OYB 10", true, [](const ConfigurationVariables& c) { return c.cardOffsetInfo.yOffsetBack == 10; }},
        {"end of print 48", [](IDevice* d, short*) { return d->put_EndOfPrint(48); }, 0, "", "+EC 48", true,
         [](const ConfigurationVariables& c) { return c.cardOffsetInfo.endOfPrintOffsetFront == 48; }},
        {"end of print -1", [](IDevice* d, short*) { return d->put_EndOfPrint(-1); }, 65008,
         "SetEndOfPrint Failed (65008) - Invalid endOfPrint value: -1 - min value: 0, max value: 48.", "", false, none},
        {"bias 127", [](IDevice* d, short*) { return d->put_MonoBias(127); }, 0, "", "+MONO 127", true,
         [](const ConfigurationVariables& c) { return c.devInfo.monoBias == 127.0; }},
        {"bias -127", [](IDevice* d, short*) { return d->put_MonoBias(-127); }, 0, "", "+MONO -127", true,
         [](const ConfigurationVariables& c) { return c.devInfo.monoBias == -127.0; }},
        {"bias 128", [](IDevice* d, short*) { return d->put_MonoBias(128); }, 65008,
         "SetMonoBias Failed (65008) - Invalid value.", "", false, none},
        {"bias -128", [](IDevice* d, short*) { return d->put_MonoBias(-128); }, 65008,
         "SetMonoBias Failed (65008) - Invalid value.", "", false, none},
        {"pre-feed on", [](IDevice* d, short*) { return d->put_CardPreFeed(VARIANT_TRUE); }, 0, "", "+PRF 1", true,
         [](const ConfigurationVariables& c) { return c.devInfo.preFeedState == 1; }},
        {"smart-card offset", [](IDevice* d, short*) { return d->put_SmartCardOffset(130); }, 0, "", "+OS 130", true,
         [](const ConfigurationVariables& c) { return c.smartCardInfo.offset == 130; }},
        {"smart-card offset -5", [](IDevice* d, short*) { return d->put_SmartCardOffset(-5); }, 0, "", "+OS -5", true,
         [](const ConfigurationVariables& c) { return c.smartCardInfo.offset == -5; }},
        {"print optimization on another model", [](IDevice* d, short*) { return d->put_PrintOptimizationMode(Speed); },
         65019, "", "", false, none},
    };
    open();
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Without clearing the log in each round, an "SDATA" or value command of an earlier case
        // would satisfy the checks of this one.
        simulated().clearLog();
        short alarm = 99;
        const HRESULT hr = c.call(device.Get(), &alarm);
        EXPECT_EQ(hr, c.code == 0 ? S_OK : ResultOf(c.code)) << Says(c.code);
        // An empty report skips the text check. That holds for the accepted cases and for the
        // refused print optimization mode, where the code alone is compared.
        if (c.report[0] != '\0') {
            EXPECT_EQ(ErrorInfoText(), c.report);
        }
        // A refused value must be caught before any traffic, so an empty command list is all that
        // is left to check and the loop moves on.
        if (c.code != 0) {
            EXPECT_TRUE(commands().empty()) << "nothing is sent for a refused value";
            continue;
        }
        if (c.command[0] != '\0') {
            EXPECT_TRUE(sent(c.command)) << c.command;
        }
        // Compared for equality and not just for truth, so a setting marked as not saved would
        // fail if "SDATA" went out after all.
        EXPECT_EQ(sent("SDATA"), c.saved);
        EXPECT_TRUE(c.cached(config));
    }
    // The pre-feed setter reports under its own name.
    printer.Close();
    // With the printer closed the setter fails, which gives a report to look at. The name in it is
    // "SetPreFeed", although the property is called CardPreFeed.
    EXPECT_EQ(device->put_CardPreFeed(VARIANT_FALSE), ResultOf(65001));
    EXPECT_EQ(ErrorInfoText(), Report("SetPreFeed", 65001, "SDK: Device not open."));
}

TEST_F(DeviceTest, GettersReadThePrinter) {
    // The values differ from one another, so a getter that read the wrong setting would not pass
    // by chance.
    setState([](sim::PrinterState& s) {
        s.xOffsetBack = 17;
        s.headResistance = 3100;
        s.smartCardOffset = 140;
    });
    // The canned reply stands in for the simulator's own answer to "+MONO". Its fraction is what
    // makes the rounding below visible.
    simulated().setReply("+MONO", sim::CannedReply::data("-3.7"));
    open();
    short value = 0, alarm = 5;
    // Side 3 is outside the enumeration; it is not refused but read as the back, which is why the
    // 17 set in xOffsetBack comes out.
    ASSERT_EQ(device->GetXOffset(static_cast<SideEnum>(3), &value, &alarm), S_OK);
    EXPECT_EQ(value, 17) << "any side but the front is the back";
    EXPECT_EQ(alarm, 0);
    // Setting and then reading goes through the printer in both directions: 48 reaches the
    // simulator's state with the first call and comes back with the second.
    ASSERT_EQ(device->SetXOffset(Front, 48, &alarm), S_OK);
    ASSERT_EQ(device->GetXOffset(Front, &value, &alarm), S_OK);
    EXPECT_EQ(value, 48);
    ASSERT_EQ(device->get_MonoBias(&value), S_OK);
    // The property is a short, so the printer's -3.7 loses its fraction and becomes -3; rounding
    // to nearest would give -4.
    EXPECT_EQ(value, -3) << "toward zero";
    LONG number = 0;
    ASSERT_EQ(device->get_HeadResistance(&number), S_OK);
    EXPECT_EQ(number, 3100);
    ASSERT_EQ(device->get_SmartCardOffset(&number), S_OK);
    EXPECT_EQ(number, 140);
    PrintOptimizationModeEnum mode = Speed;
    // The cached model is not among those that have this mode, so the getter is refused with
    // 65019.
    EXPECT_EQ(device->get_PrintOptimizationMode(&mode), ResultOf(65019)) << Says(65019);

    // A listed model: the mode and then the bias again, no save.
    config.devInfo.model = "Tyxo32C";
    // The model was changed in the Job's cached record and not in the simulator, which shows that
    // the member decides by the cached identity. Clearing the log lets the checks below see this
    // one call.
    simulated().clearLog();
    ASSERT_EQ(device->put_PrintOptimizationMode(Speed), S_OK);
    // Speed is cached as 1.
    EXPECT_EQ(config.devInfo.printOptimizationMode, 1);
    EXPECT_FALSE(sent("SDATA"));
    ASSERT_FALSE(commands().empty());
    // Being last in the list matters: the bias is read after the mode has been set, so the cached
    // bias belongs to the new mode.
    EXPECT_EQ(commands().back(), "+MONO");
    // The cache holds the bias as a fractional number, so -3.7 is kept whole here while the
    // property above gives -3.
    EXPECT_EQ(config.devInfo.monoBias, -3.7);
}

// A recoverable NAK to the value command is the member's alarm code, although the save that
// follows clears the record it was put in.
TEST_F(DeviceTest, TheFirstRecoverableAlarmOfACallIsKept) {
    open();
    // The printer's error number 7 comes out as code 7008, which counts as recoverable: the call
    // goes on to its save, returns S_OK and carries 7008 in the alarm code.
    simulated().setReply("+O", sim::CannedReply::nak(7));
    short alarm = 0;
    ASSERT_EQ(device->SetXOffset(Front, 12, &alarm), S_OK);
    EXPECT_EQ(alarm, 7008) << Says(7008);
    EXPECT_TRUE(sent("SDATA"));
    // Read from the object itself, since the save has run after the refused command and could have
    // left its own zero alarm in the record.
    EXPECT_EQ(comserver::InProcessClassObject<com::CDevice>(device.Get())->commandStatus().alarmCode, 7008u)
        << "the record carries the call's alarm";
}

// A property has no alarm code to carry a recoverable alarm: its accessor fails with the
// alarm as with any other printer error, and a setter then neither saves nor caches.
struct AlarmedProperty {
    const char* report;   // the member's report name
    const char* command;  // the command the printer answers with "door open"
    std::function<HRESULT(IDevice*)> call;
};

TEST_F(DeviceTest, PropertyAccessorsFailWithARecoverableAlarm) {
    // Static so that the lambdas can name them without a capture. They only receive output; their
    // values are not compared.
    static LONG number;
    static short value;
    static VARIANT_BOOL flag;
    static ATMModeEnum slot;
    static PrintOptimizationModeEnum mode;
    static TransferTypeEnum capability;
    const AlarmedProperty cases[] = {
        {"SetHeadResistance", "!R", [](IDevice* d) { return d->put_HeadResistance(3000); }},
        {"GetHeadResistance", "!R", [](IDevice* d) { return d->get_HeadResistance(&number); }},
        {"SetEndOfPrint", "+EC", [](IDevice* d) { return d->put_EndOfPrint(20); }},
        {"GetEndOfPrint", "+EC", [](IDevice* d) { return d->get_EndOfPrint(&value); }},
        {"SetMonoBias", "+MONO", [](IDevice* d) { return d->put_MonoBias(5); }},
        {"GetMonoBias", "+MONO", [](IDevice* d) { return d->get_MonoBias(&value); }},
        {"SetPreFeed", "+PRF", [](IDevice* d) { return d->put_CardPreFeed(VARIANT_TRUE); }},
        {"GetCardPreFeed", "+PRF", [](IDevice* d) { return d->get_CardPreFeed(&flag); }},
        {"SetSmartCardOffset", "+OS", [](IDevice* d) { return d->put_SmartCardOffset(120); }},
        {"GetSmartCardOffset", "+OS", [](IDevice* d) { return d->get_SmartCardOffset(&number); }},
        {"SetATMMode", "ATM", [](IDevice* d) { return d->put_ATMMode(static_cast<ATMModeEnum>(1)); }},
        {"GetATMMode", "ATM", [](IDevice* d) { return d->get_ATMMode(&slot); }},
        {"SetPrintOptimizationMode", "+SPDMOD", [](IDevice* d) { return d->put_PrintOptimizationMode(Speed); }},
        {"GetPrintOptimizationMode", "+SPDMOD", [](IDevice* d) { return d->get_PrintOptimizationMode(&mode); }},
        {"GetPrintCapability", "V", [](IDevice* d) { return d->get_PrintCapability(&capability); }},
    };
    open();
    // With a model that is not listed, the print optimization accessors would stop at 65019 and
    // never send the "+SPDMOD" that is to be refused.
    config.devInfo.model = "Tyxo32C";  // a listed model: the print-optimization mode is asked
    config.devInfo.atmMode = 0;        // the card feeder
    for (const AlarmedProperty& c : cases) {
        SCOPED_TRACE(c.report);
        // A snapshot for each case, so that a setter which cached its value in spite of the
        // refusal is found in its own round.
        const ConfigurationVariables before = config;
        simulated().clearLog();
        // The refusal is registered under the command word, so it meets both the setter, which
        // sends a value with it, and the getter, which does not.
        simulated().setReply(c.command, sim::CannedReply::nak(7));
        EXPECT_EQ(c.call(device.Get()), ResultOf(7008)) << Says(7008);
        EXPECT_EQ(ErrorInfoText(), Report(c.report, 7008, "Engine: Door open."));
        // Removed once the call is done, so that the next case meets its own refusal and not this
        // one as well.
        simulated().clearReply(c.command);
        // The report names tell the two kinds apart: setters begin with "Set" and getters with
        // "Get". The save and the cache are checked for setters.
        if (c.report[0] == 'S') {
            EXPECT_FALSE(sent("SDATA")) << "a refused value is not saved";
            EXPECT_EQ(config.devInfo, before.devInfo) << "nor cached";
            EXPECT_EQ(config.smartCardInfo, before.smartCardInfo);
            EXPECT_EQ(config.cardOffsetInfo, before.cardOffsetInfo);
        }
    }
    // The job engine picks the card slot by the cached mode: it still names the feeder the
    // printer uses, until a setter passes.
    EXPECT_EQ(config.devInfo.atmMode, 0);
    // By now the refusal of "ATM" has been cleared, so the same value that failed in the loop
    // passes, is saved and reaches the cache.
    ASSERT_EQ(device->put_ATMMode(static_cast<ATMModeEnum>(1)), S_OK) << ErrorInfoText();
    EXPECT_TRUE(sent("SDATA"));
    EXPECT_EQ(config.devInfo.atmMode, 1);
}

// A read that the printer refuses leaves the identity the Job holds: the side check of the
// layers and the print-optimization mode go by it.
TEST_F(DeviceTest, ARefusedIdentityReadKeepsTheCachedIdentity) {
    // The model has to be in place before open(), so that each identity read gives a listed model
    // and the print optimization check below has something to lose.
    setState([](sim::PrinterState& s) { s.model = "Tyxo32C"; });
    open();
    {
        BSTR xml = nullptr;
        short alarm = 0;
        ASSERT_EQ(device->GetConfiguration(&xml, &alarm), S_OK) << ErrorInfoText();
        ::SysFreeString(xml);
    }
    // The records as a good read left them. The assertions that follow make sure they hold real
    // values; comparing empty records with empty records would prove nothing.
    const ConfigurationVariables cached = config;
    ASSERT_EQ(cached.devInfo.model, "Tyxo32C");
    ASSERT_EQ(cached.devInfo.dualSided, 1);
    ASSERT_EQ(cached.networkInfo.macAddress, simulated().macAddress());
    // Two members read the identity, and each meets a fatal refusal and a recoverable one. Error
    // 10 fails the member with 3005. Error 7 lets it succeed with alarm 7008, and even then the
    // cache must stay as it was, because no identity came back.
    const struct {
        const char* what;
        int nak;        // the printer's error number for "V"
        HRESULT result; // the member's
        bool configuration;
    } cases[] = {
        {"identity, refused", 10, ResultOf(3005), false},
        {"identity, door open", 7, S_OK, false},
        {"configuration, refused", 10, ResultOf(3005), true},
        {"configuration, door open", 7, S_OK, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        simulated().setReply("V", sim::CannedReply::nak(c.nak));
        short alarm = 0;
        if (c.configuration) {
            BSTR xml = nullptr;
            EXPECT_EQ(device->GetConfiguration(&xml, &alarm), c.result) << ErrorInfoText();
            ::SysFreeString(xml);
        } else {
            // All start as null because a refused call may leave them alone, and SysFreeString
            // accepts null.
            BSTR vendor = nullptr, model = nullptr, serial = nullptr, mac = nullptr, head = nullptr, oem = nullptr,
                 firmware = nullptr;
            EXPECT_EQ(device->GetDeviceInfo(&vendor, &model, &serial, &mac, &head, &oem, &firmware, &alarm), c.result)
                << ErrorInfoText();
            for (BSTR b : {vendor, model, serial, mac, head, oem, firmware}) ::SysFreeString(b);
        }
        if (c.result == S_OK) {
            EXPECT_EQ(alarm, 7008) << Says(7008);
        }
        simulated().clearReply("V");
        // Whole records are compared, so a field that was cleared at the start of a read and not
        // put back is found whichever one it is.
        EXPECT_EQ(config.devInfo, cached.devInfo);
        EXPECT_EQ(config.networkInfo, cached.networkInfo);
        EXPECT_EQ(config.ribbonInfo, cached.ribbonInfo);
        EXPECT_EQ(config.smartCardInfo, cached.smartCardInfo);
        EXPECT_EQ(config.cardOffsetInfo, cached.cardOffsetInfo);
        PrintOptimizationModeEnum mode = Speed;
        // This passes because the cached model is still "Tyxo32C"; had the refused read emptied
        // it, the answer would be 65019.
        EXPECT_EQ(device->get_PrintOptimizationMode(&mode), S_OK) << ErrorInfoText();
    }
    // A read that passes is the Job's.
    setState([](sim::PrinterState& s) { s.firmware = "02.01.07"; });
    // The other half of the rule: with no refusal in place the changed firmware version must
    // replace the cached one.
    BSTR xml = nullptr;
    short alarm = 0;
    ASSERT_EQ(device->GetConfiguration(&xml, &alarm), S_OK) << ErrorInfoText();
    ::SysFreeString(xml);
    EXPECT_EQ(config.devInfo.firmwareVersion, "02.01.07");
    EXPECT_EQ(config.networkInfo.macAddress, simulated().macAddress());
}

// ------------------------------------------------------------------ status

TEST_F(DeviceTest, PrinterStatusGivesTheAlarmTwiceAndTheNextActionID) {
    open();
    BSTR status = nullptr;
    // The outputs start at -1, a value the checks below do not expect, so one that the member
    // leaves unset is noticed.
    LONG errorCode = -1, pending = -1, active = -1, complete = -1, errors = -1, total = -1, next = -1, next2 = -1;
    short alarm = -1;
    ASSERT_EQ(device->GetPrinterStatus(&status, &errorCode, &pending, &active, &complete, &errors, &total, &next, &alarm),
              S_OK);
    // Narrow() frees the string, so status may be filled again by the next call without a leak.
    EXPECT_EQ(Narrow(status), "idle");
    EXPECT_EQ(errorCode, 0);
    EXPECT_EQ(alarm, 0);
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(total, 0);
    // Ids start at 1; the test does not demand a particular one.
    EXPECT_GE(next, 1);
    ASSERT_EQ(device->GetPrinterStatus(&status, &errorCode, &pending, &active, &complete, &errors, &total, &next2,
                                       &alarm),
              S_OK);
    ::SysFreeString(status);
    EXPECT_EQ(next2, next) << "reading the id does not use it";

    setState([](sim::PrinterState& s) { s.errorNumber = 7; });
    ASSERT_EQ(device->GetPrinterStatus(&status, &errorCode, &pending, &active, &complete, &errors, &total, &next, &alarm),
              S_OK);
    ::SysFreeString(status);
    // A printer error does not fail the member. It returns S_OK and gives 7008 for error 7 in both
    // outputs, errorCode and alarmCode.
    EXPECT_EQ(errorCode, 7008) << Says(7008);
    EXPECT_EQ(alarm, 7008) << Says(7008);
}

TEST_F(DeviceTest, ErrorCountIsTheSecondFieldOfThePrintCount) {
    open();
    // Fields are separated by any number of spaces, so "  5   12" gives 12 just as "5 12 7" does.
    // A reply with one field gives -1, and a second field that is no number gives 0.
    const std::pair<const char*, LONG> cases[] = {{"7", -1}, {"5 12 7", 12}, {"  5   12", 12}, {"5 x", 0}};
    for (const auto& [reply, expected] : cases) {
        SCOPED_TRACE(reply);
        simulated().setReply("!NL", sim::CannedReply::data(reply));
        // Start values that no case expects, so that outputs left untouched would fail the
        // comparison.
        LONG count = 99;
        short alarm = 3;
        ASSERT_EQ(device->GetErrorCount(&count, &alarm), S_OK);
        EXPECT_EQ(count, expected);
        EXPECT_EQ(alarm, 0);
    }
}

TEST_F(DeviceTest, SensorListsTakeTheShapeOfTheCallersVariant) {
    open();
    short alarm = 0;
    VARIANT plain;
    ::VariantInit(&plain);
    // A VARIANT passed in empty comes back as an array of strings, the plain shape.
    ASSERT_EQ(device->GetSensorStates(&plain, &alarm), S_OK);
    EXPECT_EQ(V_VT(&plain), VT_ARRAY | VT_BSTR);
    ASSERT_NE(V_ARRAY(&plain), nullptr);
    LONG upper = -1;
    ::SafeArrayGetUBound(V_ARRAY(&plain), 1, &upper);
    // The upper bound is the last index and not a count, so 0 already means one element.
    EXPECT_GE(upper, 0);
    BSTR first = nullptr;
    LONG index = 0;
    // SafeArrayGetElement hands out a copy of the string. Narrow() frees that copy and
    // VariantClear frees the array with its own strings.
    ASSERT_EQ(::SafeArrayGetElement(V_ARRAY(&plain), &index, &first), S_OK);
    EXPECT_NE(Narrow(first).find(": "), std::string::npos) << "name, colon, space, value";
    ::VariantClear(&plain);

    VARIANT inner;
    ::VariantInit(&inner);
    VARIANT byRef;
    ::VariantInit(&byRef);
    // A VARIANT that refers to another one asks for the second shape: an array whose elements are
    // VARIANTs.
    V_VT(&byRef) = VT_VARIANT | VT_BYREF;
    V_VARIANTREF(&byRef) = &inner;
    ASSERT_EQ(device->GetSensorValues(&byRef, &alarm), S_OK);
    // The result may be stored through the reference or may replace the outer VARIANT. The type of
    // the outer one afterwards tells which, and the test accepts both.
    const VARIANT* result = V_VT(&byRef) == (VT_VARIANT | VT_BYREF) ? &inner : &byRef;
    EXPECT_EQ(V_VT(result) & ~VT_BYREF, VT_ARRAY | VT_VARIANT);
    ::VariantClear(&inner);
    ::VariantClear(&byRef);

    // A null list is refused as an argument error that names the parameter, even though the alarm
    // pointer is good.
    EXPECT_EQ(device->GetSensorStates(nullptr, &alarm), ResultOf(65008));
    EXPECT_EQ(ErrorInfoText(), Report("GetSensorStates", 65008, "Argument 'sensorStates' is NULL."));
}

TEST_F(DeviceTest, IdentityEncodersAndConfiguration) {
    struct Encoders {
        bool contact, contactless;
        const wchar_t* expected;
    };
    // A contact encoder makes the answer "internal"; a contactless one alone makes it "external".
    // The flags change between calls on the same connection, so the type must be asked of the
    // printer each time.
    for (const Encoders& e : {Encoders{true, true, L"internal"}, Encoders{false, true, L"external"},
                              Encoders{false, false, L"none"}}) {
        setState([&](sim::PrinterState& s) {
            s.contactEncoder = e.contact;
            s.contactlessEncoder = e.contactless;
        });
        // The model name is empty until the printer has been opened, so this opens in the first
        // round and not in the later ones.
        if (config.devInfo.model.empty()) open();
        BSTR type = nullptr;
        short alarm = 0;
        ASSERT_EQ(device->GetSmartCardConfiguration(&type, &alarm), S_OK);
        EXPECT_EQ(Text(type), e.expected);
    }
    BSTR vendor, model, serial, mac, head, oem, firmware;
    short alarm = 0;
    ASSERT_EQ(device->GetDeviceInfo(&vendor, &model, &serial, &mac, &head, &oem, &firmware, &alarm), S_OK);
    EXPECT_EQ(Narrow(model), simulated().state().model);
    EXPECT_EQ(Narrow(serial), simulated().serialNumber());
    EXPECT_EQ(Narrow(mac), simulated().macAddress()) << "over the network the module gives the MAC";
    EXPECT_EQ(Narrow(firmware), simulated().state().firmware);
    // The other four strings were freed by Narrow() above; freeing them again here would corrupt
    // the heap.
    for (BSTR b : {vendor, head, oem}) ::SysFreeString(b);

    BSTR headType = nullptr, stripe = nullptr;
    ASSERT_EQ(device->GetMagneticEncoderConfiguration(&headType, &stripe, &alarm), S_OK);
    EXPECT_EQ(Text(headType), L"iso");
    EXPECT_EQ(Text(stripe), L"front");

    TransferTypeEnum capability = SingleSided;
    ASSERT_EQ(device->get_PrintCapability(&capability), S_OK);
    // Compares the property with the identity the Job has cached, so the two cannot disagree about
    // a second side.
    EXPECT_EQ(capability, config.devInfo.dualSided ? DualSided : SingleSided);

    BSTR xml = nullptr;
    ASSERT_EQ(device->GetConfiguration(&xml, &alarm), S_OK);
    const std::string text = Narrow(xml);
    // rfind with position 0 can match nowhere but at the start, which makes it a prefix test.
    EXPECT_EQ(text.rfind("<?xml", 0), 0u) << text.substr(0, 80);
    EXPECT_NE(text.find("<configuration"), std::string::npos) << text.substr(0, 200);
    EXPECT_NE(text.find(simulated().macAddress()), std::string::npos) << "the network printer's MAC";
}

// ------------------------------------------------------------------ job counters

// What GetPrinterStatus says of the jobs, and the id the next print gets.
struct JobCounters {
    // The defaults of -1 differ from any real count, so an output that was not filled shows up.
    // Tests list expected values in this order: JobCounters{2, 1, 0, 0, 3, id} is two pending, one
    // active, none complete, no errors, three in total.
    LONG pending = -1, active = -1, complete = -1, errors = -1, total = -1, next = -1;
    bool operator==(const JobCounters&) const = default;
};

// Lets gtest print both sets of counters when a comparison fails, instead of their raw bytes.
std::ostream& operator<<(std::ostream& out, const JobCounters& c) {
    return out << "pending " << c.pending << ", active " << c.active << ", complete " << c.complete << ", errors "
               << c.errors << ", total " << c.total << ", next action id " << c.next;
}

// A Device on the job rig's printer model, whose job engine prints what is queued on the
// simulator over TCP.
class DeviceJobsTest : public WithDevice<DataFolderTest> {
protected:
    // The rig is started and opened after the base fixture has set up, and the Device is attached
    // last, when there is an open model to lend.
    void SetUp() override {
        WithDevice::SetUp();
        std::string error;
        ASSERT_TRUE(rig.start(&error)) << error;
        ASSERT_TRUE(rig.open(&error)) << error;
        object()->attach(
            com::JobContext{&rig.config(), nullptr, &rig.model(), &rig.helpers(), WidenString(JobRig::kAddress)});
    }
    // The Device gives the rig's model back before the rig closes it, so it never holds a model
    // that is going away.
    void TearDown() override {
        object()->detach();
        rig.close();
        WithDevice::TearDown();
    }
    // Queued as a print method queues it: under the id the helpers hand out, which is
    // stored as the last one used once the job is queued.
    int32_t submit(JobVariables job) {
        // Asking for the id does not use it up; SetActionID() below does that. Two submits without
        // that step in between would get the same id.
        const int32_t id = rig.helpers().GetNextActionID();
        job.jobVarsInfo.actionID = id;
        // The job is moved into the engine, so its id is kept in a local variable for the store
        // and the return value.
        rig.submit(std::move(job));
        EXPECT_TRUE(rig.helpers().SetActionID(static_cast<uint32_t>(id)));
        return id;
    }
    JobCounters counters() {
        JobCounters c;
        BSTR status = nullptr;
        LONG errorCode = -1;
        short alarm = -1;
        EXPECT_EQ(device->GetPrinterStatus(&status, &errorCode, &c.pending, &c.active, &c.complete, &c.errors,
                                           &c.total, &c.next, &alarm),
                  S_OK)
            << ErrorInfoText();
        ::SysFreeString(status);
        // These jobs leave no printer alarm behind, so a counter read that shows one points to a
        // different fault than the counters.
        EXPECT_EQ(alarm, 0) << Says(alarm);
        return c;
    }
    static bool WaitUntil(const std::function<bool()>& test) {
        // A thousand polls 10 ms apart make at least ten seconds. The last test after the loop
        // catches a condition that came true during the final sleep.
        for (int i = 0; i < 1000; ++i) {
            if (test()) return true;
            ::Sleep(10);
        }
        return test();
    }

    JobRig rig;
};

TEST_F(DeviceJobsTest, CountersFollowThePrintedAndTheFailedJobs) {
    // A mono card whose size command the printer refuses ends "done_error"; a card whose
    // track the encoder refuses ends "cancelled_by_error".
    rig.printer().setReply("MONOSIZ", sim::CannedReply::nak(40));
    // Error number 40 comes back as code 3008 for both jobs. What sets their final words apart is
    // the step refused: the size command of the mono card, or the track of the encoded one.
    rig.printer().setReply("&B 1 %T1?", sim::CannedReply::nak(40));
    CardSpec mono;
    mono.ribbon = "MONO";
    mono.panels = "F:K";
    JobVariables encoded = MakeCard(CardSpec{});
    encoded.jobVarsInfo.track1 = "%T1?";

    // The device pair held by this thread keeps the engine waiting with the first job
    // active and the others queued; this thread's own Device calls take the pair again.
    Mutex symbolic(MutexNames::Symbolic(rig.model().GetSymbolicName()));
    // The pair is the mutex of the printer's symbolic name and that of its address. They are taken
    // in this order and released in the reverse one.
    Mutex pair(MutexNames::Device(JobRig::kAddress));
    ASSERT_TRUE(symbolic.lock(1000));
    ASSERT_TRUE(pair.lock(1000));
    // The order of the submits decides the outcome of the held check: the engine takes the first
    // job, and the two that are to fail remain queued.
    const int32_t printed = submit(MakeCard(CardSpec{}));
    const int32_t failed = submit(MakeCard(mono));
    const int32_t cancelled = submit(std::move(encoded));
    // The result is kept and asserted only after both mutexes are released, so the engine is let
    // go before the test can stop on a failure.
    const bool waiting = WaitUntil([&] { return rig.model().GetJobsActive() == 1; });
    // Read while the engine is held, so the numbers cannot move in the middle. The next id is one
    // past the last job submitted.
    const JobCounters held = counters();
    pair.unlock();
    symbolic.unlock();
    ASSERT_TRUE(waiting) << "the engine never took up the first job";
    EXPECT_EQ(held, (JobCounters{2, 1, 0, 0, 3, cancelled + 1})) << "one job active, two queued";

    // Each job is waited for by its id, in the order queued, and the second check of the counters
    // comes after all three have ended.
    EXPECT_EQ(rig.waitForFinal(printed).printingStatus, JobStatusWords::DoneOk);
    const JobStatusInfo failure = rig.waitForFinal(failed);
    EXPECT_EQ(failure.printingStatus, JobStatusWords::DoneError);
    EXPECT_EQ(failure.errorCode, 3008) << Says(failure.errorCode);
    const JobStatusInfo cancel = rig.waitForFinal(cancelled);
    EXPECT_EQ(cancel.printingStatus, JobStatusWords::CancelledByError);
    EXPECT_EQ(cancel.errorCode, 3008) << Says(cancel.errorCode);
    // The job thread lets go of the last job just after its final word.
    ASSERT_TRUE(WaitUntil([&] { return rig.model().GetJobsActive() == 0; }));
    // "done_ok" and "done_error" are complete, "done_error" also an error; the cancelled
    // job is neither.
    EXPECT_EQ(counters(), (JobCounters{0, 0, 2, 1, 3, cancelled + 1}));
}

// ------------------------------------------------------------------ panel and raw commands

TEST_F(DeviceTest, PanelMessagesAreBuiltShownAndCleared) {
    open();
    // 36 characters is the longest message accepted; one more is refused further down with a
    // report that names the limit.
    const std::wstring longest(36, L'A');
    EXPECT_EQ(device->BuildOCPMessage(Bstr(longest), Normal), S_OK);
    EXPECT_EQ(config.ocpMessage.message, std::string(36, 'A'));
    short alarm = 0;
    ASSERT_EQ(device->DisplayOCPMessage(&alarm), S_OK);
    // The first number follows the display mode, 18 for Normal here and 19 for Blink below, and
    // the third is the length of the text: 36 for this message, 5 for "HELLO".
    EXPECT_TRUE(sent("+DISP 18 1 36 " + std::string(36, 'A'))) << "the whole message goes out";
    EXPECT_EQ(device->BuildOCPMessage(Bstr(longest + L"A"), Normal), ResultOf(65008));
    EXPECT_EQ(ErrorInfoText(), Report("BuildOCPMessage", 65008, "Argument 'message' exceeds max length of 36."));

    // A named object, because the loop keeps its pointer: a temporary in the list would be freed
    // before the loop body runs.
    const Bstr emptyText(L"");
    for (BSTR empty : {static_cast<BSTR>(nullptr), static_cast<BSTR>(emptyText)}) {
        ASSERT_EQ(device->BuildOCPMessage(empty, Blink), S_OK);
        // A null and an empty message are both accepted and stored as a single space.
        EXPECT_EQ(config.ocpMessage.message, " ");
    }
    ASSERT_EQ(device->BuildOCPMessage(Bstr(L"HELLO"), Blink), S_OK);
    simulated().clearLog();
    ASSERT_EQ(device->DisplayOCPMessage(&alarm), S_OK);
    EXPECT_TRUE(sent("+DISP 19 1 5 HELLO"));

    // Starts at a value that is no expected alarm, so the check shows that the member writes the 0
    // itself.
    alarm = 77;
    ASSERT_EQ(device->ClearOCPMessage(&alarm), S_OK);
    EXPECT_EQ(alarm, 0) << "a clean clear answers 0";
    simulated().clearLog();
    ASSERT_EQ(device->DisplayOCPMessage(&alarm), S_OK);
    ASSERT_EQ(commands().size(), 1u);
    // Clearing also drops the mode: the last message was built with Blink, yet the next display
    // goes out with the number for Normal and a length of 0.
    EXPECT_EQ(commands()[0].rfind("+DISP 18 1 0", 0), 0u) << commands()[0];

    BSTR shown = nullptr;
    EXPECT_EQ(device->GetDisplayedOCPMessage(&shown, &alarm), S_OK);
    ::SysFreeString(shown);
}

// A character that ends the display command, or one whose low byte does, never reaches it.
TEST_F(DeviceTest, PanelRefusesCharactersItCannotShow) {
    open();
    ASSERT_EQ(device->BuildOCPMessage(Bstr(L"KEPT"), Scroll), S_OK);
    // The whole record is kept, mode included, so a refused call that changed Scroll to Normal and
    // left the text alone would still be found.
    const OCPMessageStruct before = config.ocpMessage;
    // U+011B has the low byte 0x1B, the escape character, and U+0100 has the low byte 0, so both
    // would turn into control bytes when narrowed. U+0141 would turn into a plain 'A' and show a
    // wrong letter. The literals are split after \x1B because the B that follows would otherwise
    // be read as another hex digit.
    const std::wstring refused[] = {L"A\rB", L"A\x1B" L"B", L"A\x011B" L"B", L"\x0141odz", L"A\x7F", L"\x0100"};
    for (const std::wstring& text : refused) {
        SCOPED_TRACE(NarrowString(text));
        EXPECT_EQ(device->BuildOCPMessage(Bstr(text), Normal), ResultOf(65008)) << Says(65008);
        EXPECT_EQ(ErrorInfoText(),
                  Report("BuildOCPMessage", 65008, "Argument 'message' holds a character the operator panel cannot show."));
        EXPECT_EQ(config.ocpMessage, before) << "nothing stored";
    }
    // Characters up to U+00FF fit into one byte each, so U+00E9 is stored as 0xE9 and not refused
    // or replaced.
    ASSERT_EQ(device->BuildOCPMessage(Bstr(L"Caf\x00E9 \x00FF"), Normal), S_OK);
    EXPECT_EQ(config.ocpMessage.message, "Caf\xE9 \xFF") << "Latin-1 text is kept";
    // Building a message fills the Job's record and sends nothing; the printer hears of it through
    // DisplayOCPMessage.
    EXPECT_TRUE(commands().empty());
}

TEST_F(DeviceTest, OldFirmwareCannotClearOrReadThePanel) {
    open();
    // The printer's answer to the identity query tells the model which commands it speaks;
    // the model itself refuses to go on with firmware this old (65019), and stays open.
    setState([](sim::PrinterState& s) { s.firmware = "01.98.99"; });
    BSTR vendor, model, serial, mac, head, oem, firmware;
    short alarmCode = 0;
    // Taken after open(), so it is the version of the firmware the printer reported before it was
    // made old.
    const std::string cachedFirmware = config.devInfo.firmwareVersion;
    EXPECT_EQ(device->GetDeviceInfo(&vendor, &model, &serial, &mac, &head, &oem, &firmware, &alarmCode),
              ResultOf(65019));
    EXPECT_EQ(config.devInfo.firmwareVersion, cachedFirmware) << "a refused read leaves the Job's identity";
    // Drops the identity query, so that the empty command list at the end speaks for the panel
    // calls alone.
    simulated().clearLog();
    ASSERT_EQ(device->BuildOCPMessage(Bstr(L"STAYS"), Normal), S_OK);
    short alarm = 0;
    EXPECT_EQ(device->ClearOCPMessage(&alarm), ResultOf(65029)) << Says(65029);
    EXPECT_EQ(ErrorInfoText(), Report("ClearOCPMessage", 65029, "Operation not supported with current firmware version."));
    // A clear that the firmware cannot do must leave the built message in place, so the record and
    // the panel do not drift apart.
    EXPECT_EQ(config.ocpMessage.message, "STAYS");
    BSTR shown = nullptr;
    EXPECT_EQ(device->GetDisplayedOCPMessage(&shown, &alarm), ResultOf(65029));
    EXPECT_EQ(device->GetDisplayedOCPMessage(nullptr, &alarm), ResultOf(65008)) << "the pointer is checked first";
    EXPECT_EQ(ErrorInfoText(), Report("GetDisplayedOCPMessage", 65008, "Argument 'message' cannot be NULL."));
    // Both panel members are refused from what the model learned of the firmware, before a command
    // goes out.
    EXPECT_TRUE(commands().empty());
}

TEST_F(DeviceTest, SendCommandGivesTheReplyUnchangedAndMapsARefusal) {
    open();
    // The reply holds a double space and a tab, so any trimming, splitting or collapsing of white
    // space on the way to the caller would show.
    simulated().setReply("ZQ", sim::CannedReply::data("odd  reply\t1"));
    BSTR reply = nullptr;
    short alarm = 5;
    ASSERT_EQ(device->SendCommand(Bstr(L"ZQ 1"), &reply, &alarm), S_OK);
    EXPECT_EQ(Narrow(reply), "odd  reply\t1");
    EXPECT_EQ(alarm, 0);
    EXPECT_TRUE(sent("ZQ 1"));

    simulated().setReply("ZN", sim::CannedReply::nak(7));
    // A recoverable refusal still succeeds and still fills the reply, so the string has to be
    // freed as after a normal answer.
    ASSERT_EQ(device->SendCommand(Bstr(L"ZN"), &reply, &alarm), S_OK);
    ::SysFreeString(reply);
    EXPECT_EQ(alarm, 7008) << "a recoverable refusal is the alarm code: " << Says(7008);
    simulated().setReply("ZF", sim::CannedReply::nak(10));
    // Error number 10 is not recoverable: the same kind of refusal now fails the member with 3005
    // instead of filling the alarm code.
    EXPECT_EQ(device->SendCommand(Bstr(L"ZF"), &reply, &alarm), ResultOf(3005)) << Says(3005);
    EXPECT_EQ(device->SendCommand(Bstr(L"ZQ"), nullptr, &alarm), ResultOf(65008));
}

TEST_F(DeviceTest, MoveCardNeedsAStepAndSendsItsDirection) {
    open();
    short alarm = 0;
    // Zero and negative counts are both refused. The direction is given by its own argument and
    // never by the sign of the steps.
    for (LONG steps : {0L, -5L}) {
        EXPECT_EQ(device->MoveCard(Forward, steps, &alarm), ResultOf(65008));
        EXPECT_EQ(ErrorInfoText(), Report("MoveCard", 65008, "Invalid value for 'steps'."));
    }
    EXPECT_TRUE(commands().empty());
    const struct {
        CardDirectionEnum direction;
        LONG steps;
        const char* command;
    } moves[] = {{Forward, 1, "MMM 1 1 0"}, {Reverse, 250, "MMM 250 0 0"}};
    // The command carries the steps first and then the direction, 1 for Forward and 0 for Reverse,
    // so 250 steps back are "MMM 250 0 0".
    for (const auto& move : moves) {
        SCOPED_TRACE(move.command);
        simulated().clearLog();
        ASSERT_EQ(device->MoveCard(move.direction, move.steps, &alarm), S_OK);
        // Compares the whole list, so a second command beside the move would fail the test too.
        EXPECT_EQ(commands(), std::vector<std::string>{move.command});
    }
}

// ------------------------------------------------------------------ network and firmware

struct DhcpCase {
    const char* what;
    const wchar_t* ip;  // null: not given
    BoolTypeEnum dhcp;
    bool moduleDhcp;  // the module's DHCP before
    int32_t code;
    bool posted;
};

TEST_F(DeviceTest, NetworkSettingsFollowTheDhcpRule) {
    // An address is accepted when the module's DHCP is off or when the same call turns it off with
    // False_BT. With DHCP on, NoChange and True_BT both leave it on, so the address is refused.
    const DhcpCase cases[] = {
        {"address, no change, DHCP on", L"10.1.1.9", NoChange, true, 65008, false},
        {"address, DHCP true, DHCP on", L"10.1.1.9", True_BT, true, 65008, false},
        {"address, DHCP false, DHCP on", L"10.1.1.9", False_BT, true, 0, true},
        {"address, no change, DHCP off", L"10.1.1.9", NoChange, false, 0, true},
        {"nothing given, DHCP true", nullptr, True_BT, false, 0, true},
    };
    open();
    for (const DhcpCase& c : cases) {
        SCOPED_TRACE(c.what);
        // New settings for each case, so that an address posted by an earlier one does not pass
        // for the work of this one.
        sim::NetworkSettings settings;
        settings.dhcp = c.moduleDhcp;
        simulated().setNetwork(settings);
        simulated().clearLog();
        // Held by pointer so that a case without an address passes a real null and not an empty
        // string.
        std::unique_ptr<Bstr> ip = c.ip ? std::make_unique<Bstr>(c.ip) : nullptr;
        short alarm = 9;
        const HRESULT hr = device->SetNetworkParams(ip ? static_cast<BSTR>(*ip) : nullptr, nullptr, nullptr, c.dhcp, &alarm);
        EXPECT_EQ(hr, c.code ? ResultOf(c.code) : S_OK) << Says(c.code);
        if (c.code) {
            EXPECT_EQ(ErrorInfoText(), Report("SetNetworkParams", 65008, "DHCP must be disabled when changing network settings."));
        }
        size_t posts = 0;
        // Adds 1 for each POST. Requests that merely read the module's pages are not counted,
        // because the member may have to learn the current DHCP state before it can refuse.
        for (const sim::WebRequest& request : simulated().webRequests()) posts += request.method == "POST";
        EXPECT_EQ(posts, c.posted ? 1u : 0u);
        if (c.posted) {
            EXPECT_EQ(alarm, 0) << "a fresh record: no earlier member's alarm";
            // The expected state: on when the call asked for it, or when it asked for no change
            // and it was on before.
            EXPECT_EQ(simulated().network().dhcp, c.dhcp == True_BT || (c.dhcp == NoChange && c.moduleDhcp));
            if (c.ip) {
                EXPECT_EQ(simulated().network().ipAddress, "10.1.1.9");
            }
        }
    }
}

// Only False_BT, True_BT and NoChange say what the module's DHCP becomes; another value
// would post an address while the module keeps DHCP on.
TEST_F(DeviceTest, ADhcpValueOutsideItsEnumerationIsRefusedBeforeAnythingIsSent) {
    open();
    const Bstr address(L"10.1.1.9");
    // Values just outside the enumeration on both sides and a very large one. They are tried with
    // and without an address, so the refusal does not hinge on one being given.
    for (const LONG value : {3L, -1L, 0x7FFFFFFFL}) {
        for (const bool withAddress : {true, false}) {
            SCOPED_TRACE(std::to_string(value) + (withAddress ? " with an address" : " alone"));
            sim::NetworkSettings settings;
            settings.dhcp = true;
            simulated().setNetwork(settings);
            simulated().clearLog();
            short alarm = 0;
            EXPECT_EQ(device->SetNetworkParams(withAddress ? static_cast<BSTR>(address) : nullptr, nullptr, nullptr,
                                               static_cast<BoolTypeEnum>(value), &alarm),
                      ResultOf(65008))
                << Says(65008);
            EXPECT_EQ(ErrorInfoText(), Report("SetNetworkParams", 65008, "Invalid value for 'dhcpEnabled'."));
            // Stricter than the DHCP rule: there the module may be read first, here the argument
            // alone decides and no request is made at all.
            EXPECT_TRUE(simulated().webRequests().empty()) << "nothing was read or posted";
            EXPECT_TRUE(simulated().network().dhcp);
            EXPECT_EQ(simulated().network().ipAddress, "127.0.0.1");
        }
    }
}

TEST_F(DeviceTest, NetworkAddressesAreCheckedAsTheClientWroteThem) {
    open();
    // U+0131 has the low byte 0x31, so the first text would narrow to the valid 10.0.0.1. The
    // second would end in a zero byte, the third has three groups, and the last has further text
    // behind a valid address.
    const std::wstring refused[] = {L"10.0.0.\x0131", L"10.0.0.1\x0100", L"10.0.0", L"10.0.0.1&CTX0104=6.6.6.6"};
    for (const std::wstring& text : refused) {
        for (int field = 0; field < 3; ++field) {
            SCOPED_TRACE(NarrowString(text) + " in field " + std::to_string(field));
            // Each of the three arguments gets the bad text in turn while the others stay null, so
            // all of them must have the check.
            Bstr given(text);
            BSTR fields[3] = {nullptr, nullptr, nullptr};
            fields[field] = given;
            short alarm = 0;
            // False_BT keeps the DHCP rule out of the way: the refusal can come from the address
            // alone.
            EXPECT_EQ(device->SetNetworkParams(fields[0], fields[1], fields[2], False_BT, &alarm), ResultOf(65008));
            EXPECT_EQ(ErrorInfoText(), Report("SetNetworkParams", 65008, "Invalid network address."));
        }
    }
    EXPECT_TRUE(simulated().webRequests().empty()) << "nothing was read or posted";
    EXPECT_EQ(simulated().network().ipAddress, "127.0.0.1");
}

TEST_F(DeviceTest, ModuleRefusalsFailTheNetworkMembers) {
    open();
    const TempFile file(L"module.bin", "module image");
    const std::wstring image = file.wide();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "wrong credential" : "error pages");
        // Each round starts from the simulator's defaults, so the credential of the first does not
        // also cause the failures of the second.
        simulated().resetToDefaults();
        if (round == 0) simulated().setCredential("d3Xefdh1k0Ptquk=");
        if (round == 1) simulated().setErrorPages(true);
        short alarm = 0;
        // A refused login and an error page end in the same code, 3008, for the settings and for
        // the firmware alike, and neither may change the module.
        EXPECT_EQ(device->SetNetworkParams(Bstr(L"10.1.1.9"), nullptr, nullptr, False_BT, &alarm), ResultOf(3008))
            << Says(3008);
        EXPECT_EQ(device->UpgradeEthernetFirmware(Bstr(image), &alarm), ResultOf(3008)) << Says(3008);
        EXPECT_EQ(simulated().network().ipAddress, "127.0.0.1");
        EXPECT_EQ(simulated().moduleFirmwareBytes(), 0u);
    }
}

TEST_F(DeviceTest, FirmwareImagesArriveWholeAndAfterThemAPause) {
    open();
    // 4097 bytes is one more than 4096, so the image does not end on a block of that size and a
    // lost last byte would be noticed.
    std::string bytes(4097, '\0');
    // 31 is odd, so every run of 256 bytes holds each byte value once, zeros and control
    // characters among them. The sequence begins 7, 38, 69.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + 7);
    const TempFile file(L"printer.bin", bytes);
    const std::wstring path = file.wide();
    short alarm = 0;
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(device->UpgradeFirmware(Bstr(path), &alarm), S_OK) << ErrorInfoText();
    const auto elapsed = std::chrono::steady_clock::now() - before;
    // The member itself waits, so a client that goes on as soon as it returns has already given
    // the printer this time.
    EXPECT_GE(elapsed, std::chrono::milliseconds(1500)) << "the printer is given its pause";
    std::vector<sim::Frame> raw;
    for (const sim::Frame& frame : simulated().frames())
        if (frame.kind == sim::Frame::Kind::Raw) raw.push_back(frame);
    // One frame with all the bytes: the image is not split and has nothing added to it.
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0].data, bytes);

    ASSERT_EQ(device->UpgradeEthernetFirmware(Bstr(path), &alarm), S_OK) << ErrorInfoText();
    EXPECT_EQ(simulated().moduleFirmwareBytes(), bytes.size());

    simulated().clearLog();
    const std::wstring missing = path + L".missing";
    // A file that cannot be opened is a general failure, 65535, while an empty or null name is an
    // argument error, 65008. The comparison stops at the fixed part of the text because more may
    // follow it.
    EXPECT_EQ(device->UpgradeFirmware(Bstr(missing), &alarm), ResultOf(65535)) << Says(65535);
    EXPECT_EQ(ErrorInfoText().rfind("UpgradeFirmware Failed (65535) - Error opening firmware file", 0), 0u) << ErrorInfoText();
    EXPECT_EQ(device->UpgradeFirmware(Bstr(L""), &alarm), ResultOf(65008));
    EXPECT_EQ(ErrorInfoText(), Report("UpgradeFirmware", 65008, "Argument 'firmwareFile' is Empty or NULL."));
    EXPECT_EQ(device->UpgradeFirmware(nullptr, &alarm), ResultOf(65008));
    // A zero inside the name would end it early, at the name of the file above.
    const std::wstring cut = path + std::wstring(1, L'\0') + L".other";
    // Both members have the same signature, so one loop calls them through a pointer to member.
    for (auto member : {&IDevice::UpgradeFirmware, &IDevice::UpgradeEthernetFirmware}) {
        EXPECT_EQ((device.Get()->*member)(Bstr(cut), &alarm), ResultOf(65008));
        EXPECT_NE(ErrorInfoText().find("Argument 'firmwareFile' holds characters that cannot be used."), std::string::npos)
            << ErrorInfoText();
    }
    for (const sim::Frame& frame : simulated().frames()) EXPECT_NE(frame.kind, sim::Frame::Kind::Raw);
    // The count is still that of the one upload above, which shows that none of the refused names
    // led to another.
    EXPECT_EQ(simulated().moduleFirmwareBytes(), bytes.size()) << "no second upload";
}

// The printer's verdict on an image is read once the pause is over, on the connection the
// image went over, with nothing sent after the image: a refusal fails the member with its code.
TEST_F(DeviceTest, APrinterThatRefusesTheImageFailsTheMemberWithItsCode) {
    open();
    const TempFile file(L"refused.bin", "an image for another model");
    // The simulator will answer the image with error number 40, which the member reports as 3008.
    setState([](sim::PrinterState& s) { s.firmwareRefusal = 40; });
    short alarm = 0;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(device->UpgradeFirmware(Bstr(file.wide()), &alarm), ResultOf(3008)) << Says(3008);
    const auto elapsed = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(ErrorInfoText().rfind("UpgradeFirmware Failed (3008) - ", 0), 0u) << ErrorInfoText();
    EXPECT_GE(elapsed, std::chrono::milliseconds(1500)) << "the verdict is read after the pause";
    // A wide margin above the pause of 1.5 seconds. It would be overrun if the member sat out a
    // further long wait after the verdict was there.
    EXPECT_LT(elapsed, std::chrono::milliseconds(4500)) << "and not waited for past it";
    const std::vector<sim::Frame> frames = simulated().frames();
    ASSERT_FALSE(frames.empty());
    // A status query after the image would be the last frame in its place, and its answer could be
    // mistaken for the verdict.
    EXPECT_EQ(frames.back().kind, sim::Frame::Kind::Raw) << "nothing is sent after the image";
    EXPECT_TRUE(simulated().waitForOpenConnections(sim::Channel::Data, 0, 5000)) << "the connection is closed after";
}

// A client's argument is copied inside the frame: memory that runs out on the copy fails
// the member with 65535 and its report instead of leaving the COM method as an exception.
TEST_F(DeviceTest, AnArgumentTooLargeToCopyFailsTheMemberInsteadOfEscapingIt) {
    open();
    // Four million characters of two bytes each, about 8 MB, far above the 1 MB bound below. The
    // string is made before the bound is set, so it is the copy inside the member that fails.
    const Bstr huge(std::wstring(4u * 1024u * 1024u, L'a'));
    const struct {
        const char* name;
        std::function<HRESULT()> call;
    } calls[] = {
        {"BuildOCPMessage", [&] { return device->BuildOCPMessage(huge, Normal); }},
        {"UpgradeFirmware", [&] { short a = 0; return device->UpgradeFirmware(huge, &a); }},
        {"UpgradeEthernetFirmware", [&] { short a = 0; return device->UpgradeEthernetFirmware(huge, &a); }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        HRESULT hr = S_OK;
        bool escaped = false;
        {
            // Lives for the call alone. The checks and their messages come after the block, when
            // allocations of any size succeed again.
            const FailingAllocations failing(1024u * 1024u);
            try {
                hr = c.call();
            } catch (...) {
                // An exception is turned into a flag so the test can report it by name after the
                // allocation bound has been lifted.
                escaped = true;
            }
        }
        ASSERT_FALSE(escaped) << "an exception left the COM method";
        EXPECT_EQ(hr, ResultOf(65535)) << Says(65535);
        // Only the start of the report is compared, as the part after the code is whatever the
        // failure says of itself.
        EXPECT_EQ(ErrorInfoText().rfind(std::string(c.name) + " Failed (65535) - ", 0), 0u) << ErrorInfoText();
    }
    for (const sim::Frame& frame : simulated().frames()) EXPECT_NE(frame.kind, sim::Frame::Kind::Raw);
    EXPECT_EQ(simulated().moduleFirmwareBytes(), 0u);
}

// The file a client names is the file sent, whatever its name holds: each name below,
// narrowed to 8 bits and read in code page 1252, names its neighbour.
TEST_F(DeviceTest, FirmwareFilesAreOpenedByTheClientsOwnName) {
    open();
    const struct {
        const wchar_t* named;
        const wchar_t* neighbour;
    } cases[] = {
        {L"fw\u0080.bin", L"fw\u20AC.bin"},          // 0x80 is the euro sign there
        {L"\u0170rinter.bin", L"printer.bin"},        // the low byte of U+0170 is 'p'
        {L"\u56FA\u4EF6.bin", L"\u00FA\u00F6.bin"},  // low bytes 0xFA 0xF6
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(NarrowString(c.named));
        const std::string image = "the named image";
        // Both files exist with different contents. A name that was narrowed on the way would open
        // the neighbour without any error, so only the bytes that arrive can show the mistake.
        const TempFile named(c.named, image);
        const TempFile neighbour(c.neighbour, "the image of the file beside it");
        // Empties the frame log between cases, so that the single image expected below is this
        // round's.
        simulated().resetToDefaults();
        short alarm = 0;
        ASSERT_EQ(device->UpgradeFirmware(Bstr(named.wide()), &alarm), S_OK) << ErrorInfoText();
        std::vector<std::string> sent;
        for (const sim::Frame& frame : simulated().frames())
            if (frame.kind == sim::Frame::Kind::Raw) sent.push_back(frame.data);
        EXPECT_EQ(sent, std::vector<std::string>{image});
        ASSERT_EQ(device->UpgradeEthernetFirmware(Bstr(named.wide()), &alarm), S_OK) << ErrorInfoText();
        // The two images differ in length, so the byte count is enough to tell which file went to
        // the module.
        EXPECT_EQ(simulated().moduleFirmwareBytes(), image.size());
    }
}

// ------------------------------------------------------------------ USB

// A Device on a printer model opened on the simulated USB printer: the pipe stand-in is
// routed in this process only, which is why the Device comes from its own class objects.
class DeviceUsbTest : public WithDevice<DataFolderTest> {
protected:
    // The printer is opened by its serial number and then checked to be of type "USB", because the
    // members under test behave differently by that type. The log is cleared last, so the tests
    // start without the frames of opening.
    void SetUp() override {
        WithDevice::SetUp();
        stream.setReadTimeout(3000);
        stream.setWriteTimeout(3000);
        std::string name = simulated.serialNumber();
        ASSERT_EQ(printer.Open(name), 0);
        ASSERT_EQ(printer.GetDeviceType(), "USB");
        object()->attach(com::JobContext{&config, nullptr, &printer, &helpers, WidenString(name)});
        simulated.clearLog();
    }
    // The Device lets go of the model before it is closed, and both happen before the base fixture
    // releases the Device and COM.
    void TearDown() override {
        object()->detach();
        printer.Close();
        WithDevice::TearDown();
    }
    // Unlike the same helper of DeviceTest this reads all command frames, status queries included.
    bool sent(const std::string& text) {
        for (const sim::Frame& frame : simulated.commandFrames())
            if (frame.text == text) return true;
        return false;
    }

    sim::SimulatedPrinter simulated{7};
    SimulatorUSBDevice usb{simulated};
    ScopedListing listing{{ScriptedInterfaceList::listed(usb.device().asInterface())}};
    TyxoUSBStream stream;
    ConfigurationVariables config;
    Helpers helpers;
    T3Prn printer{&stream};
    HelpersWiring wiring{helpers, {.config = &config}, {&printer}};
};

TEST_F(DeviceUsbTest, NetworkChangesAndModuleFirmwareAreRefusedBeforeAnythingIsSent) {
    const TempFile file(L"module.bin", "module image");
    const Bstr image(file.wide());
    const Bstr address(L"10.1.1.9");
    const std::string before = simulated.network().ipAddress;
    // Valid calls stand beside calls with nothing to change or a null image. All get the same
    // 65019, so the connection type is checked before the arguments.
    const struct {
        const char* name;
        std::function<HRESULT(short*)> call;
    } calls[] = {
        {"SetNetworkParams", [&](short* a) { return device->SetNetworkParams(address, nullptr, nullptr, False_BT, a); }},
        {"SetNetworkParams", [&](short* a) { return device->SetNetworkParams(nullptr, nullptr, nullptr, NoChange, a); }},
        {"UpgradeEthernetFirmware", [&](short* a) { return device->UpgradeEthernetFirmware(image, a); }},
        {"UpgradeEthernetFirmware", [&](short* a) { return device->UpgradeEthernetFirmware(nullptr, a); }},
    };
    for (const auto& c : calls) {
        for (bool withAlarm : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (withAlarm ? "" : " with a null alarmCode"));
            short alarm = 0;
            // The null alarm pointer makes no difference to the answer either, so that check too
            // comes after the one for USB.
            EXPECT_EQ(c.call(withAlarm ? &alarm : nullptr), ResultOf(65019)) << Says(65019);
            EXPECT_EQ(ErrorInfoText(), Report(c.name, 65019, "Operation not supported over USB."));
        }
    }
    // frames() is used here and not commandFrames(), so image data would count as well as
    // commands.
    EXPECT_TRUE(simulated.frames().empty()) << "not even a status query reaches the printer";
    EXPECT_EQ(simulated.network().ipAddress, before);
    EXPECT_EQ(simulated.moduleFirmwareBytes(), 0u);
}

TEST_F(DeviceUsbTest, TheVerdictOnAnImageIsReadOverUsbToo) {
    const TempFile file(L"printer.bin", "printer image");
    const struct {
        int refusal;
        HRESULT result;
    } cases[] = {{0, S_OK}, {40, ResultOf(3008)}};
    // A refusal of 0 means the image is accepted. The same sequence is expected in both cases: the
    // image goes out last, and the result is read without another command.
    for (const auto& c : cases) {
        SCOPED_TRACE("refusal " + std::to_string(c.refusal));
        sim::PrinterState state = simulated.state();
        state.firmwareRefusal = c.refusal;
        simulated.setState(state);
        simulated.clearLog();
        short alarm = 0;
        EXPECT_EQ(device->UpgradeFirmware(Bstr(file.wide()), &alarm), c.result) << ErrorInfoText();
        const std::vector<sim::Frame> frames = simulated.frames();
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back().kind, sim::Frame::Kind::Raw) << "nothing is sent after the image";
        EXPECT_EQ(frames.back().data, "printer image");
    }
}

TEST_F(DeviceUsbTest, DeviceInfoOverUsbGivesAnEmptyMac) {
    config.networkInfo.macAddress = "00:11:22:33:44:55";  // left by an earlier read
    BSTR vendor, model, serial, mac, head, oem, firmware;
    short alarm = -1;
    ASSERT_EQ(device->GetDeviceInfo(&vendor, &model, &serial, &mac, &head, &oem, &firmware, &alarm), S_OK)
        << ErrorInfoText();
    // GetDeviceInfo clears the network record before it reads, so the address left there does not
    // come back as if this printer had given it.
    EXPECT_EQ(Narrow(mac), "") << "the MAC is read only from a network module";
    EXPECT_EQ(Narrow(serial), simulated.serialNumber());
    EXPECT_EQ(Narrow(model), simulated.state().model);
    EXPECT_EQ(alarm, 0);
    // Lists just the strings that Narrow() has not already freed.
    for (BSTR b : {vendor, head, oem, firmware}) ::SysFreeString(b);
    EXPECT_FALSE(sent("$WIP")) << "no network read over USB";
}

TEST_F(DeviceUsbTest, NetworkSettingsAreReadOverUsbWithTheMacTheRecordHolds) {
    sim::NetworkSettings settings;
    settings.ipAddress = "10.2.3.4";
    settings.subnetMask = "255.255.0.0";
    settings.gateway = "10.2.0.1";
    settings.dhcp = true;
    simulated.setNetwork(settings);
    // Put in place before the call to show the contrast with GetDeviceInfo: this member asks the
    // printer for address, mask, gateway and DHCP, and returns the MAC from the record as it
    // stands.
    config.networkInfo.macAddress = "00:11:22:33:44:55";
    BSTR mac, ip, mask, gateway;
    VARIANT_BOOL dhcp = VARIANT_FALSE;
    short alarm = -1;
    ASSERT_EQ(device->GetNetworkParams(&mac, &ip, &mask, &gateway, &dhcp, &alarm), S_OK) << ErrorInfoText();
    EXPECT_TRUE(sent("$WIP"));
    EXPECT_EQ(Narrow(ip), "10.2.3.4");
    EXPECT_EQ(Narrow(mask), "255.255.0.0");
    EXPECT_EQ(Narrow(gateway), "10.2.0.1");
    EXPECT_EQ(dhcp, VARIANT_TRUE);
    EXPECT_EQ(Narrow(mac), "00:11:22:33:44:55") << "the record is not cleared first";
    EXPECT_EQ(alarm, 0);

    BSTR vendor, model, serial, head, oem, firmware;
    // This call is made for its side effect, the clearing of the network record; its strings are
    // just freed.
    ASSERT_EQ(device->GetDeviceInfo(&vendor, &model, &serial, &mac, &head, &oem, &firmware, &alarm), S_OK);
    for (BSTR b : {vendor, model, serial, mac, head, oem, firmware}) ::SysFreeString(b);
    // The same call as before now gives an empty MAC, while address, mask and gateway come from
    // the printer again.
    ASSERT_EQ(device->GetNetworkParams(&mac, &ip, &mask, &gateway, &dhcp, &alarm), S_OK) << ErrorInfoText();
    EXPECT_EQ(Narrow(mac), "") << "nothing filled the MAC since the record was cleared";
    EXPECT_EQ(Narrow(ip), "10.2.3.4");
    for (BSTR b : {mask, gateway}) ::SysFreeString(b);
}

// ------------------------------------------------------------------ locks

TEST_F(DeviceTest, AHeldDevicePairFailsTheMemberAndIsFreeAfterwards) {
    open();
    // 300 ms keeps each refused call short. TearDown sets the wait back.
    com::SetLockTimeoutForTest(300);
    // A member needs both mutexes, so each is held in turn and either one alone must make it fail
    // with 65017.
    for (const std::string& mutex :
         {MutexNames::Symbolic(printer.GetSymbolicName()), MutexNames::Device(object()->frameDeviceName())}) {
        SCOPED_TRACE(mutex);
        NamedEvent ready, release;
        // The holder has to be another owner: a Windows mutex can be taken again by the thread
        // that has it, so holding it on this thread would block nothing. A separate process also
        // shows that the names are shared between processes.
        ChildProcess holder;
        ASSERT_TRUE(holder.Start({"hold", mutex, ready.name(), release.name()}));
        // Waits until the holder reports that it has the mutex; calling the member earlier could
        // find it still free.
        ASSERT_TRUE(holder.WaitForEvent(ready));
        LONG count = 0;
        short alarm = 0;
        EXPECT_EQ(device->GetTotalCardCount(&count, &alarm), ResultOf(65017)) << Says(65017);
        release.set();
        // Once the holder has ended the mutex is free for certain, so the call below cannot fail
        // by being too early.
        holder.WaitForExit();
        EXPECT_EQ(device->GetTotalCardCount(&count, &alarm), S_OK);
        EXPECT_EQ(count, static_cast<LONG>(simulated().state().cardCount));
    }
    BSTR message = nullptr;
    EXPECT_EQ(device->GetStatusMessageString(65017, &message), S_OK) << "the lookup takes no lock";
    ::SysFreeString(message);
}

}  // namespace
}  // namespace tyxo::test
