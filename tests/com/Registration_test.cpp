// Registration of the built TyxoPrinter.dll by Wine's regsvr32, run as a process: the keys
// and values of every class for the machine and per user, twice, what unregistration
// leaves, the "user" switch, a failed install undone, a folder whose name holds the
// script form's own characters, and the raster library's files in the data folder.
// Each test leaves the DLL registered for the machine, as the fixture made it.
// ctest: RESOURCE_LOCK registration;datafolder
// ctest: FIXTURES_REQUIRED registered_dll
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestConfig.h"
#include "com/Server.h"
#include "comserver/Registrar.h"
#include "resources/RegistryScripts.h"
#include "tests/support/DataFolder.h"
#include "tests/support/RegistryRead.h"
#include "tests/support/SystemPrograms.h"

namespace tyxo::test {
namespace {

constexpr wchar_t kLibraryId[] = L"{635BDBD5-E022-48E9-B7AB-D51CCC659196}";
constexpr wchar_t kAppId[] = L"{AE63A3EA-6926-491C-A7C6-0E3C12D416CB}";
constexpr wchar_t kUniversalMarshaller[] = L"{00020424-0000-0000-C000-000000000046}";
constexpr wchar_t kEventLogKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Orvane Tyxo3 Series Card Printer";
constexpr wchar_t kUserClasses[] = L"Software\\Classes";

struct ClassRow {
    const wchar_t* name;
    const wchar_t* classId;
    const wchar_t* description;
};
const ClassRow kClasses[] = {
    {L"Job", L"{E47D1BB1-CB8F-4B71-992E-ECEF8D3E3A3E}", L"Job Class"},
    {L"Utilities", L"{43B35A70-92D0-40CA-9241-0F6A3838007F}", L"Utilities Class"},
    {L"Device", L"{64DEEE46-ED2F-4B0A-8A4D-004AEC20D2CF}", L"Device Class"},
    {L"JobControl", L"{ADFAB157-B1F1-49E2-B66C-C5B9015BB127}", L"JobControl Class"},
};
struct InterfaceRow {
    const wchar_t* name;
    const wchar_t* interfaceId;
};
const InterfaceRow kInterfaces[] = {
    {L"IJob", L"{74339477-607D-471C-8772-6BAD998101BB}"},
    {L"IDevice", L"{CBC994AC-A03C-45A3-A743-26853761EC77}"},
    {L"IJobControl", L"{139F4E02-B15A-43A9-9D96-D70C0A6996F6}"},
    {L"IUtilities", L"{E925CA04-48E4-4C22-AB23-25FF7995C243}"},
};
const char* const kResourceFiles[] = {
    "Tyxo3Raster.dll",         "Tyxo3ProcessParams.txt", "Tyxo3Luts.txt",           "Tyxo3LutsKd.txt", "Tyxo3Luts2.txt",
    "Tyxo3ProcessParamsN.txt", "Tyxo3LutsN.txt",         "Tyxo3ProcessParamsQ.txt", "Tyxo3LutsQ.txt",
};

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

struct Expected {
    std::wstring path;
    const wchar_t* value;  // null: the default value
    std::wstring text;
};

// Every key and value that registering a DLL at modulePath writes under a classes root.
std::vector<Expected> ClassKeys(const std::wstring& modulePath) {
    std::vector<Expected> rows = {
        {std::wstring(L"AppID\\") + kAppId, nullptr, L"TyxoPrinter"},
        {L"AppID\\TyxoPrinter.DLL", L"AppID", kAppId},
    };
    for (const ClassRow& c : kClasses) {
        const std::wstring progId = std::wstring(L"TyxoPrinter.") + c.name;
        const std::wstring versioned = progId + L".1";
        const std::wstring key = std::wstring(L"CLSID\\") + c.classId;
        rows.push_back({versioned, nullptr, c.description});
        rows.push_back({versioned + L"\\CLSID", nullptr, c.classId});
        rows.push_back({progId, nullptr, c.description});
        rows.push_back({progId + L"\\CLSID", nullptr, c.classId});
        rows.push_back({progId + L"\\CurVer", nullptr, versioned});
        rows.push_back({key, nullptr, c.description});
        rows.push_back({key + L"\\ProgID", nullptr, versioned});
        rows.push_back({key + L"\\VersionIndependentProgID", nullptr, progId});
        rows.push_back({key + L"\\Programmable", nullptr, L""});
        rows.push_back({key + L"\\InprocServer32", nullptr, modulePath});
        rows.push_back({key + L"\\InprocServer32", L"ThreadingModel", L"Apartment"});
        rows.push_back({key + L"\\TypeLib", nullptr, kLibraryId});
    }
    return rows;
}

void ExpectClassKeys(HKEY root, const std::wstring& below, const std::wstring& modulePath) {
    for (const Expected& row : ClassKeys(modulePath)) {
        const std::wstring path = below.empty() ? row.path : below + L"\\" + row.path;
        if (row.text.empty()) {
            EXPECT_TRUE(KeyExists(root, path)) << Narrow(path);
        } else {
            EXPECT_EQ(StringValue(root, path, row.value), row.text)
                << Narrow(path) << " " << Narrow(row.value ? row.value : L"(default)");
        }
    }
}

// Not one key of a class or of the AppID below the root.
void ExpectNoClassKeys(HKEY root, const std::wstring& below) {
    for (const Expected& row : ClassKeys(L"")) {
        const std::wstring path = below.empty() ? row.path : below + L"\\" + row.path;
        EXPECT_FALSE(KeyExists(root, path)) << Narrow(path);
    }
}

std::wstring DllPath() { return Wide(TYXO_TEST_DLL_PATH); }

class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }
    void TearDown() override {
        // Whatever the test did, the machine registration of the built DLL is back.
        ProgramRun restore = RunRegsvr32(TYXO_TEST_DLL_PATH);
        EXPECT_TRUE(restore.succeeded()) << Describe(restore);
        ::CoUninitialize();
    }
    static void Register(const std::vector<std::string>& options = {}, const std::string& dll = TYXO_TEST_DLL_PATH) {
        ProgramRun run = RunRegsvr32(dll, options);
        ASSERT_TRUE(run.succeeded()) << Describe(run);
    }
};

