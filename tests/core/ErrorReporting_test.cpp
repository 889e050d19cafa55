// Error reports at the COM boundary, seen the way a COM client sees them: a test-only
// COM object runs the method frame, reports through ErrorReporting and answers
// ISupportErrorInfo; the client reads the HRESULT and GetErrorInfo.
// ctest: RESOURCE_LOCK sdksettings
#include "core/ErrorReporting.h"

#include <gtest/gtest.h>
#include <oleauto.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "printer/Helpers.h"
#include "tests/support/RecordingEventWriter.h"
#include "TestConfig.h"
#include "core/LibraryModule.h"
#include "core/SdkSettings.h"
#include "core/ScopeString.h"
#include "core/StringConversion.h"
#include "core/UniqueHandle.h"
#include "resources/StringIds.h"

namespace tyxo {
namespace {

// The source name under which events are written. Clients see the ProgID instead, as the error
// information's source.
constexpr char kEventSource[] = "Orvane Tyxo3 Series Card Printer";
constexpr wchar_t kProgId[] = L"TyxoTest.Reporter.1";
// The text form of kTestClsid. The two must stay equal, or the ProgID registered under this key
// would not be found for the class and the source check in expectClientSees would fail.
constexpr char kClsidKey[] = "CLSID\\{6A1C52E4-3D0B-4F1E-9B8A-2C7D5E4F6A10}";
// {6A1C52E4-3D0B-4F1E-9B8A-2C7D5E4F6A10}
const CLSID kTestClsid = {0x6a1c52e4, 0x3d0b, 0x4f1e, {0x9b, 0x8a, 0x2c, 0x7d, 0x5e, 0x4f, 0x6a, 0x10}};
// {6A1C52E4-3D0B-4F1E-9B8A-2C7D5E4F6A11}
const IID kTestIid = {0x6a1c52e4, 0x3d0b, 0x4f1e, {0x9b, 0x8a, 0x2c, 0x7d, 0x5e, 0x4f, 0x6a, 0x11}};

// The test object's own interface: one method that runs the frame around a body.
struct ITestReporter : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Run() = 0;
};

// A COM object shaped like the SDK's classes: ISupportErrorInfo, its interface and
// ErrorReporting as bases, with the frame's four catch clauses.
class TestReporter : public ITestReporter, public ISupportErrorInfo, public ErrorReporting {
public:
    // The base gets pointers to the two ids, not copies made here; both are constants of the
    // namespace and outlive every reporter.
    TestReporter() : ErrorReporting(kEventSource, &kTestClsid, &kTestIid) {}

    // What the next Run executes inside the frame, normally a single throw. An empty function is
    // skipped and Run answers S_OK.
    std::function<void()> body;
    const char* methodName = "Run";

    // IUnknown is answered through ITestReporter whichever interface the client asks on, since COM
    // tells objects apart by comparing that one pointer. An unknown id also sets the result to
    // null, so the client is not left with an old pointer.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == kTestIid) {
            *out = static_cast<ITestReporter*>(this);
        } else if (riid == IID_ISupportErrorInfo) {
            *out = static_cast<ISupportErrorInfo*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        // The pointer handed out carries a reference of its own, which the client must release.
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++mRefs; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the member no longer exists after the delete.
        const ULONG refs = --mRefs;
        if (refs == 0) delete this;
        return refs;
    }
    // S_FALSE is a success code, so a client has to compare with S_OK; testing with SUCCEEDED
    // would take "no" for "yes".
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
        return riid == kTestIid ? S_OK : S_FALSE;
    }

    HRESULT STDMETHODCALLTYPE Run() override {
        // Puts the name into mMethodName for the length of the call, so that the catch clauses
        // below can report it, and takes it out on every way out. The tests find an empty name
        // afterwards.
        ScopeString scope(&mMethodName, methodName);
        // A handler for a number catches exactly its own type, without conversion: a thrown long
        // reaches the second clause, but a thrown int such as 42 falls through to the last one.
        try {
            if (body) body();
            return S_OK;
        } catch (_com_error& error) {
            return reportError(error);
        } catch (long value) {
            return reportError(value);
        } catch (Error& error) {
            return reportError(error);
        } catch (...) {
            // The exception's value is unknown here, so the text of the last Windows error is all
            // that can describe the failure. The resulting Error then takes the same path as one
            // thrown by the body.
            Error error(".\\Test", __LINE__, getMethodName(), 65535, Retry, Helpers::GetLastErrorDesc().c_str());
            return reportError(error);
        }
    }

    // The two string-resource reports have no catch clause; a method calls them.
    HRESULT runCodeWithResource(int32_t code, uint32_t resource) {
        // These calls do not go through Run, so they have to set the method name themselves for
        // the report's prefix.
        ScopeString scope(&mMethodName, methodName);
        return reportError(code, StringResourceId{resource});
    }
    HRESULT runResource(uint32_t resource) {
        ScopeString scope(&mMethodName, methodName);
        return reportError(StringResourceId{resource});
    }
    const char* currentMethodName() const { return mMethodName; }

