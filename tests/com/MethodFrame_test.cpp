// The method frame: each of its four catch clauses and the HRESULT and error information it
// gives, the report name (empty again after a nested call), the open check, and the order
// in which its locks are let go: the device pair before the report, a fixed job mutex
// after it.
#include "com/MethodFrame.h"

#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "TyxoPrinter.h"
#include "core/MutexNames.h"
#include "tests/support/MutexProbe.h"
#include "tests/support/StatusText.h"

namespace tyxo::com {
namespace {

using test::FreeElsewhere;

// The probe's frame accessors and the lock checks both use these two names, so they speak of the
// same pair of mutexes.
constexpr char kSymbolic[] = "frame-test-printer";
constexpr char kDevice[] = "frame-test-device";

// An object of the frame's shape whose reports note which locks were still held.
class Probe : public ErrorReporting {
public:
    static constexpr const char* kSourceFile = ".\\Job";
    Probe() : ErrorReporting("Orvane Tyxo3 Series Card Printer", &CLSID_Job, &IID_IJob) {}

    // The lock state is sampled before the base class makes the report, so the flags show what was
    // held at the moment the frame asked for it. Every report overwrites both flags.
    HRESULT reportError(const Error& error) override {
        // True only if both mutexes of the pair are free. A Win32 mutex can be taken again by the
        // thread that owns it, so trying it on this thread would not show that it is held.
        pairFreeAtReport = FreeElsewhere(MutexNames::Symbolic(kSymbolic)) && FreeElsewhere(MutexNames::Device(kDevice));
        fixedFreeAtReport = FreeElsewhere(MutexNames::Job);
        return ErrorReporting::reportError(error);
    }
    using ErrorReporting::reportError;

    std::string frameSymbolicName() const { return kSymbolic; }
    std::string frameDeviceName() const { return kDevice; }
    bool frameIsOpen() const { return open; }
    static com::CallLock* frameCallLock() { return nullptr; }

    template <class Body>
    HRESULT run(const char* name, Lock lock, bool openCheck, Body&& body) {
        // The frame gets the address of the report name, so it can set and empty the same member
        // that getMethodName shows to the tests.
        return RunFrame(*this, &mMethodName, FrameRow{name, lock, openCheck}, std::forward<Body>(body));
    }

    bool open = true;
    // False until a report is made, so the check on the device pair cannot pass without one.
    bool pairFreeAtReport = false;
    bool fixedFreeAtReport = false;
};

// Reads and uses up the thread's error information: GetErrorInfo clears it, so each report can be
// read once. The placeholder keeps a missing report apart from one with an empty description.
std::wstring Description() {
    IErrorInfo* info = nullptr;
    if (::GetErrorInfo(0, &info) != S_OK || info == nullptr) return L"<no error information>";
    BSTR text = nullptr;
    info->GetDescription(&text);
    // The description is the caller's own copy, so the error object can be released before the
    // text is read.
    info->Release();
    std::wstring description = text ? std::wstring(text, ::SysStringLen(text)) : std::wstring();
    ::SysFreeString(text);
    while (!description.empty() && (description.back() == L'\n' || description.back() == L'\r')) description.pop_back();
    return description;
}

// Looks up the expected text at run time, so the comparison does not depend on the system's
// language or wording. Line ends are stripped as in Description, and a failed lookup gives an
// empty string.
std::wstring SystemText(DWORD code) {
    wchar_t buffer[512] = L"";
    ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                     MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, 512, nullptr);
    std::wstring text = buffer;
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
    return text;
}

// Cuts each wide character down to one char, which is right for ASCII text only.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// GoogleTest builds a new fixture for each test, so every test starts with an open probe and both
// flags false.
class MethodFrameTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }
    void TearDown() override { ::CoUninitialize(); }
    Probe probe;
};

