// A C++ client of the registered TyxoPrinter.dll, as a client program uses it: a Job by
// CoCreateInstance and the clients' header, its companions, its identity, the error
// information of a failing member, dispatch by name, DllCanUnloadNow, and no Job while a
// companion's class is not registered.
// ctest: RESOURCE_LOCK registration;datafolder
// ctest: FIXTURES_REQUIRED registered_dll
#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TestConfig.h"
#include "TyxoPrinter.h"
#include "tests/support/RegistryRead.h"
#include "tests/support/StatusText.h"
#include "tests/support/SystemPrograms.h"

namespace tyxo::test {
namespace {

using Microsoft::WRL::ComPtr;

// The low word carries the SDK's code: 0xFDE9 is 65001, and the 0x8004 above it marks a failure of
// the interface's own facility. By the same rule 65008 appears below as 0x8004FDF0.
constexpr HRESULT kDeviceNotOpenResult = static_cast<HRESULT>(0x8004FDE9);  // 65001
// Both routes to the member, the direct call and Invoke, must produce this text once the line end
// is trimmed.
constexpr wchar_t kEjectCardText[] = L"EjectCard Failed (65001) - SDK: Device not open.";

// Takes over the BSTR: it is freed here, so a caller passes each string once and must not touch it
// afterwards. Null gives an empty string.
std::wstring Text(BSTR text) {
    // The length comes from the BSTR's own prefix, so a null character inside the text would not
    // cut the copy short.
    std::wstring copy = text ? std::wstring(text, ::SysStringLen(text)) : std::wstring();
    ::SysFreeString(text);
    return copy;
}

// The message table's texts end in a line end, which the error information keeps.
std::wstring Trimmed(std::wstring text) {
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
    return text;
}

// COM promises one IUnknown pointer per object, whichever interface is asked, so two interface
// pointers belong to the same object exactly when their identities are equal. The check is an
// EXPECT because an ASSERT cannot return from a function with a result; on failure the pointer
// comes back null.
ComPtr<IUnknown> Identity(IUnknown* object) {
    ComPtr<IUnknown> identity;
    EXPECT_EQ(object->QueryInterface(IID_PPV_ARGS(&identity)), S_OK);
    return identity;
}

using DllCanUnloadNowFunction = HRESULT(STDAPICALLTYPE*)();

// Gives each test its own apartment and a fresh Job that has not been opened. Creating the Job
// also loads the DLL into the process, which CanUnloadNow depends on.
class JobTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Exactly S_OK is wanted: S_FALSE would mean that the thread was already initialised, for
        // instance by an earlier test that did not balance its call.
        ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        ASSERT_EQ(::CoCreateInstance(CLSID_Job, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&mJob)), S_OK);
    }
    void TearDown() override {
        // The Job must go before CoUninitialize. Left to the member's destructor, its Release
        // would run after COM had shut down on this thread, when the DLL may no longer be loaded.
        mJob.Reset();
        ::CoUninitialize();
    }

    static DllCanUnloadNowFunction CanUnloadNow() {
        // GetModuleHandleW neither loads the DLL nor adds a reference, so this finds it only once
        // a Job has been created, and gives null otherwise. The function pointer stays good only
        // while the module stays loaded.
        HMODULE module = ::GetModuleHandleW(L"TyxoPrinter.dll");
        return module ? reinterpret_cast<DllCanUnloadNowFunction>(
                            reinterpret_cast<void*>(::GetProcAddress(module, "DllCanUnloadNow")))
                      : nullptr;
    }

    ComPtr<IJob> mJob;
};

TEST_F(JobTest, NewJobIsNotOpen) {
    // Starts at the opposite of the expected value, so a getter that returns S_OK without writing
    // is caught.
    VARIANT_BOOL open = VARIANT_TRUE;
    ASSERT_EQ(mJob->get_IsOpen(&open), S_OK);
    EXPECT_EQ(open, VARIANT_FALSE);
}

TEST_F(JobTest, NullOutPointersAreRefused) {
    // IsOpen: 65008 with its text; the object getters: E_FAIL.
    EXPECT_EQ(mJob->get_IsOpen(nullptr), static_cast<HRESULT>(0x8004FDF0)) << Says(65008);
    EXPECT_EQ(mJob->get_Device(nullptr), E_FAIL);
    EXPECT_EQ(mJob->get_JobControl(nullptr), E_FAIL);
    EXPECT_EQ(mJob->get_Utilities(nullptr), E_FAIL);
}

