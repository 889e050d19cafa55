// The small Helpers operations: version comparison, reply splitting, image fields,
// firmware files, the word-size test and the message-pumping wait.
#include "printer/Helpers.h"

#include "core/Error.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace tyxo {
namespace {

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
    uint32_t value = 0;
    ASSERT_TRUE(helpers.readUInt32(header, sizeof header, 18, value));
    EXPECT_EQ(value, 1024u);
    ASSERT_TRUE(helpers.readUInt32(header, sizeof header, 22, value));
    EXPECT_EQ(value, 640u);
    uint8_t aligned[8] = {0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0x01};
    ASSERT_TRUE(helpers.readUInt32(aligned, sizeof aligned, 0, value));
    EXPECT_EQ(value, 0x12345678u);
    ASSERT_TRUE(helpers.readUInt32(aligned, sizeof aligned, 4, value)) << "the last four bytes";
    EXPECT_EQ(value, 0x01000000u);
}

// The offset comes from a client's image: the four bytes must lie inside the buffer.
TEST(HelpersReadUInt32, FailsWhenTheFourBytesAreNotInside) {
    const uint8_t buffer[24] = {};
    Helpers helpers;
    struct Case {
        size_t size;
        int32_t offset;
    } cases[] = {{24, 21}, {24, 22}, {24, 24}, {24, -1}, {24, INT32_MAX}, {3, 0}, {0, 0}, {22, 19}};
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + ", offset " + std::to_string(c.offset));
        uint32_t value = 0xA5A5A5A5u;
        EXPECT_FALSE(helpers.readUInt32(buffer, c.size, c.offset, value));
        EXPECT_EQ(value, 0xA5A5A5A5u) << "nothing is read";
    }
    uint32_t value = 0;
    EXPECT_FALSE(helpers.readUInt32(nullptr, 24, 0, value));
}

// A file of the temporary folder, made by its wide name.
std::wstring MakeTempFile(const std::wstring& name, const std::vector<uint8_t>& bytes) {
    wchar_t folder[MAX_PATH];
    EXPECT_NE(::GetTempPathW(MAX_PATH, folder), 0u);
    const std::wstring path = std::wstring(folder) + name;
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    if (file != INVALID_HANDLE_VALUE) {
        EXPECT_TRUE(::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        ::CloseHandle(file);
    }
    return path;
}

// The whole file, and the file named: U+0080 narrowed and read in code page 1252 is the
// euro sign, which names the file beside it.
TEST(HelpersReadFirmwareFile, ReadsTheWholeFileItIsNamed) {
    std::vector<uint8_t> image(5000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    const std::wstring path = MakeTempFile(L"tyxo_firmware_test_\u0080.bin", image);
    const std::wstring neighbour = MakeTempFile(L"tyxo_firmware_test_\u20AC.bin", {1, 2, 3});

    std::vector<uint8_t> buffer;
    uint32_t size = 0;
    Error error;
    Helpers::ReadFirmwareFile(path, buffer, size, "UpgradeFirmware", error);
    ::DeleteFileW(path.c_str());
    ::DeleteFileW(neighbour.c_str());
    EXPECT_FALSE(error.isSet()) << error.getId() << " " << error.getDescription();
    EXPECT_EQ(size, image.size());
    EXPECT_EQ(buffer, image);
}

TEST(HelpersReadFirmwareFile, AMissingFileSays65535WithTheSystemText) {
    std::vector<uint8_t> buffer;
    uint32_t size = 7;
    Error error;
    Helpers::ReadFirmwareFile(L"C:\\no such folder\\no such firmware.bin", buffer, size, "UpgradeFirmware", error);
    EXPECT_EQ(error.getId(), 65535) << "expected 65535 \"Unexpected error.\"";
    EXPECT_EQ(error.getType(), Retry);
    EXPECT_EQ(error.component, "UpgradeFirmware");
    const std::string prefix = "Error opening firmware file: ";
    ASSERT_GT(error.getDescription().size(), prefix.size());
    EXPECT_EQ(error.getDescription().substr(0, prefix.size()), prefix);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(buffer.empty());
}

// A file far above any firmware image is refused before anything is read or allocated.
TEST(HelpersReadFirmwareFile, AFileAbove64MiBIsRefused) {
    wchar_t folder[MAX_PATH];
    ASSERT_NE(::GetTempPathW(MAX_PATH, folder), 0u);
    const std::wstring path = std::wstring(folder) + L"tyxo_firmware_too_large.bin";
    for (LONGLONG bytes : {64LL * 1024 * 1024 + 1, 3LL * 1024 * 1024 * 1024}) {
        SCOPED_TRACE(std::to_string(bytes) + " bytes");
        {
            HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(file, INVALID_HANDLE_VALUE);
            LARGE_INTEGER end;
            end.QuadPart = bytes;  // a sparse file: its size without its bytes
            EXPECT_TRUE(::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file));
            ::CloseHandle(file);
        }
        std::vector<uint8_t> buffer;
        uint32_t size = 7;
        Error error;
        Helpers::ReadFirmwareFile(path, buffer, size, "UpgradeFirmware", error);
        EXPECT_EQ(error.getId(), 65535) << "expected 65535 \"Unexpected error.\"";
        EXPECT_EQ(error.getType(), Retry);
        EXPECT_EQ(error.component, "UpgradeFirmware");
        const std::string prefix = "Error reading firmware file: ";
        EXPECT_EQ(error.getDescription().substr(0, prefix.size()), prefix);
        EXPECT_EQ(error.getDescription().back(), '.');
        EXPECT_EQ(size, 0u);
        EXPECT_TRUE(buffer.empty());
    }
    ::DeleteFileW(path.c_str());
}

TEST(HelpersIs64BitOS, TrueOnA64BitSystem) {
    // The tests run as a 64-bit process, which only a 64-bit system runs.
    EXPECT_TRUE(Helpers::Is64BitOS());
}

// A window of the waiting thread that notes when its message was dispatched.
std::atomic<ULONGLONG> gDispatchedAt{0};
constexpr UINT kProbeMessage = WM_USER + 7;

std::atomic<WPARAM> gCharacter{0};

LRESULT CALLBACK ProbeWindowProc(HWND window, UINT message, WPARAM first, LPARAM second) {
    if (message == kProbeMessage) gDispatchedAt.store(::GetTickCount64());
    if (message == WM_CHAR) gCharacter.store(first);
    return ::DefWindowProcA(window, message, first, second);
}

HWND ProbeWindow() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = ProbeWindowProc;
    windowClass.hInstance = ::GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "TyxoWaitProbe";
    ::RegisterClassA(&windowClass);
    return ::CreateWindowExA(0, "TyxoWaitProbe", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             windowClass.hInstance, nullptr);
}

