// The registry-script reader and its runs: keys and values written, replacements put in
// as data, NoRemove and ForceRemove, keys removed whole, the two roots of the classes.
#include "comserver/Registrar.h"

#include <gtest/gtest.h>

#include <string>

#include "core/UniqueHandle.h"
#include "tests/support/RegistryRead.h"

using tyxo::UniqueKey;
using tyxo::comserver::Registrar;
using tyxo::test::CreateKey;
using tyxo::test::KeyExists;
using tyxo::test::NumberValue;
using tyxo::test::StringValue;

namespace {

// Runs registry scripts through Registrar and reads the results back from the registry. A test
// adds its replacements, then calls run with true to write the script's keys or false to remove
// them. The keys sit under a parent named after the process and the test, so tests and parallel
// runs do not touch each other's keys, and TearDown clears that parent. Several tests share
// classScript, which mixes NoRemove, ForceRemove and plain keys.
constexpr wchar_t kUserClasses[] = L"Software\\Classes\\";

// Each test's keys under a parent of its own in the current user's classes.
class RegistrarTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // For process 1234 the name begins TyxoRegistrarTest-1234- and ends with the test's name,
        // which is widened character by character and so must be plain ASCII.
        mParent = L"TyxoRegistrarTest-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                  std::wstring(name.begin(), name.end());
        // Under the CurrentUser scope, a script's HKCR\parent is written here.
        mUser = kUserClasses + mParent;
    }
    // The results are ignored, as a test may have left no tree to delete.
    void TearDown() override {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, mUser.c_str());
        ::RegDeleteTreeW(HKEY_CLASSES_ROOT, mParent.c_str());
    }
    std::wstring path(const std::wstring& below) const { return mUser + L"\\" + below; }

    // The script of a class, under the test's parent; %MODULE% and %APPID% as the registrar
    // scripts of the library use them.
    std::wstring classScript() const {
        // The parent and CLSID are NoRemove, the class id and Programmable are ForceRemove, and
        // Sample.Thing.1 is a plain key. Both MODULE and APPID must be added before a run, because
        // a name without a replacement makes the whole script fail. A doubled quote inside a
        // string stands for one quote.
        return L"HKCR\r\n{\r\n"
               L"  NoRemove " +
               mParent +
               L"\r\n  {\r\n"
               L"    Sample.Thing.1 = s 'Thing Class'\r\n    {\r\n      CLSID = s "
               L"'{00000000-0000-0000-0000-000000000001}'\r\n    }\r\n"
               L"    NoRemove CLSID\r\n    {\r\n"
               L"      ForceRemove {00000000-0000-0000-0000-000000000001} = s 'Thing Class'\r\n      {\r\n"
               L"        ForceRemove 'Programmable'\r\n"
               L"        InprocServer32 = s '%MODULE%'\r\n        {\r\n"
               L"          val ThreadingModel = s 'Apartment'\r\n          val 'Quoted name' = s 'it''s'\r\n"
               L"          val Count = d 7\r\n        }\r\n"
               L"        'AppID' = s '%APPID%'\r\n"
               L"      }\r\n    }\r\n  }\r\n}\r\n";
    }

    // The parent as a script names it, relative to the classes root.
    std::wstring mParent;
    // The same parent seen from HKEY_CURRENT_USER, for reading back.
    std::wstring mUser;
};