private:
    // Private, so that only Release can end the object; it cannot be made on the stack or deleted
    // by a test.
    ~TestReporter() override = default;
    // Starts at 1: whoever creates the object owns the first reference and must release it.
    std::atomic<ULONG> mRefs{1};
};

// What a client reads back through GetErrorInfo.
struct ClientErrorInfo {
    // Tells missing error information apart from information whose description is empty.
    bool present = false;
    std::wstring description;
    std::wstring source;
    GUID guid = GUID_NULL;
};

// GetErrorInfo takes the error object away from the thread, so a report can be read only once; a
// second call finds none. Tests that make several reports must read each one before the next
// replaces it.
ClientErrorInfo readErrorInfo() {
    ClientErrorInfo result;
    IErrorInfo* info = nullptr;
    if (::GetErrorInfo(0, &info) != S_OK || info == nullptr) return result;
    result.present = true;
    BSTR text = nullptr;
    // A null BSTR is a valid empty text, but assigning a null pointer to a wstring is not allowed,
    // hence the extra test. SysFreeString accepts null.
    if (SUCCEEDED(info->GetDescription(&text)) && text) result.description = text;
    ::SysFreeString(text);
    // Reset so that a GetSource that fails without writing its result does not lead to the
    // description being freed a second time.
    text = nullptr;
    if (SUCCEEDED(info->GetSource(&text)) && text) result.source = text;
    ::SysFreeString(text);
    info->GetGUID(&result.guid);
    info->Release();
    return result;
}

// HRESULTs are compared as text so that a failing test prints them in hexadecimal, not as negative
// decimals. The result needs 11 bytes with its terminator: "0x", eight digits and the zero.
std::string hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