TEST_F(RegistrationTest, MachineRegistrationWritesEveryClassTheAppIdTheEventSourceAndTheTypeLibrary) {
    Register();
    ExpectClassKeys(HKEY_CLASSES_ROOT, L"", DllPath());
    EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, kEventLogKey, L"EventMessageFile"), DllPath());
    EXPECT_EQ(NumberValue(HKEY_LOCAL_MACHINE, kEventLogKey, L"TypesSupported"), 7u);
    // The type library, and the four interfaces for OLE's marshaller.
    EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, std::wstring(L"TypeLib\\") + kLibraryId + L"\\1.0"),
              L"TyxoPrinter 1.0 Type Library");
    for (const InterfaceRow& i : kInterfaces) {
        const std::wstring key = std::wstring(L"Interface\\") + i.interfaceId;
        EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, key), i.name);
        EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, key + L"\\ProxyStubClsid32"), kUniversalMarshaller) << Narrow(key);
    }
    ITypeLib* library = nullptr;
    GUID libraryId{};
    ASSERT_EQ(::CLSIDFromString(kLibraryId, &libraryId), S_OK);
    ASSERT_EQ(::LoadRegTypeLib(libraryId, 1, 0, 0, &library), S_OK);
    library->Release();
}

TEST_F(RegistrationTest, RegisteringTwiceLeavesOneSetAndReplacesClassKeysWhole) {
    Register();
    const std::wstring stale = std::wstring(L"CLSID\\") + kClasses[0].classId + L"\\Stale";
    ASSERT_TRUE(CreateKey(HKEY_CLASSES_ROOT, stale));
    Register();
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, stale)) << "the class key is written anew";
    ExpectClassKeys(HKEY_CLASSES_ROOT, L"", DllPath());
}