TEST_F(RegistrarTest, RegisterWritesKeysWithDefaultAndNamedValues) {
    Registrar registrar(Registrar::Scope::CurrentUser);
    registrar.addReplacement(L"MODULE", L"C:\\Folder\\Thing.dll");
    registrar.addReplacement(L"APPID", L"{00000000-0000-0000-0000-0000000000AA}");
    ASSERT_EQ(registrar.run(classScript(), true), S_OK);

    const std::wstring clsid = path(L"CLSID\\{00000000-0000-0000-0000-000000000001}");
    EXPECT_EQ(StringValue(HKEY_CURRENT_USER, path(L"Sample.Thing.1")), L"Thing Class");
    // A null value name reads the key's default value, which is what a text after the key's own
    // equals sign sets.
    EXPECT_EQ(StringValue(HKEY_CURRENT_USER, path(L"Sample.Thing.1\\CLSID"), nullptr),
              L"{00000000-0000-0000-0000-000000000001}");
    EXPECT_EQ(StringValue(HKEY_CURRENT_USER, clsid, nullptr), L"Thing Class");
    // Programmable is given no value in the script, so only its existence can be checked.
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, clsid + L"\\Programmable"));
    EXPECT_EQ(StringValue(HKEY_CURRENT_USER, clsid + L"\\InprocServer32", nullptr), L"C:\\Folder\\Thing.dll");
    EXPECT_EQ(StringValue(HKEY_CURRENT_USER, clsid + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
    EXPECT_EQ(StringValue(HKEY_CURRENT_USER, clsid + L"\\InprocServer32", L"Quoted name"), L"it's");
    EXPECT_EQ(NumberValue(HKEY_CURRENT_USER, clsid + L"\\InprocServer32", L"Count"), 7u);
    EXPECT_EQ(StringValue(HKEY_CURRENT_USER, clsid + L"\\AppID", nullptr), L"{00000000-0000-0000-0000-0000000000AA}");
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, mParent)) << "a per-user script wrote to the machine's classes";
}

TEST_F(RegistrarTest, ReplacementsGoInAsDataWhateverTheyHold) {
    // A folder named with every character the script form gives a meaning to.
    const std::wstring module = L"C:\\It's {odd} 100%\\} = s 'x' {\\Thing.dll";
    Registrar registrar(Registrar::Scope::CurrentUser);
    // Pasted in before the script is parsed, this path would end its string at the quote in It's,
    // and the rest would be read as braces, keys and values. It has to arrive as one value,
    // unchanged.
    registrar.addReplacement(L"MODULE", module);
    // Looks like the other replacement, so AppID must end up as the eight characters %MODULE% and
    // not as the path.
    registrar.addReplacement(L"APPID", L"%MODULE%");
    ASSERT_EQ(registrar.run(classScript(), true), S_OK);

    const std::wstring clsid = path(L"CLSID\\{00000000-0000-0000-0000-000000000001}");
    EXPECT_EQ(StringValue(HKEY_CURRENT_USER, clsid + L"\\InprocServer32", nullptr), module);
    EXPECT_EQ(StringValue(HKEY_CURRENT_USER, clsid + L"\\AppID", nullptr), L"%MODULE%")
        << "a replacement's text is not read again";
    HKEY raw = nullptr;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, (clsid + L"\\InprocServer32").c_str(), 0, KEY_READ, &raw),
              ERROR_SUCCESS);
    // Owns the raw handle from here, so it is closed even if the next assertion leaves the test.
    UniqueKey key(raw);
    // Starts at a number that neither expectation accepts, so the counts must come from the query.
    DWORD subkeys = 99;
    DWORD values = 99;
    ASSERT_EQ(::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                 nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 0u) << "the module's text added a key";
    EXPECT_EQ(values, 4u) << "the default value, ThreadingModel, 'Quoted name' and Count";
}

TEST_F(RegistrarTest, UnregisterRemovesKeysWholeAndKeepsNoRemoveKeys) {
    Registrar registrar(Registrar::Scope::CurrentUser);
    registrar.addReplacement(L"MODULE", L"C:\\Thing.dll");
    registrar.addReplacement(L"APPID", L"{AA}");
    ASSERT_EQ(registrar.run(classScript(), true), S_OK);
    // Keys the script does not name: one below a removed key, one beside it under a kept key.
    CreateKey(HKEY_CURRENT_USER, path(L"CLSID\\{00000000-0000-0000-0000-000000000001}\\Extra\\Deeper"));
    CreateKey(HKEY_CURRENT_USER, path(L"CLSID\\{00000000-0000-0000-0000-000000000002}"));
    // Sits below a plain key: removal takes such a key with everything under it, not only what the
    // script names.
    CreateKey(HKEY_CURRENT_USER, path(L"Sample.Thing.1\\Extra"));

    ASSERT_EQ(registrar.run(classScript(), false), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, path(L"CLSID\\{00000000-0000-0000-0000-000000000001}")));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, path(L"Sample.Thing.1")));
    // Survives because its parent CLSID is NoRemove: only the child that the script names is taken
    // out of it.
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, path(L"CLSID\\{00000000-0000-0000-0000-000000000002}")));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, mUser));
    // Nothing left to remove is no failure.
    EXPECT_EQ(registrar.run(classScript(), false), S_OK);
}