TEST(HelpersWait, WaitsAboutAsLongAsAskedWhileTheThreadsMessagesAreDispatched) {
    HWND window = ProbeWindow();
    ASSERT_NE(window, nullptr);
    // A message posted while the wait is under way is dispatched at once, not after it.
    constexpr uint32_t kWaitMs = 1000;  // long beside any scheduling delay of the poster
    constexpr uint32_t kPostAfterMs = 50;
    gDispatchedAt.store(0);
    std::thread poster([window] {
        ::Sleep(kPostAfterMs);
        ::PostMessageA(window, kProbeMessage, 0, 0);
    });
    const ULONGLONG start = ::GetTickCount64();
    Helpers::Wait(kWaitMs);
    const ULONGLONG end = ::GetTickCount64();
    poster.join();
    // The tick count moves in steps of up to about 16 ms; the upper bound only says the
    // wait ends, without a speed goal.
    EXPECT_GE(end - start, kWaitMs - 20u);
    EXPECT_LT(end - start, kWaitMs + 2000u);
    const ULONGLONG dispatched = gDispatchedAt.load();
    ASSERT_NE(dispatched, 0u) << "the posted message was not dispatched during the wait";
    EXPECT_LT(dispatched, end) << "dispatched only after the wait";

    // A wait of 0 still takes the messages that are waiting.
    gDispatchedAt.store(0);
    ASSERT_TRUE(::PostMessageA(window, kProbeMessage, 0, 0));
    Helpers::Wait(0);
    EXPECT_NE(gDispatchedAt.load(), 0u);
    ::DestroyWindow(window);
}

// The first WM_QUIT waiting in the thread's queue, after every other message is dispatched.
bool TakeQuit(int& exitCode) {
    MSG message;
    while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            exitCode = static_cast<int>(message.wParam);
            return true;
        }
        ::DispatchMessageA(&message);
    }
    return false;
}

TEST(HelpersWait, KeysPressedDuringTheWaitBecomeCharacters) {
    HWND window = ProbeWindow();
    ASSERT_NE(window, nullptr);
    gCharacter.store(0);
    // The A key with its scan code, as a keyboard would post it.
    ASSERT_TRUE(::PostMessageA(window, WM_KEYDOWN, 'A', (0x1E << 16) | 1));
    Helpers::Wait(50);
    EXPECT_EQ(gCharacter.load(), WPARAM('a')) << "the key made no character";
    ::DestroyWindow(window);
}

TEST(HelpersWait, AQuitItTakesIsPostedAgainWithItsExitCode) {
    HWND window = ProbeWindow();
    ASSERT_NE(window, nullptr);
    int exitCode = -1;
    ASSERT_FALSE(TakeQuit(exitCode));

    // One wait: the quit is back in the queue as it returns.
    ::PostQuitMessage(7);
    Helpers::Wait(20);
    ASSERT_TRUE(TakeQuit(exitCode)) << "the wait lost the WM_QUIT";
    EXPECT_EQ(exitCode, 7);

    // Several waits of one method: after the quit they take no messages yet wait their time,
    // and the keeper posts the quit again when it ends.
    constexpr uint32_t kWaitMs = 300;
    {
        Helpers::KeptQuit kept;
        ::PostQuitMessage(3);
        Helpers::Wait(20, kept);
        EXPECT_TRUE(kept.taken());
        gDispatchedAt.store(0);
        ASSERT_TRUE(::PostMessageA(window, kProbeMessage, 0, 0));
        const ULONGLONG start = ::GetTickCount64();
        Helpers::Wait(kWaitMs, kept);
        EXPECT_GE(::GetTickCount64() - start, kWaitMs - 20u);
        EXPECT_EQ(gDispatchedAt.load(), 0u) << "a message was taken after the quit";
        ASSERT_FALSE(TakeQuit(exitCode)) << "the quit is kept until the keeper ends";
        EXPECT_NE(gDispatchedAt.load(), 0u) << "the message stays for the thread's own loop";
    }
    exitCode = -1;
    ASSERT_TRUE(TakeQuit(exitCode));
    EXPECT_EQ(exitCode, 3);
    ::DestroyWindow(window);
}

}  // namespace
}  // namespace tyxo