std::string readFile(const std::string& path) {
    // Binary mode keeps the \r\n line ends that the tests look for. A file that cannot be opened
    // gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A folder of its own under the temporary folder, removed with what it holds.
class TempFolder {
public:
    // The process id in the parent's name keeps test programs that run at the same time apart. The
    // call below creates the parent and the leaf in one go.
    explicit TempFolder(const std::string& leaf) {
        char base[MAX_PATH] = "";
        ::GetTempPathA(MAX_PATH, base);
        mPath = std::string(base) + "tyxo-reporting-" + std::to_string(::GetCurrentProcessId()) + "\\" + leaf;
        ::SHCreateDirectoryExA(nullptr, mPath.c_str(), nullptr);
    }
    ~TempFolder() {
        // Cuts the leaf off, so the whole per-process folder goes, not just the leaf in it. This
        // relies on a leaf without a backslash.
        const std::string parent = mPath.substr(0, mPath.rfind('\\'));
        SHFILEOPSTRUCTA op{};
        op.wFunc = FO_DELETE;
        // The shell takes a list of paths, each ended by a zero and the list by one more, so a
        // single path needs two zeros at its end.
        std::vector<char> from(parent.begin(), parent.end());
        from.push_back('\0');
        from.push_back('\0');
        op.pFrom = from.data();
        // No dialogs: a question on the screen would stop an unattended run.
        op.fFlags = FOF_NO_UI;
        ::SHFileOperationA(&op);
    }
    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};

class ErrorReportingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Loaded as data only: the message strings can be read from it, but none of its code runs.
        // It is loaded once and shared by the tests of this suite.
        sModule = ::LoadLibraryExA(TYXO_TEST_DLL_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE);
        // The class's ProgID, which becomes the error information's source. Wine's
        // ProgIDFromCLSID reads only the machine's classes, so the key goes there.
        HKEY key = nullptr;
        // If the key cannot be created the suite goes on, and the tests that check the source then
        // fail with the value they found.
        if (::RegCreateKeyExA(HKEY_CLASSES_ROOT, (std::string(kClsidKey) + "\\ProgID").c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
            // The length passed below includes the terminating zero, as a REG_SZ value requires.
            const std::string progId = NarrowString(kProgId);
            ::RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(progId.c_str()),
                             static_cast<DWORD>(progId.size() + 1));
            ::RegCloseKey(key);
        }
    }
    // Removes the whole class key, not just the ProgID below it, so nothing stays registered after
    // the suite.
    static void TearDownTestSuite() {
        ::RegDeleteTreeA(HKEY_CLASSES_ROOT, kClsidKey);
        if (sModule) ::FreeLibrary(sModule);
        sModule = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(sModule, nullptr) << "cannot load " << TYXO_TEST_DLL_PATH;
        ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        // The module, the switches and the device name belong to the whole process, not to one
        // reporter. They are put back here so that no test depends on what ran before it. The
        // thread's error object is cleared for the same reason, which lets a test assert that
        // nothing was published.
        LibraryModule::setForTest(sModule);
        ErrorReporting::setSwitchesForTest({});
        ErrorReporting::setDeviceName(L"");
        ::SetErrorInfo(0, nullptr);
        // The fixture holds this first reference until TearDown; run takes and gives back another
        // one for each call.
        mObject = new TestReporter();
    }
    void TearDown() override {
        mObject->Release();
        ErrorReporting::setSwitchesForTest({});
        LibraryModule::setForTest(nullptr);
        ::SetErrorInfo(0, nullptr);
        ::CoUninitialize();
    }

    // Runs the object's method through its interface, as a client calls it.
    HRESULT run(std::function<void()> body, const char* method = "Run") {
        mObject->body = std::move(body);
        mObject->methodName = method;
        ITestReporter* client = nullptr;
        // An EXPECT, because the ASSERT macros cannot be used in a function that returns a value.
        EXPECT_EQ(mObject->QueryInterface(kTestIid, reinterpret_cast<void**>(&client)), S_OK);
        const HRESULT hr = client->Run();
        client->Release();
        return hr;
    }

    // Follows the steps of a COM client: ask whether the interface supports error information,
    // then fetch it. Fetching uses it up, so call this once for each report.
    void expectClientSees(const std::string& description) {
        ISupportErrorInfo* support = nullptr;
        ASSERT_EQ(mObject->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
        EXPECT_EQ(support->InterfaceSupportsErrorInfo(kTestIid), S_OK);
        EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
        support->Release();
        const ClientErrorInfo info = readErrorInfo();
        ASSERT_TRUE(info.present) << "no error information for \"" << description << "\"";
        EXPECT_EQ(NarrowString(info.description), description);
        // The source is the ProgID looked up from the class id, not the event source name given to
        // the constructor.
        EXPECT_EQ(info.source, kProgId);
        EXPECT_TRUE(IsEqualGUID(info.guid, kTestIid));
    }

    static HMODULE sModule;
    // Holds the events written during one test. Each test has a new fixture, so indexes start at
    // 0.
    test::RecordingEventWriter mEvents;
    TestReporter* mObject = nullptr;
};

HMODULE ErrorReportingTest::sModule = nullptr;

// One raised Error and what must come of it. A null description means that the message is looked
// up by the code; any other text takes the place of that message. The id is the number as raised,
// before it is cut to 16 bits for the HRESULT.
struct ErrorCase {
    const char* method;
    int32_t id;
    ErrorType type;
    const char* description;
    const char* text;
    HRESULT hr;
};