TEST_F(RegistrarTest, ForceRemoveReplacesAKeyWholeAndTwiceLeavesOneSet) {
    Registrar registrar(Registrar::Scope::CurrentUser);
    registrar.addReplacement(L"MODULE", L"C:\\Thing.dll");
    registrar.addReplacement(L"APPID", L"{AA}");
    const std::wstring clsid = path(L"CLSID\\{00000000-0000-0000-0000-000000000001}");
    // Put there before the first run, so ForceRemove has an old key to delete before it creates
    // the new one.
    CreateKey(HKEY_CURRENT_USER, clsid + L"\\Stale");
    ASSERT_EQ(registrar.run(classScript(), true), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, clsid + L"\\Stale"));
    CreateKey(HKEY_CURRENT_USER, path(L"Sample.Thing.1\\Kept"));
    // The second run goes over the output of the first and must succeed, leaving the same values.
    ASSERT_EQ(registrar.run(classScript(), true), S_OK);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, path(L"Sample.Thing.1\\Kept"))) << "a plain key is opened, not replaced";
    EXPECT_EQ(StringValue(HKEY_CURRENT_USER, clsid + L"\\InprocServer32", nullptr), L"C:\\Thing.dll");
}

TEST_F(RegistrarTest, MachineScopeWritesTheMachineClasses) {
    // Writes outside the current user's own classes, so the process needs the rights to change the
    // machine's.
    Registrar registrar(Registrar::Scope::Machine);
    // The whole script is on one line: spaces are enough to separate its parts.
    const std::wstring script = L"HKCR { " + mParent + L" = s 'machine' { val Named = s 'yes' } }";
    ASSERT_EQ(registrar.run(script, true), S_OK);
    EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, mParent, nullptr), L"machine");
    EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, mParent, L"Named"), L"yes");
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, mUser));
    // The parent is not marked NoRemove in this script, so it goes as well.
    ASSERT_EQ(registrar.run(script, false), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, mParent));
}

TEST_F(RegistrarTest, ScriptThatCannotBeReadWritesNothing) {
    Registrar registrar(Registrar::Scope::CurrentUser);
    // Defined although no script below uses it, so %UNKNOWN% fails for its own name and not
    // because there are no replacements at all.
    registrar.addReplacement(L"MODULE", L"C:\\Thing.dll");
    // First is complete and valid before the fault that follows. A registrar that wrote while it
    // read would leave it behind, so its absence shows that the script is read to its end before
    // anything is written.
    const std::wstring start = L"HKCR { " + mParent + L" { First = s 'one' ";
    // The first six break after that good key: in a string, a replacement, a type, a number or the
    // closing braces. The last two break at the root, with an unknown root name and with a value
    // where a key is expected.
    const std::wstring bad[] = {
        start + L"Second = s 'unterminated } }",
        start + L"Second = s '%UNKNOWN%' } }",
        start + L"Second = s 'lone % sign' } }",
        start + L"Second = x 'no such type' } }",
        start + L"Second = d 'twelve' } }",
        start + L"} ",  // the root's braces are not closed
        L"HKXX { " + mParent + L" }",
        L"HKCR { val " + mParent + L" = s 'a value at the root' }",
    };
    for (const std::wstring& script : bad) {
        EXPECT_EQ(registrar.run(script, true), DISP_E_EXCEPTION) << std::string(script.begin(), script.end());
        // Not even the parent key may have been created.
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, mUser)) << std::string(script.begin(), script.end());
    }
}

}  // namespace
