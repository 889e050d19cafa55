// Clients of the registered TyxoPrinter.dll reaching the Device of a Job opened on the
// simulator over TCP: a C++ client with the clients' header calling every member with its
// typed outputs, and a VBScript client under Wine's cscript calling those a script can.
// ctest: RESOURCE_LOCK registration;datafolder;port80
// ctest: FIXTURES_REQUIRED registered_dll
#include <winsock2.h>
#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TyxoPrinter.h"
#include "core/StringConversion.h"
#include "tests/support/ComSimulatorSuite.h"
#include "tests/support/DataFolder.h"
#include "tests/support/StatusText.h"
#include "tests/support/SystemPrograms.h"

namespace tyxo::test {
namespace {

using Microsoft::WRL::ComPtr;

// Puts the status in the low word of a failure HRESULT with the interface facility: 65001 is
// 0xFDE9, so Code(65001) is 0x8004FDE9, the number the script test expects from Hex(Err.Number).
// The status must fit 16 bits, or it would carry into the facility part.
constexpr HRESULT Code(int32_t status) { return static_cast<HRESULT>(0x80040000u + static_cast<uint32_t>(status)); }

// Takes over a BSTR that a member returned: copies it by its stored length, then frees it. Null
// gives the empty text. The caller's pointer is dead afterwards, so a slot may be taken once for
// each call that filled it.
std::string Take(BSTR text) {
    std::string copy = text ? NarrowString(std::wstring(text, ::SysStringLen(text))) : std::string();
    ::SysFreeString(text);
    return copy;
}

// A file of the temporary folder, removed when the test ends.
struct TempImage {
    explicit TempImage(const std::string& bytes) {
        char folder[MAX_PATH] = {};
        ::GetTempPathA(MAX_PATH, folder);
        // The process id keeps two test processes from writing the same file. The name has no
        // other variable part, so a second TempImage alive in this process would share the file,
        // and the first one destroyed would delete it. GetTempPathA ends the folder with a
        // backslash, so none is added.
        path = std::string(folder) + "tyxo-client-" + std::to_string(::GetCurrentProcessId()) + ".bin";
        WriteRawFile(path, bytes);
    }
    ~TempImage() { ::DeleteFileA(path.c_str()); }
    std::string path;
};

class DeviceClientTest : public ComSimulatorSuite<DeviceClientTest> {
public:
    // A loopback address, so the traffic stays on this machine. Both tests also write this text as
    // a literal in their SetNetworkParams calls.
    static constexpr char kAddress[] = "127.0.0.62";

protected:
    // Returned by reference, so a reply set here changes the running simulator and a check reads
    // what the DLL's calls left in it.
    static sim::SimulatedPrinter& simulated() { return simulator->printer(); }
};

// Calls the members from one table, in its order, while the Job is open. Around the table the same
// Device pointer must give 65001 three times: before Open, after Close and after the Job is
// released.
TEST_F(DeviceClientTest, CppClientGetsEveryMembersAnswer) {
    ComPtr<IJob> job;
    ASSERT_EQ(::CoCreateInstance(CLSID_Job, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&job)), S_OK);
    ComPtr<IDevice> device;
    // The Device is fetched before Open and not fetched again, so the pointer a client got early
    // has to start working once the Job opens.
    ASSERT_EQ(job->get_Device(&device), S_OK);
    short alarm = 0;
    LONG count = 0;
    EXPECT_EQ(device->GetTotalCardCount(&count, &alarm), Code(65001)) << "before Open: " << Says(65001);
    BSTR name = ::SysAllocString(WidenString(Address()).c_str());
    ASSERT_EQ(job->Open(name, &alarm), S_OK) << Says(static_cast<int32_t>(alarm));
    ::SysFreeString(name);
    // GetErrorCount reads the second field of this reply, so its entry in the table expects 12.
    simulated().setReply("!NL", sim::CannedReply::data("5 12 7"));
    // 4097 is 4096 + 1: a sender that dropped the partial block after 4 KiB would deliver 4096
    // bytes, and the UpgradeEthernetFirmware entry would fail.
    const TempImage image(std::string(4097, 'F'));
    BSTR imagePath = ::SysAllocString(WidenString(image.path).c_str());
    BSTR hello = ::SysAllocString(L"HELLO");
    // The simulator's answer to this command contains its model name, which is what the
    // SendCommand entry looks for.
    BSTR raw = ::SysAllocString(L"V");
    BSTR ip = ::SysAllocString(L"127.0.0.62");