TEST_F(RegistrationTest, UnregistrationRemovesClassesAndKeepsTheParentsAndTheEventSource) {
    Register({"/u"});
    ExpectNoClassKeys(HKEY_CLASSES_ROOT, L"");
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"AppID"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kEventLogKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::wstring(L"TypeLib\\") + kLibraryId));
}

// Wine 8 does not merge the current user's classes into HKCR: the per-user keys are read
// where they are written. Wine's per-user type-library call writes the machine's keys.
TEST_F(RegistrationTest, PerUserRegistrationWritesTheCurrentUsersClassesOnly) {
    Register({"/u"});
    Register({"/n", "/i:user"});
    ExpectClassKeys(HKEY_CURRENT_USER, kUserClasses, DllPath());
    ExpectNoClassKeys(HKEY_CLASSES_ROOT, L"");
    Register({"/u", "/n", "/i:user"});
    ExpectNoClassKeys(HKEY_CURRENT_USER, kUserClasses);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, std::wstring(kUserClasses) + L"\\CLSID"));
}

TEST_F(RegistrationTest, UserSwitchIsTheWholeWordInAnyCase) {
    Register({"/u"});
    Register({"/n", "/i:USER"});
    ExpectClassKeys(HKEY_CURRENT_USER, kUserClasses, DllPath());
    Register({"/u", "/n", "/i:USER"});
    Register({"/n", "/i:users"});
    ExpectNoClassKeys(HKEY_CURRENT_USER, kUserClasses);
    ExpectClassKeys(HKEY_CLASSES_ROOT, L"", DllPath());
}

// A failing script, through the registrar's seam, in this process: what was written
// before it is taken out again and the failure is the result.
TEST_F(RegistrationTest, FailedInstallIsUndone) {
    com::Server::setScopeForTest(comserver::Registrar::Scope::CurrentUser);
    comserver::Registrar::failScriptForTest(IDR_DEVICE);
    const HRESULT hr = com::Server::install(TRUE, L"user");
    comserver::Registrar::failScriptForTest(0);
    com::Server::setScopeForTest(comserver::Registrar::Scope::Machine);
    EXPECT_EQ(hr, E_FAIL);
    ExpectNoClassKeys(HKEY_CURRENT_USER, kUserClasses);
}

TEST_F(RegistrationTest, FolderNamedWithTheScriptFormsCharactersRegistersAsItIs) {
    char temp[MAX_PATH] = "";
    ASSERT_GT(::GetTempPathA(MAX_PATH, temp), 0u);
    const std::string folder = std::string(temp) + "It's {odd} 100%";
    const std::string copy = folder + "\\TyxoPrinter.dll";
    ::CreateDirectoryA(folder.c_str(), nullptr);
    ASSERT_TRUE(::CopyFileA(TYXO_TEST_DLL_PATH, copy.c_str(), FALSE)) << copy;

    Register({"/n", "/i:user"}, copy);
    ExpectClassKeys(HKEY_CURRENT_USER, kUserClasses, Wide(copy));
    Register({"/u", "/n", "/i:user"}, copy);
    ExpectNoClassKeys(HKEY_CURRENT_USER, kUserClasses);
    ::DeleteFileA(copy.c_str());
    ::RemoveDirectoryA(folder.c_str());
}

TEST_F(RegistrationTest, RegistrationWritesTheRasterLibraryFilesAndUnregistrationDeletesThem) {
    ResetDataFolders();
    Register();
    for (const char* name : kResourceFiles) EXPECT_TRUE(Exists(DataFolderPath() + "\\" + name)) << name;
    Register({"/u"});
    for (const char* name : kResourceFiles) EXPECT_FALSE(Exists(DataFolderPath() + "\\" + name)) << name;
    ResetDataFolders();
}

}  // namespace
}  // namespace tyxo::test
