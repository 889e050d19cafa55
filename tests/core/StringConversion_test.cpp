// Byte-wise narrowing and widening of texts.
#include "core/StringConversion.h"

#include <gtest/gtest.h>

namespace tyxo {
namespace {

// Checks that narrowing keeps the low eight bits of each character and widening zero-extends each
// byte, with the length kept both ways. Byte strings therefore survive a round trip, but
// characters above 0xFF do not.
TEST(NarrowString, KeepsTheLowByteOfEachCharacter) {
    const std::wstring wide = {0x0141, 0x0041, 0x00E9, 0x20AC, 0x0000, 0xFFFF};
    const std::string narrow = NarrowString(wide);
    ASSERT_EQ(narrow.size(), wide.size()) << "same length, embedded zero included";
    // 0x0141 and 0x0041 both become 0x41. The explicit length 6 keeps the zero from ending the
    // expected text.
    EXPECT_EQ(narrow, std::string("\x41\x41\xE9\xAC\x00\xFF", 6));
}

// A printer text with an accented letter reaches the client as that letter.
TEST(WidenString, ExtendsEachByteWithZeros) {
    EXPECT_EQ(WidenString("\xE9"), std::wstring(1, L'\x00E9'));
    EXPECT_EQ(WidenString("Caf\xE9"), L"Caf\u00E9");
    EXPECT_EQ(WidenString(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
}

TEST(WidenString, EveryByteBecomesTheCharacterOfItsValueAndNarrowsBack) {
    std::string all;
    for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
    const std::wstring wide = WidenString(all);
    ASSERT_EQ(wide.size(), 256u);
    // Sign extension would show from byte 128 on, as 0xFF80 instead of 0x0080.
    for (int byte = 0; byte < 256; ++byte) EXPECT_EQ(static_cast<int>(wide[byte]), byte);
    EXPECT_EQ(NarrowString(wide), all);
}

TEST(StringConversion, EmptyTexts) {
    EXPECT_TRUE(NarrowString(L"").empty());
    EXPECT_TRUE(WidenString("").empty());
}

}  // namespace
}  // namespace tyxo
