// The owning registry key and its typed value reads, on a scratch key of this test.
#include "core/RegistryKey.h"

#include <gtest/gtest.h>

#include <string>

namespace tyxo {
namespace {

// Runs RegistryKey against a real key under HKEY_CURRENT_USER whose path carries the process id,
// so test processes running side by side do not share it. The fixture creates the key and writes
// values through the Win32 API on its own handle; the tests then open the same path, or a missing
// child of it, through RegistryKey. They check the returned status, the value read and what a
// failed read leaves in the caller's variable.
class RegistryKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        mPath = "Software\\TyxoRegistryKeyTest-" + std::to_string(::GetCurrentProcessId());
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, mPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                    nullptr),
                  ERROR_SUCCESS);
        mScratch.reset(key);
    }
    void TearDown() override {
        // The handle goes first: a key deleted while a handle is open stays marked for deletion
        // until the last handle closes.
        mScratch.reset();
        ::RegDeleteKeyA(HKEY_CURRENT_USER, mPath.c_str());
    }
    // The size + 1 stores the terminating zero as part of the data, so "123" takes 4 bytes.
    void SetString(const char* name, const std::string& value, DWORD type = REG_SZ) {
        ::RegSetValueExA(mScratch.get(), name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>(value.size() + 1));
    }
    void SetDword(const char* name, DWORD value) {
        ::RegSetValueExA(mScratch.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    }

    std::string mPath;
    UniqueKey mScratch;
};

TEST_F(RegistryKeyTest, OpensWithItsAccessAndClosesAgain) {
    RegistryKey key;
    EXPECT_FALSE(key.IsOpen());
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, mPath, KEY_READ), ERROR_SUCCESS);
    EXPECT_TRUE(key.IsOpen());
    EXPECT_EQ(key.Access(), static_cast<REGSAM>(KEY_READ));
    key.Close();
    EXPECT_FALSE(key.IsOpen());
    EXPECT_EQ(key.Access(), 0u);
}

TEST_F(RegistryKeyTest, MissingKeyLeavesItClosed) {
    RegistryKey key;
    EXPECT_EQ(key.Open(HKEY_CURRENT_USER, mPath + "\\missing", KEY_READ), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(key.IsOpen());
    // A failed read must leave the caller's text alone, not clear it.
    std::string value = "kept";
    EXPECT_NE(key.QueryStringValue("x", value), ERROR_SUCCESS);
    EXPECT_EQ(value, "kept");
}

TEST_F(RegistryKeyTest, StringValues) {
    SetString("plain", "Tyxo3 driver");
    SetString("expand", "%SystemRoot%\\x", REG_EXPAND_SZ);
    // With its terminating zero this is kTextChars + 1 bytes, one over the limit; "fits" below
    // comes to exactly kTextChars bytes and must still be read.
    SetString("long", std::string(RegistryKey::kTextChars, 'a'));
    SetString("fits", std::string(RegistryKey::kTextChars - 1, 'b'));
    SetDword("number", 7);
    RegistryKey key;
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, mPath), ERROR_SUCCESS);

    std::string value;
    EXPECT_EQ(key.QueryStringValue("plain", value), ERROR_SUCCESS);
    EXPECT_EQ(value, "Tyxo3 driver");
    EXPECT_EQ(key.QueryStringValue("expand", value), ERROR_SUCCESS);
    EXPECT_EQ(value, "%SystemRoot%\\x") << "read as stored, not expanded";
    EXPECT_EQ(key.QueryStringValue("fits", value), ERROR_SUCCESS);
    EXPECT_EQ(value.size(), RegistryKey::kTextChars - 1);

    value = "kept";
    EXPECT_NE(key.QueryStringValue("long", value), ERROR_SUCCESS) << "longer than the buffer";
    EXPECT_NE(key.QueryStringValue("number", value), ERROR_SUCCESS) << "not a string";
    EXPECT_NE(key.QueryStringValue("absent", value), ERROR_SUCCESS);
    EXPECT_EQ(value, "kept");
}

TEST_F(RegistryKeyTest, DwordValues) {
    SetDword("SerialNumber", 123456);
    // Stored with its zero this is 4 bytes, the size of a DWORD, so only a check of the value's
    // type can refuse it.
    SetString("text", "123");
    RegistryKey key;
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, mPath), ERROR_SUCCESS);
    DWORD value = 0;
    EXPECT_EQ(key.QueryDWORDValue("SerialNumber", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 123456u);
    value = 9;
    EXPECT_NE(key.QueryDWORDValue("text", value), ERROR_SUCCESS);
    EXPECT_NE(key.QueryDWORDValue("absent", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 9u);
}

}  // namespace
}  // namespace tyxo
