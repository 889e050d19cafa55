// The secret settings are masked in every outgoing text, configured or default.
// ctest: RESOURCE_LOCK sdksettings
#include "core/SecretFilter.h"

#include <gtest/gtest.h>

#include "core/SdkSettings.h"
#include "core/UniqueHandle.h"

namespace tyxo {
namespace {

// Under Wine the prefix's HKEY_LOCAL_MACHINE is writable by the tests; on Windows
// storing a setting needs an administrator.
class SecretFilterTest : public ::testing::Test {
protected:
    // Clearing beforehand keeps values left by an aborted run from hiding the defaults; clearing
    // afterwards gives the next reader of these settings the defaults again.
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }

    // KEY_WOW64_64KEY picks the 64-bit registry view whatever the bitness of the test. On failure
    // the result is empty: clear() then does nothing, while store() reports a failure.
    static UniqueKey open() {
        HKEY key = nullptr;
        if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, SdkSettings::kKeyPath, 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS) {
            return UniqueKey();
        }
        return UniqueKey(key);
    }
    static void clear() {
        UniqueKey key = open();
        if (!key) return;
        for (const auto& setting : SdkSettings::kAll) ::RegDeleteValueA(key.get(), setting.valueName);
    }
    static void store(const char* name, const std::string& value) {
        UniqueKey key = open();
        ASSERT_TRUE(key);
        ASSERT_EQ(::RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                   static_cast<DWORD>(value.size() + 1)),
                  ERROR_SUCCESS);
    }
};

TEST_F(SecretFilterTest, DefaultsAreMasked) {
    // The mask is eight asterisks whatever the length of the secret: six characters for "wintal",
    // eight for the credential.
    EXPECT_EQ(SecretFilter::scrub("community wintal, Authorization: Basic bXk7aXE=\r\n"),
              "community ********, Authorization: Basic ********\r\n");
    // Adjacent occurrences are masked one by one, giving 2 x 8 = 16 asterisks.
    EXPECT_EQ(SecretFilter::scrub("wintalwintal"), "****************");
}

TEST_F(SecretFilterTest, ConfiguredValuesAreMaskedAndTheDefaultsStill) {
    store("SNMPCommunity", "site-42");
    store("BasicCredential", "YWUkaM59x0YpbvG0");
    // "wintal" is no longer the community in force here, yet it is still masked along with the
    // stored values.
    EXPECT_EQ(SecretFilter::scrub("GET community=site-42 Basic YWUkaM59x0YpbvG0 old wintal"),
              "GET community=******** Basic ******** old ********");
}

TEST_F(SecretFilterTest, TextsWithoutSecretsPassUnchanged) {
    EXPECT_EQ(SecretFilter::scrub(""), "");
    EXPECT_EQ(SecretFilter::scrub("Open Failed (65001) - SDK: Device not open.\r\n"),
              "Open Failed (65001) - SDK: Device not open.\r\n");
}

}  // namespace
}  // namespace tyxo