// Asks for each companion twice and compares the raw pointers, which is enough because both
// pointers are of the same interface type.
TEST_F(JobTest, CompanionsAreTheSameObjectsOnEveryCall) {
    ComPtr<IDevice> device1, device2;
    ComPtr<IJobControl> control1, control2;
    ComPtr<IUtilities> utilities1, utilities2;
    ASSERT_EQ(mJob->get_Device(&device1), S_OK);
    ASSERT_EQ(mJob->get_Device(&device2), S_OK);
    ASSERT_EQ(mJob->get_JobControl(&control1), S_OK);
    ASSERT_EQ(mJob->get_JobControl(&control2), S_OK);
    ASSERT_EQ(mJob->get_Utilities(&utilities1), S_OK);
    ASSERT_EQ(mJob->get_Utilities(&utilities2), S_OK);
    EXPECT_EQ(device1.Get(), device2.Get());
    EXPECT_EQ(control1.Get(), control2.Get());
    EXPECT_EQ(utilities1.Get(), utilities2.Get());
    // Device and JobControl differ in interface type, so only their IUnknown pointers can show
    // that they are two separate objects.
    EXPECT_NE(Identity(device1.Get()).Get(), Identity(control1.Get()).Get());
    // A companion a client holds outlives its Job.
    mJob.Reset();
    // Any member would do here: the call has to go through the Device's own table after the Job's
    // last reference is gone.
    UINT count = 0;
    EXPECT_EQ(device1->GetTypeInfoCount(&count), S_OK);
}

TEST_F(JobTest, QueryInterfaceKeepsOneIdentityAndRefusesWhatItLacks) {
    ComPtr<IUnknown> identity = Identity(mJob.Get());
    ComPtr<IDispatch> dispatch;
    ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(mJob.As(&dispatch), S_OK);
    ASSERT_EQ(mJob.As(&support), S_OK);
    // The dispatch and error-support pointers may differ in value from the IJob pointer, so each
    // is compared through its IUnknown.
    EXPECT_EQ(Identity(dispatch.Get()).Get(), identity.Get());
    EXPECT_EQ(Identity(support.Get()).Get(), identity.Get());
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IJob), S_OK);
    // S_FALSE is the interface's way of saying no. A Job hands out a Device but vouches for error
    // information of its own interface only, and the query below is refused for the same reason.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDevice), S_FALSE);
    ComPtr<IDevice> notADevice;
    EXPECT_EQ(mJob.As(&notADevice), E_NOINTERFACE);
    ComPtr<IClassFactory> notAFactory;
    EXPECT_EQ(mJob.As(&notAFactory), E_NOINTERFACE);
}

TEST_F(JobTest, EjectCardOnAClosedJobFailsWithDeviceNotOpen) {
    // A valid pointer is passed, so the failure can come only from the closed Job and not from a
    // refused argument.
    short alarm = -1;
    ASSERT_EQ(mJob->EjectCard(&alarm), kDeviceNotOpenResult) << Says(65001);
    ComPtr<IErrorInfo> info;
    // GetErrorInfo hands over the thread's error object and clears it. It gives S_FALSE when there
    // is none, so S_OK shows that EjectCard left one.
    ASSERT_EQ(::GetErrorInfo(0, &info), S_OK);
    BSTR description = nullptr;
    BSTR source = nullptr;
    GUID guid{};
    ASSERT_EQ(info->GetDescription(&description), S_OK);
    ASSERT_EQ(info->GetSource(&source), S_OK);
    ASSERT_EQ(info->GetGUID(&guid), S_OK);
    EXPECT_EQ(Trimmed(Text(description)), kEjectCardText);
    EXPECT_EQ(Text(source), L"TyxoPrinter.Job.1");
    EXPECT_EQ(guid, IID_IJob);
}

// A member's call that fails on a closed Job, with the error information it must leave:
// "<report name> Failed (<code>) - <text>".
struct ReportedFailure {
    // The whole expected text, not just the member's name; it is compared with the error
    // information as it stands.
    const char* report;
    // Makes the one failing call on the Job it is given, with the arguments already fixed inside.
    std::function<HRESULT(IJob*)> call;
};