TEST_F(ErrorReportingTest, AnErrorReachesTheClientAsItsHResultAndText) {
    // The HRESULT is 0x80040000 plus the low 16 bits of the id: 65001 is 0xFDE9 and gives
    // 0x8004FDE9, and 7008 is 0x1B60 and gives 0x80041B60. Fatal and Retry read "Failed"; User,
    // and a type outside the known ones such as 7, read "Alarm". An empty method name drops the
    // whole prefix, number included.
    const ErrorCase cases[] = {
        {"GetHeadResistance", 65001, Fatal, nullptr, "GetHeadResistance Failed (65001) - SDK: Device not open.\r\n",
         static_cast<HRESULT>(0x8004FDE9)},
        {"Open", 65008, Retry, "Arguments cannot be NULL.", "Open Failed (65008) - Arguments cannot be NULL.",
         static_cast<HRESULT>(0x8004FDF0)},
        {"EjectCard", 7008, User, nullptr, "EjectCard Alarm (7008) - Engine: Door open.\r\n",
         static_cast<HRESULT>(0x80041B60)},
        {"Reset", 13003, static_cast<ErrorType>(7), nullptr, "Reset Alarm (13003) - Job: Action ID not found.\r\n",
         static_cast<HRESULT>(0x800432CB)},
        {"", 4001, Fatal, nullptr, "Media: Out of cards.\r\n", static_cast<HRESULT>(0x80040FA1)},
        {"Reset", 0, Fatal, nullptr, "Reset Failed (0) - System: No error.\r\n", static_cast<HRESULT>(0x80040000)},
        {"Reset", 9050, Fatal, nullptr, "Reset Failed (9050) - No assigned message string.",
         static_cast<HRESULT>(0x8004235A)},
        {"Reset", 65535, Fatal, nullptr, "Reset Failed (65535) - SDK: Unexpected error.\r\n",
         static_cast<HRESULT>(0x8004FFFF)},
        // Only the low 16 bits of a code count; the prefix shows the id as raised.
        {"Reset", 65536 + 65001, Fatal, nullptr, "Reset Failed (130537) - SDK: Device not open.\r\n",
         static_cast<HRESULT>(0x8004FDE9)},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.text);
        const HRESULT hr =
            run([&] { throw Error(c.method, c.id, c.type, c.description); }, c.method);
        EXPECT_EQ(hex(hr), hex(c.hr));
        expectClientSees(c.text);
        // The frame must leave no method name behind, or a later report outside a call would carry
        // it.
        EXPECT_STREQ(mObject->currentMethodName(), "");
    }
}

TEST_F(ErrorReportingTest, AnythingElseBecomesRetry65535WithTheLastWindowsErrorText) {
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    // The expected text is taken from the system at run time, since its wording depends on the
    // platform and its language.
    const std::string systemText = Helpers::GetLastErrorDesc();
    ASSERT_FALSE(systemText.empty());
    const HRESULT hr = run([] {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        // An int, not a long, so it passes the clause for numbers and lands in the last one. The
        // error code is set again just before, because calls made since the first time may have
        // changed it.
        throw 42;
    });
    EXPECT_EQ(hex(hr), hex(static_cast<HRESULT>(0x8004FFFF)));
    expectClientSees("Run Failed (65535) - " + systemText);
}

TEST_F(ErrorReportingTest, ANumberReportsWin32ErrorWithTheNumberAsHResult) {
    // The cast matters: only a long reaches the clause that returns the number itself as the
    // HRESULT.
    EXPECT_EQ(hex(run([] { throw static_cast<long>(E_POINTER); }, "GetDevice")), hex(E_POINTER));
    expectClientSees("GetDevice Failed!\nWin32 Error.");
    const auto events = mEvents.events();
    // Written although the event-log switch is off: unlike an Error, a thrown number is recorded
    // whatever the switches say.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].source, kEventSource);
    // 1 is the event log's error type; warnings have type 2.
    EXPECT_EQ(events[0].type, 1);
    EXPECT_EQ(events[0].category, 256);
    EXPECT_EQ(events[0].id, 0xC0000101u);
    EXPECT_EQ(events[0].text, "GetDevice Failed!\nWin32 Error.");

    // A number 0 is no failure code; the client is told DISP_E_EXCEPTION.
    EXPECT_EQ(hex(run([] { throw 0L; })), hex(DISP_E_EXCEPTION));
    expectClientSees("Run Failed!\nWin32 Error.");
}

