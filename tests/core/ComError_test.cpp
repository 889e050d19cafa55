// The support part of _com_error and _bstr_t that MinGW lacks: narrow and BSTR
// texts through the ANSI code page, and raising with an object's error information.
#include "core/ComError.h"

#include <gtest/gtest.h>
#include <oleauto.h>

#include <atomic>

namespace tyxo {
namespace {

// Converts text between narrow strings and _bstr_t, then raises _com_error with error information
// and reads it back in the catch clause. The last test goes through COM's error slot, which each
// thread has for itself: publish stores a description there, and _com_issue_errorex picks it up
// only if the Supporting object answers for the interface named in the call.
TEST(ComErrorTest, BstrTakesAndGivesNarrowText) {
    _bstr_t text("SDK: Device not open.");
    EXPECT_EQ(text.length(), 21u);
    EXPECT_STREQ(static_cast<const wchar_t*>(text), L"SDK: Device not open.");
    EXPECT_EQ(BstrText(text), "SDK: Device not open.");

    _bstr_t wide(L"Tyxo3 USB Card Printer");
    EXPECT_STREQ(static_cast<const char*>(wide), "Tyxo3 USB Card Printer");

    _bstr_t empty("");
    EXPECT_EQ(empty.length(), 0u);
    EXPECT_EQ(BstrText(empty), "");
    EXPECT_EQ(BstrText(_bstr_t()), "");
    // A null BSTR is a valid empty text, so taking one over and reading it gives an empty string.
    EXPECT_EQ(BstrText(_bstr_t(static_cast<BSTR>(nullptr), false)), "");
    EXPECT_EQ(BstrText(_bstr_t("a") + _bstr_t("b")), "ab");
}

TEST(ComErrorTest, ABstrWithAZeroInsideKeepsItsLength) {
    BSTR raw = ::SysAllocStringLen(L"ab\0cd", 5);
    // With false the _bstr_t takes over raw instead of copying it and frees it at the end, so the
    // test must not free it.
    _bstr_t text(raw, false);
    EXPECT_EQ(text.length(), 5u);
    const char* narrow = static_cast<const char*>(text);
    ASSERT_NE(narrow, nullptr);
    // The length is passed again because a string built from the pointer alone would stop at the
    // zero, after "ab".
    EXPECT_EQ(std::string(narrow, 5), std::string("ab\0cd", 5));
}

TEST(ComErrorTest, AComErrorCarriesItsHResultSourceAndDescription) {
    ICreateErrorInfo* create = nullptr;
    ASSERT_EQ(::CreateErrorInfo(&create), S_OK);
    create->SetSource(const_cast<LPOLESTR>(L"TyxoPrinter.Utilities"));
    create->SetDescription(const_cast<LPOLESTR>(L"Type mismatch."));
    IErrorInfo* info = nullptr;
    ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
    create->Release();
    try {
        // The raised error takes over the reference to info, so the test does not release it.
        _com_raise_error(DISP_E_TYPEMISMATCH, info);
        FAIL() << "no _com_error raised";
    } catch (const _com_error& error) {
        EXPECT_EQ(error.Error(), DISP_E_TYPEMISMATCH);
        EXPECT_EQ(BstrText(error.Source()), "TyxoPrinter.Utilities");
        EXPECT_EQ(BstrText(error.Description()), "Type mismatch.");
    }
}

// An object that offers error information for one interface only.
class Supporting : public ISupportErrorInfo {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_ISupportErrorInfo) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++mRefs; }
    // Does not delete at zero, because the object lives on the test's stack; the count starts at 1
    // for that owner.
    ULONG STDMETHODCALLTYPE Release() override { return --mRefs; }
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
        // Only IDispatch is vouched for; S_FALSE is a success code that means no.
        return riid == IID_IDispatch ? S_OK : S_FALSE;
    }

private:
    std::atomic<ULONG> mRefs{1};
};

void publish(const wchar_t* description) {
    ICreateErrorInfo* create = nullptr;
    ASSERT_EQ(::CreateErrorInfo(&create), S_OK);
    create->SetDescription(const_cast<LPOLESTR>(description));
    IErrorInfo* info = nullptr;
    create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
    ::SetErrorInfo(0, info);
    // The error slot holds a reference of its own, so both local ones can go.
    info->Release();
    create->Release();
}

TEST(ComErrorTest, IssuingFromAnObjectTakesItsErrorInformationForThatInterface) {
    Supporting object;
    publish(L"Open Failed (65001) - SDK: Device not open.");
    try {
        // The low word of the result, 0xFDE9, is 65001, the number in the published text; the
        // upper half marks a failure of the interface's own facility.
        _com_issue_errorex(static_cast<HRESULT>(0x8004FDE9), &object, IID_IDispatch);
        FAIL() << "no _com_error raised";
    } catch (const _com_error& error) {
        EXPECT_EQ(error.Error(), static_cast<HRESULT>(0x8004FDE9));
        EXPECT_EQ(BstrText(error.Description()), "Open Failed (65001) - SDK: Device not open.");
    }

    publish(L"not for this interface");
    try {
        // The object answers S_FALSE for IUnknown, so the error carries its result alone and the
        // published description is not attached.
        _com_issue_errorex(E_FAIL, &object, IID_IUnknown);
        FAIL() << "no _com_error raised";
    } catch (const _com_error& error) {
        EXPECT_EQ(error.Error(), E_FAIL);
        EXPECT_EQ(error.ErrorInfo(), nullptr);
    }
    ::SetErrorInfo(0, nullptr);
}

}  // namespace
}  // namespace tyxo
