// The small Helpers operations: version comparison, reply splitting, image fields,
// firmware files, the word-size test and the message-pumping wait.
#include "core/Helpers.h"

#include "core/Error.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tyxo {
namespace {

// The expected value is the sign of current compared with other: -1 for older, 0 for equal, 1 for
// newer.
struct VersionCase {
    const char* current;
    const char* other;
    int32_t expected;
};

class CompareFwVersionsTable : public ::testing::TestWithParam<VersionCase> {};

TEST_P(CompareFwVersionsTable, ComparesMajorMinorBuild) {
    const VersionCase& c = GetParam();
    EXPECT_EQ(Helpers::CompareFwVersions(c.current, c.other), c.expected) << c.current << " vs " << c.other;
}

// A part counts only when a "." follows it, otherwise it is 0. So "01.99" has the minor version 0
// and is older than "01.98.00", and "9" has no major version and equals the empty text. Parts are
// compared as numbers, which makes "1" and "01" equal, and text that is no number counts as 0. The
// first part that differs decides, whatever follows.
INSTANTIATE_TEST_SUITE_P(
    Versions, CompareFwVersionsTable,
    ::testing::Values(VersionCase{"01.98.00", "01.99.00", -1}, VersionCase{"01.99.00", "01.99.00", 0},
                      VersionCase{"1.99.00", "01.99.00", 0},
                      // The build is read only when a third "." follows it.
                      VersionCase{"01.99.05", "01.99.00", 0}, VersionCase{"01.99.05.", "01.99.00.", 1},
                      VersionCase{"02.00.00", "01.99.99", 1}, VersionCase{"01.98.99", "01.99.00", -1},
                      VersionCase{"", "01.99.00", -1}, VersionCase{"garbage", "01.99.00", -1},
                      VersionCase{"x.y.z", "00.00.00", 0}, VersionCase{"01.99", "01.98.00", -1},
                      VersionCase{"9", "", 0}));

// A run of delimiters separates only once, so the two spaces in "0 1  2" give no empty token.
// Input without any token gives the count 0 and not one empty token.
TEST(HelpersSplitString, TokensAreRunsOfNonDelimiters) {
    std::string tokens[4];
    uint32_t count = 99;
    Helpers::SplitString("0 1  2", " ", tokens, 4, count);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(tokens[0], "0");
    EXPECT_EQ(tokens[1], "1");
    EXPECT_EQ(tokens[2], "2");

    Helpers::SplitString("", " ", tokens, 4, count);
    EXPECT_EQ(count, 0u);
    Helpers::SplitString("    ", " ", tokens, 4, count);
    EXPECT_EQ(count, 0u);
}

TEST(HelpersSplitString, KeepsAtMostTheCapacity) {
    std::string tokens[2];
    uint32_t count = 0;
    // Each character of " ," is a delimiter by itself. The text holds four tokens, but the array
    // has room for two, so splitting stops after "b" and the count says how many were stored.
    Helpers::SplitString(" a,b c ,d", " ,", tokens, 2, count);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(tokens[0], "a");
    EXPECT_EQ(tokens[1], "b");
}

TEST(HelpersReadUInt32, ReadsBitmapFieldsAtAnyOffset) {
    // A BMP header: width at 18, height at 22, little-endian.
    uint8_t header[54] = {'B', 'M'};
    header[18] = 0x00;
    header[19] = 0x04;  // 1024
    header[22] = 0x80;
    header[23] = 0x02;  // 640
    Helpers helpers;
    EXPECT_EQ(helpers.readUInt32(header, 18), 1024u);
    EXPECT_EQ(helpers.readUInt32(header, 22), 640u);
    uint8_t aligned[8] = {0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0};
    EXPECT_EQ(helpers.readUInt32(aligned, 0), 0x12345678u);
}

TEST(HelpersReadFirmwareFile, ReadsTheWholeFile) {
    char folder[MAX_PATH];
    ASSERT_NE(::GetTempPathA(MAX_PATH, folder), 0u);
    std::string path = std::string(folder) + "tyxo_firmware_test.bin";
    std::vector<uint8_t> image(5000);
    // Multiplying by 7 runs through all 256 byte values before it repeats; byte 37, for example,
    // is 259 - 256 = 3. Line ends and the 0x1A that text mode would alter are therefore among
    // them, so the file must be read in binary.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(image.data(), 1, image.size(), file);
    std::fclose(file);

    std::vector<uint8_t> buffer;
    uint32_t size = 0;
    Error error;
    // Failure is reported through the error argument and not thrown, so the test has to look at
    // it.
    Helpers::ReadFirmwareFile(path, buffer, size, "UpgradeFirmware", error);
    ::DeleteFileA(path.c_str());
    EXPECT_FALSE(error.isSet()) << error.getId() << " " << error.getDescription();
    EXPECT_EQ(size, image.size());
    EXPECT_EQ(buffer, image);
}

TEST(HelpersReadFirmwareFile, AMissingFileSays65535WithTheSystemText) {
    std::vector<uint8_t> buffer;
    // A start value other than 0 shows that the size is reset when the file cannot be opened.
    uint32_t size = 7;
    Error error;
    Helpers::ReadFirmwareFile("C:\\no such folder\\no such firmware.bin", buffer, size, "UpgradeFirmware", error);
    EXPECT_EQ(error.getId(), 65535) << "expected 65535 \"Unexpected error.\"";
    EXPECT_EQ(error.getType(), Retry);
    EXPECT_EQ(error.component, "UpgradeFirmware");
    const std::string prefix = "Error opening firmware file: ";
    ASSERT_GT(error.getDescription().size(), prefix.size());
    // Only the start is compared, since the rest is the system's own text and may differ between
    // systems.
    EXPECT_EQ(error.getDescription().substr(0, prefix.size()), prefix);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(buffer.empty());
}

TEST(HelpersIs64BitOS, TrueOnA64BitSystem) {
    // The tests run as a 64-bit process, which only a 64-bit system runs.
    EXPECT_TRUE(Helpers::Is64BitOS());
}

TEST(HelpersWait, DeliversTheThreadsMessagesWhileWaiting) {
    // A posted thread message is taken out of the queue by the wait's message loop.
    MSG message;
    ::PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);  // make sure the queue exists
    ASSERT_TRUE(::PostThreadMessageA(::GetCurrentThreadId(), WM_USER + 7, 0, 0));
    Helpers::Wait(0);
    EXPECT_FALSE(::PeekMessageA(&message, nullptr, WM_USER + 7, WM_USER + 7, PM_NOREMOVE));
    Helpers::Wait(30);
}

}  // namespace
}  // namespace tyxo