// An error object for _com_error tests; one that throws while it is read stands for
// a broken error handed up from below.
class TestErrorInfo : public IErrorInfo {
public:
    // The texts are kept and handed out as new BSTRs at each call, because the receiver frees what
    // it gets.
    TestErrorInfo(std::wstring source, std::wstring description, bool broken)
        : mSource(std::move(source)), mDescription(std::move(description)), mBroken(broken) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IErrorInfo) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++mRefs; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG refs = --mRefs;
        if (refs == 0) delete this;
        return refs;
    }
    HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override {
        *guid = GUID_NULL;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* text) override {
        // Only the source getter fails. Reporting must survive an exception thrown while it is
        // reading the error object, and fall back to a fixed text.
        if (mBroken) throw std::bad_alloc();
        *text = ::SysAllocString(mSource.c_str());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* text) override {
        *text = ::SysAllocString(mDescription.c_str());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* text) override {
        *text = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* context) override {
        *context = 0;
        return S_OK;
    }

private:
    virtual ~TestErrorInfo() = default;
    std::wstring mSource;
    std::wstring mDescription;
    bool mBroken;
    // The creator's reference, which the tests pass on to a _com_error.
    std::atomic<ULONG> mRefs{1};
};

TEST_F(ErrorReportingTest, AComErrorReturnsItsOwnHResult) {
    // Not 0x80040000: the method returns the HRESULT that the _com_error carries.
    HRESULT hr = run([] {
        // The _com_error takes over the new object's first reference and releases it, so the test
        // must not.
        throw _com_error(DISP_E_TYPEMISMATCH, new TestErrorInfo(L"TyxoPrinter.Utilities", L"Type mismatch.", false));
    }, "VariantArrayToShortVector");
    EXPECT_EQ(hex(hr), hex(DISP_E_TYPEMISMATCH));
    // The text is built from the method, the error's source, its HRESULT in hexadecimal and its
    // description.
    expectClientSees("VariantArrayToShortVector Failed - TyxoPrinter.Utilities 0x80020005 Type mismatch.");
    auto events = mEvents.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].category, 256);
    EXPECT_EQ(events[0].id, 0xC0000101u);
    EXPECT_EQ(events[0].text, "VariantArrayToShortVector Failed - TyxoPrinter.Utilities 0x80020005 Type mismatch.");

    hr = run([] { throw _com_error(E_POINTER); }, "GetDevice");
    EXPECT_EQ(hex(hr), hex(E_POINTER));
    // Without an error object the source and the description are both empty, but the spaces around
    // them stay: two before the number and one after it.
    expectClientSees("GetDevice Failed -  0x80004003 ");

    hr = run([] { throw _com_error(E_OUTOFMEMORY, new TestErrorInfo(L"", L"", true)); }, "GetUtilities");
    EXPECT_EQ(hex(hr), hex(E_OUTOFMEMORY));
    // The source could not be read, so the text says so, while the HRESULT still comes from the
    // _com_error.
    expectClientSees("GetUtilities Failed!\nInvalid _com_error object returned");
}

TEST_F(ErrorReportingTest, StringResourceReports) {
    // Set directly, because these reports are called on the object and not through run.
    mObject->methodName = "Open";
    // The code decides the HRESULT, 65008 being 0xFDF0, and the resource supplies only the text.
    EXPECT_EQ(hex(mObject->runCodeWithResource(65008, IDS_WIN32_ERROR)), hex(static_cast<HRESULT>(0x8004FDF0)));
    expectClientSees("Open Failed!\nWin32 Error.");

    // The resource alone: the client gets the resource's own text.
    EXPECT_EQ(hex(mObject->runResource(IDS_WIN32_ERROR)), hex(static_cast<HRESULT>(0x80040212)));
    expectClientSees("Win32 Error.");
    // With no code given, the resource number itself fills the low 16 bits: 999 is 0x3E7. No
    // string has that number, so the client is told "Unknown Error", while the event ends after
    // its first line.
    EXPECT_EQ(hex(mObject->runResource(999)), hex(static_cast<HRESULT>(0x800403E7)));
    expectClientSees("Unknown Error");

    const auto events = mEvents.events();
    // One event for each of the three reports, again with the event-log switch off.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].text, "Open Failed!\nWin32 Error.");
    EXPECT_EQ(events[1].text, "Open Failed!\nWin32 Error.");
    EXPECT_EQ(events[2].text, "Open Failed!\n");
    for (const auto& event : events) {
        EXPECT_EQ(event.category, 256);
        EXPECT_EQ(event.id, 0xC0000101u);
        EXPECT_EQ(event.type, 1);
    }
    EXPECT_STREQ(mObject->currentMethodName(), "");
}

