// The test support that runs Wine's regsvr32 and cscript (tests/support/SystemPrograms):
// a script's output and exit code come back, and a failing registration is seen as one.
#include "tests/support/SystemPrograms.h"

#include <gtest/gtest.h>

#include "TestConfig.h"

namespace tyxo::test {
namespace {

TEST(SystemProgramsTest, CscriptGivesTheScriptsOutputAndExitCode) {
    ProgramRun run = RunVbscript(
        "WScript.Echo \"first line\"\r\n"
        "WScript.Echo \"second \" & (6 * 7)\r\n"
        "WScript.Quit 3\r\n");
    ASSERT_TRUE(run.started && run.finished) << Describe(run);
    EXPECT_EQ(run.exitCode, 3u) << Describe(run);
    EXPECT_NE(run.output.find("first line"), std::string::npos) << Describe(run);
    EXPECT_NE(run.output.find("second 42"), std::string::npos) << Describe(run);
}

// Wine's cscript ends with 0 and says nothing when a script fails, so a script reports
// its errors itself, from Err.
TEST(SystemProgramsTest, AScriptReportsItsErrorFromErr) {
    ProgramRun run = RunVbscript(
        "On Error Resume Next\r\n"
        "Dim x\r\n"
        "Set x = CreateObject(\"No.Such.Class\")\r\n"
        "WScript.Echo \"number=\" & Hex(Err.Number)\r\n"  // 429: cannot create object
        "If Err.Number <> 0 Then WScript.Quit 1\r\n");
    ASSERT_TRUE(run.started && run.finished) << Describe(run);
    EXPECT_EQ(run.exitCode, 1u) << Describe(run);
    EXPECT_NE(run.output.find("number=1AD"), std::string::npos) << Describe(run);
}

TEST(SystemProgramsTest, Regsvr32FailsOnAFileWithoutRegistration) {
    // The raster library beside the tests exports no DllRegisterServer.
    ProgramRun noEntry = RunRegsvr32(TYXO_TEST_BIN_DIR "\\Tyxo3Raster.dll");
    ASSERT_TRUE(noEntry.started && noEntry.finished) << Describe(noEntry);
    EXPECT_NE(noEntry.exitCode, 0u) << Describe(noEntry);

    ProgramRun missing = RunRegsvr32(TYXO_TEST_BIN_DIR "\\NoSuchLibrary.dll");
    ASSERT_TRUE(missing.started && missing.finished) << Describe(missing);
    EXPECT_NE(missing.exitCode, 0u) << Describe(missing);
}

}  // namespace
}  // namespace tyxo::test