// Every member that can fail on a closed Job, in the interface's order; the null pointers
// of the print and read members are also refused before their lock. Close and
// ClearGraphicsLayers succeed there, and the three companion getters give E_FAIL alone.
std::vector<ReportedFailure> ClosedJobFailures() {
    // These are static because the lambdas capture nothing and run after this function has
    // returned; ordinary locals would be gone by then. They start zeroed, so the VARIANT is empty
    // and the strings are null. The rows share them, and their contents are not checked.
    static LONG l;
    static short s;
    static VARIANT v;
    static BSTR b[4];
    static unsigned char c;
    // Range rows use a value just past the limit: 21 where 0 to 20 is valid, 121.0f where 0 to 120
    // is. Paired rows show which check comes first: PositionCard with both pointers gives 65001,
    // but with a null first pointer it gives 65008, although the Job is closed both times.
    return {
        {"GetBroadcastConfiguration Failed (65008) - Arguments cannot be NULL.",
         [](IJob* j) { return j->GetBroadcastConfiguration(nullptr, nullptr, nullptr); }},
        {"SetBroadcastConfiguration Failed (65008) - Invalid 'retries' value, valid range is 0 to 20.",
         [](IJob* j) { return j->SetBroadcastConfiguration(21, 1.0f, 1); }},
        {"GetPrinters Failed (65008) - Arguments cannot be NULL.", [](IJob* j) { return j->GetPrinters(USB, nullptr); }},
        {"Open Failed (65008) - Arguments cannot be NULL.", [](IJob* j) { return j->Open(nullptr, nullptr); }},
        {"GetSDKProductVersion Failed (65008) - Argument 'productVersion' is NULL.",
         [](IJob* j) { return j->GetSDKProductVersion(nullptr); }},
        {"GetSDKVersion Failed (65008) - Arguments cannot be NULL.",
         [](IJob* j) { return j->GetSDKVersion(&c, &c, &c, nullptr); }},
        {"IsOpen Failed (65008) - Arguments cannot be NULL.", [](IJob* j) { return j->get_IsOpen(nullptr); }},
        {"GetEthernetOpenTimeout Failed (65008) - Arguments cannot be NULL.",
         [](IJob* j) { return j->get_EthernetOpenTimeout(nullptr); }},
        {"SetEthernetOpenTimeout Failed (65008) - Invalid value for 'seconds', valid range is 0 to 120.",
         [](IJob* j) { return j->put_EthernetOpenTimeout(121.0f); }},
        {"GetDriverName Failed (65008) - Argument 'deviceName' cannot be Empty or NULL.",
         [](IJob* j) { return j->GetDriverName(nullptr, &b[0]); }},
        {"EjectCard Failed (65001) - SDK: Device not open.", [](IJob* j) { return j->EjectCard(&s); }},
        {"FlipCard Failed (65001) - SDK: Device not open.", [](IJob* j) { return j->FlipCard(&s); }},
        {"PositionCard Failed (65001) - SDK: Device not open.", [](IJob* j) { return j->PositionCard(&l, &s); }},
        {"PositionCard Failed (65008) - Arguments cannot be NULL.",
         [](IJob* j) { return j->PositionCard(nullptr, &s); }},
        {"JobCancel Failed (65001) - SDK: Device not open.", [](IJob* j) { return j->JobCancel(1, &s); }},
        {"GetJobStatus Failed (65001) - SDK: Device not open.",
         [](IJob* j) { return j->GetJobStatus(1, &b[0], &l, &l, &l, &b[1], &b[2], &b[3], &s); }},
        {"BuildGraphicsLayers Failed (65001) - SDK: Device not open.",
         [](IJob* j) { return j->BuildGraphicsLayers(Front, Color, BMP, v); }},
        {"PrintGraphicsLayers Failed (65001) - SDK: Device not open.",
         [](IJob* j) { return j->PrintGraphicsLayers(1, &l, &s); }},
        {"PrintGraphicsLayers Failed (65008) - Arguments cannot be NULL.",
         [](IJob* j) { return j->PrintGraphicsLayers(1, &l, nullptr); }},
        {"PrintGraphicsLayersWithMagData Failed (65001) - SDK: Device not open.",
         [](IJob* j) { return j->PrintGraphicsLayersWithMagData(1, nullptr, nullptr, nullptr, &l, &s); }},
        {"PrintGraphicsLayersWithMagData Failed (65008) - Arguments cannot be NULL.",
         [](IJob* j) { return j->PrintGraphicsLayersWithMagData(1, nullptr, nullptr, nullptr, nullptr, &s); }},
        {"MagDataOnly Failed (65001) - SDK: Device not open.",
         [](IJob* j) { return j->MagDataOnly(1, nullptr, nullptr, nullptr, &l, &s); }},
        {"MagDataOnly Failed (65008) - Arguments cannot be NULL.",
         [](IJob* j) { return j->MagDataOnly(1, nullptr, nullptr, nullptr, &l, nullptr); }},
        {"ReadMagData Failed (65001) - SDK: Device not open.",
         [](IJob* j) { return j->ReadMagData(Track1Data, &b[0], &b[1], &b[2], &l, &s); }},
        {"ReadMagData Failed (65008) - Arguments cannot be NULL.",
         [](IJob* j) { return j->ReadMagData(Track1Data, &b[0], &b[1], &b[2], nullptr, &s); }},
        {"JobResume Failed (65001) - SDK: Device not open.", [](IJob* j) { return j->JobResume(&s); }},
        {"SmartCardDataOnly Failed (65001) - SDK: Device not open.",
         [](IJob* j) { return j->SmartCardDataOnly(1, &l, &s); }},
        {"SmartCardDataOnly Failed (65008) - Arguments cannot be NULL.",
         [](IJob* j) { return j->SmartCardDataOnly(1, nullptr, nullptr); }},
        {"JobReprint Failed (65001) - SDK: Device not open.", [](IJob* j) { return j->JobReprint(1, &s); }},
        {"GetJobList Failed (65001) - SDK: Device not open.", [](IJob* j) { return j->GetJobList(&v, &s); }},
        {"JobRetry Failed (65001) - SDK: Device not open.", [](IJob* j) { return j->JobRetry(&s); }},
        {"Reset Failed (65001) - SDK: Device not open.", [](IJob* j) { return j->Reset(&s); }},
        {"GetJobCountInfo Failed (65001) - SDK: Device not open.",
         [](IJob* j) { return j->GetJobCountInfo(&l, &l, &l, &l, &l, &s); }},
    };
}