TEST_F(ErrorReportingTest, ErrorEventsOnlyWithTheEventLogSwitch) {
    // Once set, the name heads each event text that an Error writes, on a line of its own.
    ErrorReporting::setDeviceName(L"Tyxo3 USB Card Printer");
    run([] { throw Error("GetPrinterStatus", 65004, Fatal, nullptr); }, "GetPrinterStatus");
    EXPECT_TRUE(mEvents.events().empty()) << "the event-log switch is off by default";

    ErrorReporting::Switches switches;
    switches.eventLog = true;
    ErrorReporting::setSwitchesForTest(switches);
    run([] { throw Error("GetPrinterStatus", 65004, Fatal, nullptr); }, "GetPrinterStatus");
    run([] { throw Error("EjectCard", 4001, User, nullptr); }, "EjectCard");
    const auto events = mEvents.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].text,
              "Device: Tyxo3 USB Card Printer\r\nGetPrinterStatus Failed (65004) - SDK: Device not responding.\r\n");
    EXPECT_EQ(events[0].type, 1);
    EXPECT_EQ(events[0].category, 0);
    // The event id holds the code in its low 16 bits below 0xC0000000: 65004 is 0xFDEC, and 4001
    // further down is 0xFA1.
    EXPECT_EQ(events[0].id, 0xC000FDECu);
    EXPECT_EQ(events[1].text, "Device: Tyxo3 USB Card Printer\r\nEjectCard Alarm (4001) - Media: Out of cards.\r\n");
    // A User error is logged as a warning, in line with "Alarm" in its text; the Fatal one above
    // is an error.
    EXPECT_EQ(events[1].type, 2);
    EXPECT_EQ(events[1].id, 0xC0000FA1u);
}

// Releasing a reporter (a Device, a JobControl) leaves the name that every open Job's
// reports carry; only the owner that set it clears it.
TEST_F(ErrorReportingTest, OnlyTheOwnerOfTheDeviceNameClearsIt) {
    // Only the addresses of these two count. They serve as owner marks, and their values are not
    // used.
    int firstJob = 0, secondJob = 0;
    ErrorReporting::setDeviceName(L"10.0.0.7", &firstJob);
    (new TestReporter())->Release();
    EXPECT_EQ(ErrorReporting::getDeviceName(), L"10.0.0.7") << "a released reporter blanked the name";
    // Clearing with another owner's mark does nothing, so a Job that goes away cannot take the
    // name from the one that set it.
    ErrorReporting::clearDeviceName(&secondJob);
    EXPECT_EQ(ErrorReporting::getDeviceName(), L"10.0.0.7");
    ErrorReporting::clearDeviceName(&firstJob);
    EXPECT_EQ(ErrorReporting::getDeviceName(), L"");

    // The last Job that opened a printer names it; an earlier one no longer clears it.
    ErrorReporting::setDeviceName(L"10.0.0.7", &firstJob);
    ErrorReporting::setDeviceName(L"10.0.0.8", &secondJob);
    // The second call to set the name also took over its ownership, so the first owner's clear has
    // no effect any more.
    ErrorReporting::clearDeviceName(&firstJob);
    EXPECT_EQ(ErrorReporting::getDeviceName(), L"10.0.0.8");
    ErrorReporting::clearDeviceName(&secondJob);
    EXPECT_EQ(ErrorReporting::getDeviceName(), L"");
}

