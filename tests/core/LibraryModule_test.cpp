// The module whose resources the library reads: its own unless a test points elsewhere.
#include "core/LibraryModule.h"

#include <gtest/gtest.h>

#include "TestConfig.h"
#include "core/ErrorReporting.h"

namespace tyxo {
namespace {

TEST(LibraryModuleTest, TheCodesOwnModuleUnlessOverridden) {
    // The SDK is linked into this test program, so its own module is the program, which
    // carries the SDK's resources as the DLL does.
    EXPECT_EQ(LibraryModule::get(), ::GetModuleHandleA(nullptr));
    EXPECT_EQ(ErrorReporting::getErrorMessageString(65001), L"SDK: Device not open.\r\n");

    HMODULE dll = ::LoadLibraryExA(TYXO_TEST_DLL_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(dll, nullptr) << "cannot load " << TYXO_TEST_DLL_PATH;
    LibraryModule::setForTest(dll);
    EXPECT_EQ(LibraryModule::get(), dll);
    EXPECT_EQ(ErrorReporting::getErrorMessageString(65017), L"SDK: Unable to obtain exclusive access to device.\r\n");
    LibraryModule::setForTest(nullptr);
    EXPECT_EQ(LibraryModule::get(), ::GetModuleHandleA(nullptr));
    ::FreeLibrary(dll);
}

}  // namespace
}  // namespace tyxo