TEST_F(JobTest, EveryMemberReportsItsFailureUnderItsReportName) {
    // The thread's error object is cleared before each call, so a member that sets none cannot
    // pass on the text left by the row before.
    for (const ReportedFailure& failure : ClosedJobFailures()) {
        ::SetErrorInfo(0, nullptr);
        // Only failure as such is checked here; the code itself is covered by the number inside
        // the compared text.
        EXPECT_TRUE(FAILED(failure.call(mJob.Get()))) << failure.report;
        EXPECT_EQ(ErrorInfoText(), failure.report);
    }
}

TEST_F(JobTest, DispatchByNameReachesTheSameMembers) {
    struct Member {
        const wchar_t* name;
        DISPID id;
    };
    // The ids are part of the contract, since a client may store them and call Invoke without
    // asking for names again. Renumbering a member breaks such clients.
    const Member members[] = {{L"IsOpen", 8}, {L"Device", 12}, {L"EjectCard", 14}, {L"GetJobCountInfo", 32}};
    for (const Member& m : members) {
        // GetIDsOfNames takes non-const strings though it only reads them, hence the cast.
        LPOLESTR name = const_cast<LPOLESTR>(m.name);
        DISPID id = -1;
        EXPECT_EQ(mJob->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK) << Narrow(m.name);
        EXPECT_EQ(id, m.id) << Narrow(m.name);
    }
    LPOLESTR unknown = const_cast<LPOLESTR>(L"NoSuchMember");
    DISPID id = 0;
    EXPECT_EQ(mJob->GetIDsOfNames(IID_NULL, &unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);

    DISPPARAMS none{};
    VARIANT result;
    ::VariantInit(&result);
    // The getter's out pointer is not passed as an argument; its value comes back in the result
    // VARIANT, as a VT_BOOL.
    ASSERT_EQ(mJob->Invoke(8, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(V_VT(&result), VT_BOOL);
    EXPECT_EQ(V_BOOL(&result), VARIANT_FALSE);

    // Through Invoke a member's failure arrives in two parts: the call returns DISP_E_EXCEPTION,
    // and the member's own HRESULT is in scode. The three strings then belong to the caller: Text
    // frees two, and the help file is freed by hand. The earlier result held a plain boolean, so
    // initialising it again leaks nothing.
    EXCEPINFO exception{};
    ::VariantInit(&result);
    EXPECT_EQ(mJob->Invoke(14, IID_NULL, 0, DISPATCH_METHOD, &none, &result, &exception, nullptr), DISP_E_EXCEPTION);
    EXPECT_EQ(exception.scode, kDeviceNotOpenResult) << Says(65001);
    EXPECT_EQ(Trimmed(Text(exception.bstrDescription)), kEjectCardText);
    EXPECT_EQ(Text(exception.bstrSource), L"TyxoPrinter.Job.1");
    ::SysFreeString(exception.bstrHelpFile);

    ComPtr<ITypeInfo> info;
    ASSERT_EQ(mJob->GetTypeInfo(0, 0, &info), S_OK);
    BSTR name = nullptr;
    // MEMBERID_NIL asks for the name of the interface itself instead of one of its members.
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(Text(name), L"IJob");
}

// Takes the three things that keep the module in use one at a time: a Job, a companion held
// without its Job, and a server lock. Each must give S_FALSE alone, and S_OK must return once it
// is gone.
TEST_F(JobTest, CanUnloadOnlyWithNoObjectAndNoLock) {
    DllCanUnloadNowFunction canUnloadNow = CanUnloadNow();
    ASSERT_NE(canUnloadNow, nullptr);
    EXPECT_EQ(canUnloadNow(), S_FALSE) << "a Job is alive";
    ComPtr<IDevice> device;
    ASSERT_EQ(mJob->get_Device(&device), S_OK);
    mJob.Reset();
    EXPECT_EQ(canUnloadNow(), S_FALSE) << "the Job's Device is alive";
    device.Reset();
    EXPECT_EQ(canUnloadNow(), S_OK);

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(::CoGetClassObject(CLSID_Job, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&factory)), S_OK);
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    // The factory is released before asking, so that the lock alone can account for the S_FALSE.
    factory.Reset();
    EXPECT_EQ(canUnloadNow(), S_FALSE) << "the module is locked";
    // The lock belongs to the module and not to the factory pointer that took it, so a factory
    // fetched anew can undo it. Each LockServer(TRUE) needs its LockServer(FALSE), or the count
    // would not return to zero for the last check.
    ASSERT_EQ(::CoGetClassObject(CLSID_Job, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&factory)), S_OK);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Reset();
    EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_F(JobTest, NoJobWhileACompanionsClassIsNotRegistered) {
    // The fixture's Job would itself keep the module in use and spoil the final check, so it goes
    // first. The DLL stays loaded after that release, and CanUnloadNow still finds it.
    mJob.Reset();
    DllCanUnloadNowFunction canUnloadNow = CanUnloadNow();
    ASSERT_NE(canUnloadNow, nullptr);
    // The class id of Device. Job's own class stays registered, so the creation below gets as far
    // as the DLL and fails on the companion.
    const std::wstring deviceKey = L"CLSID\\{64DEEE46-ED2F-4B0A-8A4D-004AEC20D2CF}";
    DeleteKey(HKEY_CLASSES_ROOT, deviceKey);
    ComPtr<IJob> job;
    // The result is only stored here and is checked after regsvr32 has put the key back, so the
    // registration is restored before any expectation on it is judged.
    const HRESULT hr = ::CoCreateInstance(CLSID_Job, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&job));
    ProgramRun restore = RunRegsvr32(TYXO_TEST_DLL_PATH);
    EXPECT_TRUE(restore.succeeded()) << Describe(restore);
    EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
    EXPECT_EQ(job.Get(), nullptr);
    EXPECT_EQ(canUnloadNow(), S_OK) << "nothing of the refused Job is left counted";
}

}  // namespace
}  // namespace tyxo::test