TEST_F(ErrorReportingTest, AnAlarmEventOutsideACallPublishesNothing) {
    // Set outside any frame, so it stays until it is changed; the check further down shows that an
    // alarm does not clear it.
    mObject->setMethodName("Job");
    Error lost(".\\Job", 0, "Job", 65004, Fatal,
               "Device (Tyxo3 USB Card Printer) has been disconnected or powered off.\r\nError (65004) -");
    // A description that is given is written exactly as it stands, without a prefix, since this
    // one already names the device and the code.
    mObject->reportAlarm(lost, 2);
    Error bare("Job", 65004, Fatal, nullptr);
    // Without a description only the prefix is written. The code's message is not looked up, and
    // the word is "Alarm" although the type is Fatal.
    mObject->reportAlarm(bare, 2);

    const auto events = mEvents.events();
    ASSERT_EQ(events.size(), 2u) << "written whatever the event-log switch says";
    EXPECT_EQ(events[0].text, lost.description);
    EXPECT_EQ(events[1].text, "Job Alarm (65004) - ");
    for (const auto& event : events) {
        EXPECT_EQ(event.type, 2);
        EXPECT_EQ(event.category, 0);
        EXPECT_EQ(event.id, 0xC000FDECu);
    }
    EXPECT_STREQ(mObject->currentMethodName(), "Job");
    // No client call is running, so error information left on the thread would be picked up by
    // some later, unrelated call.
    EXPECT_FALSE(readErrorInfo().present);
}

TEST_F(ErrorReportingTest, LogLinesGoToTheRealFolderUnderAFileNamedForTheDevice) {
    // A dot in a folder name must not move the log; an IPv6 address names a file of
    // its own inside the folder.
    TempFolder folder("logs.v1.2");
    ErrorReporting::Switches switches;
    switches.logFile = true;
    // A limit well above the few lines written here, so the size cannot affect the outcome.
    switches.logSizeLimitKiB = 64;
    switches.logFolder = WidenString(folder.path());
    ErrorReporting::setSwitchesForTest(switches);
    // The colons cannot be used in a Windows file name. Each becomes an underscore, so the address
    // appears as fe80__1c2d_3e4f in the log's name.
    ErrorReporting::setDeviceName(L"fe80::1c2d:3e4f");

    run([] { throw Error("Open", 65003, Fatal, nullptr); }, "Open");
    const std::string logFile = folder.path() + "\\Tyxo-fe80__1c2d_3e4f.log";
    ASSERT_TRUE(fileExists(logFile)) << logFile;
    const std::string content = readFile(logFile);
    // Only the start of the line and its message are compared; what stands between them is left
    // open.
    EXPECT_EQ(content.substr(0, 4), "Tyx ");
    EXPECT_NE(content.find(" -  Open Failed (65003) - SDK: Device not available.\r\n"), std::string::npos) << content;

    // Without a device name no line is written.
    ErrorReporting::setDeviceName(L"");
    run([] { throw Error("Open", 65002, Fatal, nullptr); }, "Open");
    // The whole file is compared, so any added line would show, whatever its text.
    EXPECT_EQ(readFile(logFile), content);
}

TEST_F(ErrorReportingTest, LogDeviceNameReplacesWhatTheDataFolderRefuses) {
    const struct {
        const wchar_t* device;
        const char* logName;
    } cases[] = {
        {L"Tyxo3 USB Card Printer", "Tyxo3_USB_Card_Printer"},
        {L"192.168.1.10", "192_168_1_10"},
        {L"192.168.1.10:9100", "192_168_1_10_9100"},
        {L"[fe80::1%4]:9100", "[fe80__1%4]_9100"},
        {L"\\\\?\\usb#vid_1234&pid_0001", "____usb#vid_1234&pid_0001"},
        {L"a/b<c>d|e\"f*g\th", "a_b_c_d_e_f_g_h"},
        {L"", ""},
    };
    for (const auto& c : cases) {
        ErrorReporting::setDeviceName(c.device);
        EXPECT_EQ(ErrorReporting::getLogDeviceName(), c.logName);
    }
}

TEST_F(ErrorReportingTest, EncodedLogPathIsOnlyForTheMutexName) {
    // Backslashes become dots, because a mutex name may not contain them after its namespace
    // prefix. The result cannot be turned back into a path: C:\logs\v1 and C:\logs.v1 would both
    // give C:.logs.v1.
    EXPECT_EQ(ErrorReporting::encodeLogPath("C:\\logs.v1\\Tyxo-dev.log"), "C:.logs.v1.Tyxo-dev.log");
}

