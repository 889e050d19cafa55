// A VBScript client of the registered TyxoPrinter.dll under Wine's cscript: the Job by its
// ProgID, IsOpen, the three companion objects, and the error a member of a closed Job
// raises, as Err shows it.
// ctest: RESOURCE_LOCK registration;datafolder
// ctest: FIXTURES_REQUIRED registered_dll
#include <gtest/gtest.h>

#include "tests/support/SystemPrograms.h"

namespace tyxo::test {
namespace {

TEST(ScriptingTest, ScriptCreatesAJobReadsItsObjectsAndSeesEjectCardFail) {
    ProgramRun run = RunVbscript(
        "On Error Resume Next\r\n"
        "Set job = CreateObject(\"TyxoPrinter.Job\")\r\n"
        "If Err.Number <> 0 Then WScript.Echo \"create=\" & Hex(Err.Number) : WScript.Quit 1\r\n"
        "WScript.Echo \"open=\" & job.IsOpen\r\n"
        "WScript.Echo \"objects=\" & TypeName(job.Device) & \",\" & TypeName(job.JobControl) & \",\" & "
        "TypeName(job.Utilities)\r\n"
        "WScript.Echo \"same=\" & (job.Device Is job.Device)\r\n"
        "If Err.Number <> 0 Then WScript.Echo \"read=\" & Hex(Err.Number) : WScript.Quit 2\r\n"
        "alarm = job.EjectCard\r\n"
        "WScript.Echo \"number=\" & Hex(Err.Number)\r\n"
        "WScript.Echo \"description=\" & Replace(Replace(Err.Description, vbCr, \"\"), vbLf, \"\")\r\n"
        "WScript.Echo \"source=\" & Err.Source\r\n"
        "WScript.Quit 0\r\n");
    ASSERT_TRUE(run.succeeded()) << Describe(run);
    const char* const lines[] = {
        "open=False",
        "objects=IDevice,IJobControl,IUtilities",
        "same=True",
        "number=8004FDE9",  // 65001
        "description=EjectCard Failed (65001) - SDK: Device not open.",
        "source=TyxoPrinter.Job.1",
    };
    for (const char* line : lines) EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << Describe(run);
}

// A script passes its variables by reference as VARIANTs: a member with typed [out]
// parameters refuses them before it runs (type mismatch, 13); a VARIANT out reaches the member.
TEST(ScriptingTest, ScriptReachesVariantOutsButNotTypedOuts) {
    ProgramRun run = RunVbscript(
        "On Error Resume Next\r\n"
        "Set job = CreateObject(\"TyxoPrinter.Job\")\r\n"
        "Dim a, b, c, d, list\r\n"
        "job.GetSDKVersion a, b, c, d\r\n"
        "WScript.Echo \"typed=\" & Err.Number\r\n"
        "Err.Clear\r\n"
        "alarm = job.GetJobList(list)\r\n"
        "WScript.Echo \"variant=\" & Hex(Err.Number)\r\n"
        "WScript.Quit 0\r\n");
    ASSERT_TRUE(run.succeeded()) << Describe(run);
    EXPECT_NE(run.output.find("typed=13"), std::string::npos) << Describe(run);
    EXPECT_NE(run.output.find("variant=8004FDE9"), std::string::npos) << "GetJobList on a closed Job: 65001\n"
                                                                      << Describe(run);
}

}  // namespace
}  // namespace tyxo::test
