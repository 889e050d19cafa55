// The SNMP community and the Basic credential: stored values, defaults and refusals.
// ctest: RESOURCE_LOCK sdksettings
#include "core/SdkSettings.h"

#include <gtest/gtest.h>

#include <string>

#include "core/UniqueHandle.h"

namespace tyxo {
namespace {

// Under Wine the test prefix's HKEY_LOCAL_MACHINE is writable by the test user; on
// Windows this fixture needs an administrator, as changing the settings does.
class SdkSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }

    static void Clear() {
        UniqueKey key = Open();
        if (!key) return;
        for (const SdkSettings::Setting& setting : SdkSettings::kAll) ::RegDeleteValueA(key.get(), setting.valueName);
    }
    static UniqueKey Open() {
        HKEY key = nullptr;
        if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, SdkSettings::kKeyPath, 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS) {
            return UniqueKey();
        }
        return UniqueKey(key);
    }
    static void Store(const char* name, const std::string& value, DWORD type = REG_SZ) {
        UniqueKey key = Open();
        ASSERT_TRUE(key);
        ASSERT_EQ(::RegSetValueExA(key.get(), name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                                   static_cast<DWORD>(value.size() + 1)),
                  ERROR_SUCCESS);
    }
};

TEST_F(SdkSettingsTest, DefaultsWhenUnset) {
    EXPECT_EQ(SdkSettings::GetSnmpCommunity(), "wintal");
    EXPECT_EQ(SdkSettings::GetBasicCredential(), "bXk7aXE=");
}

TEST_F(SdkSettingsTest, StoredValuesAreRead) {
    Store("SNMPCommunity", "site-42");
    Store("BasicCredential", "YWRtaW46c2VjcmV0");
    EXPECT_EQ(SdkSettings::GetSnmpCommunity(), "site-42");
    EXPECT_EQ(SdkSettings::GetBasicCredential(), "YWRtaW46c2VjcmV0");
}

TEST_F(SdkSettingsTest, EachSettingFallsBackAlone) {
    Store("SNMPCommunity", "site-42");
    EXPECT_EQ(SdkSettings::GetBasicCredential(), "bXk7aXE=");
    EXPECT_EQ(SdkSettings::GetSnmpCommunity(), "site-42");
}

// The values go unchanged into a request header or an SNMP packet: a value that could
// add a header line, or one that is empty or too long, gives the default.
TEST_F(SdkSettingsTest, UnusableValuesGiveTheDefault) {
    struct Case {
        const char* what;
        std::string value;
        DWORD type;
    };
    const Case cases[] = {
        {"empty", "", REG_SZ},
        {"line break", "bXk7aXE=\r\nX-Injected: 1", REG_SZ},
        {"tab", "a\tb", REG_SZ},
        {"too long", std::string(SdkSettings::kMaxChars + 1, 'a'), REG_SZ},
        {"binary", "abc", REG_BINARY},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        for (const SdkSettings::Setting& setting : SdkSettings::kAll) {
            Store(setting.valueName, test.value, test.type);
            EXPECT_EQ(SdkSettings::Read(setting), setting.defaultValue);
        }
    }
}

TEST_F(SdkSettingsTest, LongestAllowedValueIsKept) {
    const std::string longest(SdkSettings::kMaxChars, 'c');
    Store("BasicCredential", longest);
    EXPECT_EQ(SdkSettings::GetBasicCredential(), longest);
}

}  // namespace
}  // namespace tyxo
