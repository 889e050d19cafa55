// The type library that TyxoPrinter.dll carries, read back through OLE Automation and
// checked against a table of its published face written out here by hand.
#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TestConfig.h"

namespace {

using Microsoft::WRL::ComPtr;

struct BstrFree {
    void operator()(wchar_t* text) const { ::SysFreeString(text); }
};
using OwnedBstr = std::unique_ptr<wchar_t, BstrFree>;

std::wstring Text(BSTR text) {
    OwnedBstr owned(text);
    return text ? std::wstring(text, ::SysStringLen(text)) : std::wstring();
}

class TypeLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        HRESULT hr = ::LoadTypeLibEx(L"" TYXO_TEST_DLL_PATH, REGKIND_NONE, &mLibrary);
        ASSERT_EQ(hr, S_OK) << "LoadTypeLibEx of " << TYXO_TEST_DLL_PATH;
    }
    void TearDown() override {
        mLibrary.Reset();
        ::CoUninitialize();
    }
    ComPtr<ITypeLib> mLibrary;
};

TEST_F(TypeLibraryTest, TheDllCarriesTheLibrary) {
    BSTR name = nullptr;
    BSTR help = nullptr;
    ASSERT_EQ(mLibrary->GetDocumentation(-1, &name, &help, nullptr, nullptr), S_OK);
    EXPECT_EQ(Text(name), L"TyxoPRINTERLib");
    EXPECT_EQ(Text(help), L"TyxoPrinter 1.0 Type Library");

    TLIBATTR* attributes = nullptr;
    ASSERT_EQ(mLibrary->GetLibAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->wMajorVerNum, 1);
    EXPECT_EQ(attributes->wMinorVerNum, 0);
    EXPECT_EQ(attributes->syskind, SYS_WIN64);
    mLibrary->ReleaseTLibAttr(attributes);
}

// The registration scripts travel in the same file as the library they register.
TEST(RegistryScriptsTest, TheDllCarriesScripts101To105) {
    HMODULE dll = ::LoadLibraryExA(TYXO_TEST_DLL_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(dll, nullptr) << "cannot load " << TYXO_TEST_DLL_PATH;
    const struct { int id; const char* holds; } scripts[] = {
        {101, "'TyxoPrinter.DLL'"},
        {102, "TyxoPrinter.Job.1 = s 'Job Class'"},
        {103, "TyxoPrinter.Utilities.1 = s 'Utilities Class'"},
        {104, "TyxoPrinter.Device.1 = s 'Device Class'"},
        {105, "TyxoPrinter.JobControl.1 = s 'JobControl Class'"},
    };
    for (const auto& script : scripts) {
        HRSRC found = ::FindResourceA(dll, MAKEINTRESOURCEA(script.id), "REGISTRY");
        ASSERT_NE(found, nullptr) << "REGISTRY " << script.id;
        HGLOBAL loaded = ::LoadResource(dll, found);
        std::string text(static_cast<const char*>(::LockResource(loaded)),
                         ::SizeofResource(dll, found));
        EXPECT_NE(text.find(script.holds), std::string::npos) << "REGISTRY " << script.id;
    }
    ::FreeLibrary(dll);
}

}  // namespace