TEST_F(MethodFrameTest, EachCatchClauseGivesItsResultAndText) {
    struct Case {
        const char* what;
        // A lambda without captures converts to this pointer, so each row can throw its own type
        // from inside the frame's body.
        void (*raise)();
        HRESULT result;
        std::wstring description;
    };
    // For an Error the result is 0x80040000 plus the code: 7008 is 0x1B60, giving 0x80041B60. A
    // _com_error or a long is itself the result, and a standard exception gives 65535, which is
    // 0xFFFF.
    const Case cases[] = {
        {"Error", [] { throw Error("Probe", 7008, Retry, nullptr); }, static_cast<HRESULT>(0x80041B60), L""},
        {"Error with its own text", [] { throw Error("Probe", 65008, Retry, "Arguments cannot be NULL."); },
         static_cast<HRESULT>(0x8004FDF0), L"Probe Failed (65008) - Arguments cannot be NULL."},
        {"_com_error", [] { throw _com_error(E_POINTER); }, E_POINTER, L"Probe Failed -  0x80004003 "},
        {"long", [] { throw static_cast<long>(E_ACCESSDENIED); }, E_ACCESSDENIED, L"Probe Failed!\nWin32 Error."},
        {"std::bad_alloc",
         [] {
             ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
             throw std::bad_alloc();
         },
         static_cast<HRESULT>(0x8004FFFF), L"Probe Failed (65535) - " + SystemText(ERROR_NOT_ENOUGH_MEMORY)},
        {"std::runtime_error",
         [] {
             ::SetLastError(ERROR_FILE_NOT_FOUND);
             // The text "not ours" appears nowhere in the expected description: for a standard
             // exception the text comes from the last Windows error, which is why it is set just
             // before the throw.
             throw std::runtime_error("not ours");
         },
         static_cast<HRESULT>(0x8004FFFF), L"Probe Failed (65535) - " + SystemText(ERROR_FILE_NOT_FOUND)},
    };
    for (const Case& c : cases) {
        const HRESULT hr = probe.run("Probe", Lock::None, false, [&] { c.raise(); });
        EXPECT_EQ(hr, c.result) << c.what;
        // Matches only the first row, whose Error carries no text. Its description column is not
        // used; rfind with position 0 tests that the report starts with the prefix.
        if (std::string(c.what) == "Error") {
            // The status code's own message text follows the prefix.
            EXPECT_EQ(Description().rfind(L"Probe Failed (7008) - ", 0), 0u) << c.what << ": " << Narrow(Description());
        } else {
            EXPECT_EQ(Description(), c.description) << c.what;
        }
        // The name must be emptied on the failing path too, or a later report could carry it.
        EXPECT_STREQ(probe.getMethodName(), "") << c.what;
    }
}

TEST_F(MethodFrameTest, BodyResultIsTheMethodsResult) {
    // A body that returns nothing counts as S_OK. An HRESULT from a body passes through unchanged,
    // even a success code such as S_FALSE.
    EXPECT_EQ(probe.run("Probe", Lock::None, false, [] {}), S_OK);
    EXPECT_EQ(probe.run("Probe", Lock::None, false, []() -> HRESULT { return E_NOTIMPL; }), E_NOTIMPL);
    EXPECT_EQ(probe.run("Probe", Lock::None, false, []() -> HRESULT { return S_FALSE; }), S_FALSE);
}

TEST_F(MethodFrameTest, OpenCheckFailsAClosedObjectBeforeTheBody) {
    probe.open = false;
    bool ran = false;
    // This is the only test that turns the open check on; the others pass false, so the probe's
    // open flag has no part in them.
    const HRESULT hr = probe.run("EjectCard", Lock::None, true, [&] { ran = true; });
    EXPECT_EQ(hr, static_cast<HRESULT>(0x8004FDE9)) << test::Says(65001);
    EXPECT_FALSE(ran);
    EXPECT_EQ(Narrow(Description()), "EjectCard Failed (65001) - SDK: Device not open.");
}

TEST_F(MethodFrameTest, ReportNameIsEmptyOnceANestedCallHasReturned) {
    const HRESULT hr = probe.run("Outer", Lock::None, false, [&] {
        EXPECT_STREQ(probe.getMethodName(), "Outer");
        // Both calls share one name member. The inner return empties it and does not put "Outer"
        // back.
        probe.run("Inner", Lock::None, false, [&] { EXPECT_STREQ(probe.getMethodName(), "Inner"); });
        EXPECT_STREQ(probe.getMethodName(), "");
        // The Error names "Outer" as well, but the prefix is taken from the shared name, now
        // empty, so "Outer Failed (65008) - " does not appear.
        throw Error("Outer", 65008, Retry, "after the nested call");
    });
    EXPECT_EQ(hr, static_cast<HRESULT>(0x8004FDF0));
    EXPECT_EQ(Narrow(Description()), "after the nested call") << "a report without a method name has no prefix";
}

TEST_F(MethodFrameTest, DevicePairIsLetGoBeforeTheReportAndAFixedMutexAfterIt) {
    bool heldInBody = false;
    probe.run("Pair", Lock::DevicePair, false, [&] {
        // True only if neither mutex is free. Without this check, a frame that never took the pair
        // would also look as if it had let go in time.
        heldInBody = !FreeElsewhere(MutexNames::Symbolic(kSymbolic)) && !FreeElsewhere(MutexNames::Device(kDevice));
        throw Error("Pair", 65004, Fatal, nullptr);
    });
    EXPECT_TRUE(heldInBody);
    EXPECT_TRUE(probe.pairFreeAtReport);

    // The second body overwrites heldInBody, so the value from the first run cannot satisfy the
    // check below.
    probe.run("Fixed", Lock::Job, false, [&] {
        heldInBody = !FreeElsewhere(MutexNames::Job);
        throw Error("Fixed", 65004, Fatal, nullptr);
    });
    EXPECT_TRUE(heldInBody);
    EXPECT_FALSE(probe.fixedFreeAtReport) << "the fixed job mutex is held until the report is made";
    // Checked after run has returned, which shows that a throwing body does not leave the mutex
    // held.
    EXPECT_TRUE(FreeElsewhere(MutexNames::Job)) << "and let go when the method returns";
}

}  // namespace
}  // namespace tyxo::com