TEST_F(ErrorReportingTest, DeviceNameIsSharedSafelyAcrossThreads) {
    // Writers and readers at once: every read is one of the names written, whole.
    const std::vector<std::wstring> names = {L"Tyxo3 USB Card Printer", L"10.0.0.7",
                                             std::wstring(300, L'x'), L""};
    // Counted here and checked after the join, so that no assertion has to run inside the threads.
    // The empty name is in the list because it is what SetUp leaves, and a reader may run before
    // the first write.
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Threads 0 and 2 write, 1 and 3 read. Adding t to the index makes the writers use
                // different names at the same step, and the 300-character name makes a half-copied
                // string more likely to show.
                if (t % 2 == 0) {
                    ErrorReporting::setDeviceName(names[static_cast<std::size_t>(i + t) % names.size()]);
                } else {
                    const std::wstring seen = ErrorReporting::getDeviceName();
                    if (std::find(names.begin(), names.end(), seen) == names.end()) ++torn;
                    // The result is ignored; the call is there so that this second reader of the
                    // shared name also runs against the writers.
                    ErrorReporting::getLogDeviceName();
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST_F(ErrorReportingTest, NeitherAMessageLookupNorAReporterGoingAwayClearsTheDeviceName) {
    ErrorReporting::setDeviceName(L"10.0.0.7");
    // A code with a message and one without: both lookups are static and must leave the shared
    // device name alone.
    EXPECT_EQ(ErrorReporting::getErrorMessageString(65017), L"SDK: Unable to obtain exclusive access to device.\r\n");
    EXPECT_EQ(ErrorReporting::getErrorMessageString(9005), L"No assigned message string.");
    EXPECT_EQ(ErrorReporting::getDeviceName(), L"10.0.0.7");
    { ErrorReporting other(kEventSource, &kTestClsid, &kTestIid); }
    EXPECT_EQ(ErrorReporting::getDeviceName(), L"10.0.0.7");
}

TEST_F(ErrorReportingTest, SecretsNeverReachTheEventLogTheLogFileOrTheClient) {
    // The defaults are in use: nothing is stored under the SDK's key.
    TempFolder folder("secrets");
    // Both outlets are switched on, so that one set of reports passes through the event log and
    // the file.
    ErrorReporting::Switches switches;
    switches.eventLog = true;
    switches.logFile = true;
    switches.logSizeLimitKiB = 64;
    switches.logFolder = WidenString(folder.path());
    ErrorReporting::setSwitchesForTest(switches);
    ErrorReporting::setDeviceName(L"10.0.0.7");

    // Taken from the settings in use, so the test searches for exactly the values the library
    // would send.
    const std::string community = SdkSettings::GetSnmpCommunity();
    const std::string credential = SdkSettings::GetBasicCredential();
    const std::string leaky = "GET /config.htm community=" + community + " Authorization: Basic " + credential;
    // The same text goes in by three ways: as an Error, as the description of a _com_error, and as
    // an alarm outside a call. Each has its own path to the outlets, and each must mask it.
    run([&] { throw Error("SetNetworkConfig", 65004, Fatal, leaky.c_str()); }, "SetNetworkConfig");
    run([&] { throw _com_error(E_FAIL, new TestErrorInfo(L"Tyxo", WidenString(leaky).c_str(), false)); });
    Error alarm("Job", 65004, Fatal, leaky.c_str());
    mObject->reportAlarm(alarm, 2);

    std::string written;
    for (const auto& event : mEvents.events()) written += event.text + "\n";
    written += readFile(folder.path() + "\\Tyxo-10_0_0_7.log");
    EXPECT_EQ(mEvents.events().size(), 3u);
    // Shows that the text was written and masked. Without this check, the searches below would
    // also succeed on an empty log.
    EXPECT_NE(written.find("Authorization: Basic ********"), std::string::npos) << written;
    EXPECT_EQ(written.find(community), std::string::npos) << written;
    EXPECT_EQ(written.find(credential), std::string::npos) << written;
    // This is the description from the _com_error, the last report published to a client; the
    // alarm after it publishes none.
    const std::string shown = NarrowString(readErrorInfo().description);
    EXPECT_EQ(shown.find(community), std::string::npos) << shown;
    EXPECT_EQ(shown.find(credential), std::string::npos) << shown;
}

}  // namespace
}  // namespace tyxo