    // Output slots shared by the whole table. That works because an entry's check runs straight
    // after its call, before the next entry writes the slots. A check has to take each BSTR its
    // call returned, since the next call overwrites the pointer without freeing it.
    BSTR b[8] = {};
    LONG l[8] = {};
    short s = 0;
    VARIANT_BOOL flag = VARIANT_FALSE;
    VARIANT list;
    ::VariantInit(&list);
    TransferTypeEnum capability = SingleSided;
    // Starts as a value other than the ATM that the table puts and reads back, so a getter that
    // wrote nothing would be noticed. The flag starting as VARIANT_FALSE serves the CardPreFeed
    // getter in the same way.
    ATMModeEnum atm = Feeder;
    PrintOptimizationModeEnum mode = Quality;
    // One row: the call, the HRESULT it must give and a check of its outputs, which runs when the
    // call returned S_OK.
    struct Member {
        const char* name;
        std::function<HRESULT()> call;
        HRESULT expected;
        std::function<void()> check;
    };
    // For rows judged by their HRESULT alone. An empty std::function would not do, because the
    // loop calls check after S_OK and that would throw.
    const auto nothing = [] {};
    // The order of the rows matters. Setters stand before the getters that expect their values,
    // and BuildOCPMessage, DisplayOCPMessage, GetDisplayedOCPMessage and ClearOCPMessage follow
    // one another, as the panel must show HELLO before it is read. The X offset of the back is 20
    // and the Y offset of the front 21, so a mix-up of axis or side would show.
    const Member members[] = {
        {"GetPrinterStatus", [&] { return device->GetPrinterStatus(&b[0], &l[0], &l[1], &l[2], &l[3], &l[4], &l[5], &l[6], &alarm); },
         S_OK, [&] { EXPECT_EQ(Take(b[0]), "idle"); EXPECT_EQ(l[0], alarm); EXPECT_GE(l[6], 1); }},
        {"GetDeviceInfo", [&] { return device->GetDeviceInfo(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &alarm); }, S_OK,
         [&] {
             // Taken just to free it, as are the last three of the seven strings; the client owns
             // them even where no value is compared.
             Take(b[0]);
             EXPECT_EQ(Take(b[1]), simulated().state().model);
             EXPECT_EQ(Take(b[2]), simulated().serialNumber());
             EXPECT_EQ(Take(b[3]), simulated().macAddress());
             for (int i = 4; i < 7; ++i) Take(b[i]);
         }},
        {"GetStatusMessageString", [&] { return device->GetStatusMessageString(65001, &b[0]); }, S_OK,
         [&] { EXPECT_EQ(Take(b[0]), "SDK: Device not open."); }},
        {"GetRibbonParams", [&] { return device->GetRibbonParams(&l[0], &b[0], &b[1], &l[1], &l[2], &alarm); }, S_OK,
         [&] { Take(b[0]); Take(b[1]); EXPECT_EQ(l[2], simulated().state().ribbonPanelsRemaining); }},
        {"GetSensorStates", [&] { return device->GetSensorStates(&list, &alarm); }, S_OK,
         [&] { EXPECT_EQ(V_VT(&list), VT_ARRAY | VT_BSTR); ::VariantClear(&list); }},
        {"GetSensorValues", [&] { return device->GetSensorValues(&list, &alarm); }, S_OK,
         [&] { EXPECT_EQ(V_VT(&list), VT_ARRAY | VT_BSTR); ::VariantClear(&list); }},
        {"GetTotalCardCount", [&] { return device->GetTotalCardCount(&l[0], &alarm); }, S_OK,
         [&] { EXPECT_EQ(l[0], static_cast<LONG>(simulated().state().cardCount)); }},
        {"GetErrorCount", [&] { return device->GetErrorCount(&l[0], &alarm); }, S_OK, [&] { EXPECT_EQ(l[0], 12); }},
        {"GetSmartCardConfiguration", [&] { return device->GetSmartCardConfiguration(&b[0], &alarm); }, S_OK,
         [&] { EXPECT_EQ(Take(b[0]), "none"); }},
        {"GetMagneticEncoderConfiguration", [&] { return device->GetMagneticEncoderConfiguration(&b[0], &b[1], &alarm); }, S_OK,
         [&] { EXPECT_EQ(Take(b[0]), "iso"); EXPECT_EQ(Take(b[1]), "front"); }},
        {"PrintCapability", [&] { return device->get_PrintCapability(&capability); }, S_OK, nothing},
        {"GetConfiguration", [&] { return device->GetConfiguration(&b[0], &alarm); }, S_OK,
         [&] { EXPECT_NE(Take(b[0]).find("<configuration"), std::string::npos); }},
        {"HeadResistance put", [&] { return device->put_HeadResistance(3000); }, S_OK, nothing},
        {"HeadResistance get", [&] { return device->get_HeadResistance(&l[0]); }, S_OK, [&] { EXPECT_EQ(l[0], 3000); }},
        {"SetXOffset", [&] { return device->SetXOffset(Back, 20, &alarm); }, S_OK, nothing},
        {"GetXOffset", [&] { return device->GetXOffset(Back, &s, &alarm); }, S_OK, [&] { EXPECT_EQ(s, 20); }},
        {"SetYOffset", [&] { return device->SetYOffset(Front, 21, &alarm); }, S_OK, nothing},
        {"GetYOffset", [&] { return device->GetYOffset(Front, &s, &alarm); }, S_OK, [&] { EXPECT_EQ(s, 21); }},
        {"EndOfPrint put", [&] { return device->put_EndOfPrint(22); }, S_OK, nothing},
        {"EndOfPrint get", [&] { return device->get_EndOfPrint(&s); }, S_OK, [&] { EXPECT_EQ(s, 22); }},
        {"MonoBias put", [&] { return device->put_MonoBias(-7); }, S_OK, nothing},
        {"MonoBias get", [&] { return device->get_MonoBias(&s); }, S_OK, [&] { EXPECT_EQ(s, -7); }},
        {"CardPreFeed put", [&] { return device->put_CardPreFeed(VARIANT_TRUE); }, S_OK, nothing},
        {"CardPreFeed get", [&] { return device->get_CardPreFeed(&flag); }, S_OK, [&] { EXPECT_EQ(flag, VARIANT_TRUE); }},
        {"SmartCardOffset put", [&] { return device->put_SmartCardOffset(150); }, S_OK, nothing},
        {"SmartCardOffset get", [&] { return device->get_SmartCardOffset(&l[0]); }, S_OK, [&] { EXPECT_EQ(l[0], 150); }},
        {"ATMMode put", [&] { return device->put_ATMMode(ATM); }, S_OK, nothing},
        {"ATMMode get", [&] { return device->get_ATMMode(&atm); }, S_OK, [&] { EXPECT_EQ(atm, ATM); }},
        {"PrintOptimizationMode get", [&] { return device->get_PrintOptimizationMode(&mode); }, Code(65019), nothing},
        {"PrintOptimizationMode put", [&] { return device->put_PrintOptimizationMode(Speed); }, Code(65019), nothing},
        {"MoveCard", [&] { return device->MoveCard(Forward, 2, &alarm); }, S_OK, nothing},
        {"BuildOCPMessage", [&] { return device->BuildOCPMessage(hello, Blink); }, S_OK, nothing},
        {"DisplayOCPMessage", [&] { return device->DisplayOCPMessage(&alarm); }, S_OK, nothing},
        {"GetDisplayedOCPMessage", [&] { return device->GetDisplayedOCPMessage(&b[0], &alarm); }, S_OK,
         [&] { EXPECT_NE(Take(b[0]).find("HELLO"), std::string::npos); }},
        {"ClearOCPMessage", [&] { return device->ClearOCPMessage(&alarm); }, S_OK, [&] { EXPECT_EQ(alarm, 0); }},
        {"SendCommand", [&] { return device->SendCommand(raw, &b[0], &alarm); }, S_OK,
         [&] { EXPECT_NE(Take(b[0]).find(simulated().state().model), std::string::npos); }},
        {"GetNetworkParams", [&] { return device->GetNetworkParams(&b[0], &b[1], &b[2], &b[3], &flag, &alarm); }, S_OK,
         [&] {
             // Compared with what the simulator holds at this moment, not with a literal, because
             // the SetNetworkParams row that changes the address comes later.
             EXPECT_EQ(Take(b[0]), simulated().macAddress());
             EXPECT_EQ(Take(b[1]), simulated().network().ipAddress);
             Take(b[2]);
             Take(b[3]);
         }},
        {"SetNetworkParams", [&] { return device->SetNetworkParams(ip, nullptr, nullptr, False_BT, &alarm); }, S_OK,
         [&] { EXPECT_EQ(simulated().network().ipAddress, "127.0.0.62"); }},
        {"UpgradeEthernetFirmware", [&] { return device->UpgradeEthernetFirmware(imagePath, &alarm); }, S_OK,
         [&] { EXPECT_EQ(simulated().moduleFirmwareBytes(), 4097u); }},
        {"UpgradeFirmware", [&] { return device->UpgradeFirmware(imagePath, &alarm); }, S_OK, nothing},
    };
    // A property with a getter and a setter counts as two members. The count stops an entry from
    // being dropped unnoticed when the table is edited.
    ASSERT_EQ(sizeof members / sizeof members[0], 40u) << "every member of IDevice";
    for (const Member& member : members) {
        SCOPED_TRACE(member.name);
        // A value no row expects, so an alarm that was not written cannot pass for 0 in the
        // ClearOCPMessage row or equal the error code in the GetPrinterStatus row.
        alarm = -1;
        const HRESULT hr = member.call();
        EXPECT_EQ(hr, member.expected);
        // After a failure the string slots may still hold pointers that an earlier check has
        // freed, and taking them again would free them twice.
        if (hr == S_OK) member.check();
    }
    // These were passed in, so they still belong to the client after the calls.
    for (BSTR text : {imagePath, hello, raw, ip}) ::SysFreeString(text);
    EXPECT_EQ(job->Close(), S_OK);
    // Close leaves the Device object alive but without a printer, so the call must come back with
    // the code it gave before Open.
    EXPECT_EQ(device->GetTotalCardCount(&count, &alarm), Code(65001)) << "after Close: " << Says(65001);
    // A Device kept after its Job went.
    job.Reset();
    EXPECT_EQ(device->GetTotalCardCount(&count, &alarm), Code(65001)) << Says(65001);
}

// The script reaches the Device by ProgID and late binding, where the alarm code arrives as the
// function's result: SetXOffset(0, 5) prints "setx=0". The sensor lists come back through a
// Variant argument.
TEST_F(DeviceClientTest, ScriptClientReachesTheMembersAScriptCan) {
    // 100 bytes, unlike the 4097 of the C++ test, so a count left by that test could not pass for
    // this upload.
    const TempImage image(std::string(100, 'S'));
    // Under On Error Resume Next a failing statement is skipped and the script goes on, so a
    // member that fails inside an Echo leaves its line out of the output. Err.Clear follows the
    // expected failures to let the last line report "errors=0". If Open fails, the script prints
    // the code and quits with 1 instead of running on against a closed Device.
    const std::string source =
        "On Error Resume Next\r\n"
        "Set job = CreateObject(\"TyxoPrinter.Job\")\r\n"
        "Set device = job.Device\r\n"
        "WScript.Echo \"message=\" & device.GetStatusMessageString(65001)\r\n"
        "x = device.HeadResistance\r\n"
        "WScript.Echo \"closed=\" & Hex(Err.Number)\r\n"
        "Err.Clear\r\n"
        "alarm = job.Open(\"" + Address() + "\")\r\n"
        "If Err.Number <> 0 Then WScript.Echo \"open=\" & Hex(Err.Number) : WScript.Quit 1\r\n"
        "device.HeadResistance = 2500\r\n"
        "WScript.Echo \"resistance=\" & device.HeadResistance\r\n"
        "device.MonoBias = 9\r\n"
        "WScript.Echo \"bias=\" & device.MonoBias\r\n"
        "device.EndOfPrint = 3\r\n"
        "WScript.Echo \"eop=\" & device.EndOfPrint\r\n"
        "device.CardPreFeed = True\r\n"
        "WScript.Echo \"prefeed=\" & device.CardPreFeed\r\n"
        "device.SmartCardOffset = 7\r\n"
        "WScript.Echo \"offset=\" & device.SmartCardOffset\r\n"
        "device.ATMMode = 2\r\n"
        "WScript.Echo \"atm=\" & device.ATMMode\r\n"
        "WScript.Echo \"capability=\" & device.PrintCapability\r\n"
        "WScript.Echo \"setx=\" & device.SetXOffset(0, 5)\r\n"
        "WScript.Echo \"sety=\" & device.SetYOffset(1, 6)\r\n"
        "WScript.Echo \"move=\" & device.MoveCard(0, 1)\r\n"
        "device.BuildOCPMessage \"HI\", 18\r\n"
        "WScript.Echo \"display=\" & device.DisplayOCPMessage()\r\n"
        "WScript.Echo \"clear=\" & device.ClearOCPMessage()\r\n"
        "x = Array()\r\n"
        "WScript.Echo \"sensors=\" & device.GetSensorStates(x) & \",\" & (UBound(x) >= 0)\r\n"
        "y = Array()\r\n"
        "WScript.Echo \"values=\" & device.GetSensorValues(y) & \",\" & (UBound(y) >= 0)\r\n"
        "WScript.Echo \"network=\" & device.SetNetworkParams(\"127.0.0.62\", \"\", \"\", 0)\r\n"
        "Err.Clear\r\n"
        "WScript.Echo \"module=\" & device.UpgradeEthernetFirmware(\"" + image.path + "\")\r\n"
        "WScript.Echo \"firmware=\" & device.UpgradeFirmware(\"" + image.path + "\")\r\n"
        "device.PrintOptimizationMode = 1\r\n"
        "WScript.Echo \"optimization=\" & Hex(Err.Number)\r\n"
        "Err.Clear\r\n"
        "job.Close\r\n"
        "WScript.Echo \"errors=\" & Hex(Err.Number)\r\n"
        "WScript.Quit 0\r\n";
    ProgramRun run = RunVbscript(source);
    ASSERT_TRUE(run.succeeded()) << Describe(run);
    // The two failures are shown in hexadecimal: 65001 is FDE9 and 65019 is FDFB, each under 8004.
    // "sensors=0,True" joins the alarm code with the test that the array has at least one element.
    // The script also echoes the print capability, which is not compared.
    const char* const lines[] = {
        "message=SDK: Device not open.", "closed=8004FDE9", "resistance=2500", "bias=9", "eop=3", "prefeed=True",
        "offset=7", "atm=2", "setx=0", "sety=0", "move=0", "display=0", "clear=0", "sensors=0,True",
        "values=0,True", "network=0", "module=0", "firmware=0", "optimization=8004FDFB", "errors=0",
    };
    // The lines are looked for anywhere in the output, so their order is not checked, and a
    // missing one is reported together with the whole run.
    for (const char* line : lines) EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << Describe(run);
    // "module=0" in the output speaks for the alarm code alone; this shows that the whole image
    // reached the simulator's module.
    EXPECT_EQ(simulated().moduleFirmwareBytes(), 100u);
}

}  // namespace
}  // namespace tyxo::test
