// The size-limited log file: entry layout, rotation to ".bak" and the real path.
#include "core/LogStream.h"

#include <gtest/gtest.h>
#include <shellapi.h>
#include <shlobj.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace tyxo {
namespace {

// Writes entries through LogStream to a file in a temporary folder and reads the file back to
// compare bytes. The options decide which prefix an entry gets and whether it reaches the file at
// all. Before a write, a file already beyond its limit in KiB is moved to a ".bak" name beside it,
// and the entry then starts a new file. The tests use the same path one after another, so each
// relies on TearDown having removed the whole tree.
std::string readFile(const std::string& path) {
    // Binary mode keeps "\r\n" as two bytes, which the layout pattern depends on. A missing file
    // reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

class LogStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        char base[MAX_PATH] = "";
        ::GetTempPathA(MAX_PATH, base);
        // The process id keeps test programs that run at the same time out of each other's
        // folders.
        mRoot = std::string(base) + "tyxo-logstream-" + std::to_string(::GetCurrentProcessId());
        // Dots in the folder names: the file must still land in this very folder.
        mFolder = mRoot + "\\Orvane.Logs\\v1.2";
        ASSERT_EQ(::SHCreateDirectoryExA(nullptr, mFolder.c_str(), nullptr), ERROR_SUCCESS);
        mPath = mFolder + "\\Tyxo-10_0_0_7.log";
    }
    void TearDown() override {
        // The shell expects a list of paths, each ended by a zero and the list by one more, hence
        // the two zeros added below.
        std::vector<char> from(mRoot.begin(), mRoot.end());
        from.push_back('\0');
        from.push_back('\0');
        SHFILEOPSTRUCTA op{};
        op.wFunc = FO_DELETE;
        op.pFrom = from.data();
        // Without this flag the shell could show a dialog and hold up an unattended run.
        op.fFlags = FOF_NO_UI;
        ::SHFileOperationA(&op);
    }

    std::string mRoot;
    std::string mFolder;
    std::string mPath;
};

TEST_F(LogStreamTest, EntryCarriesNameDateAndTimeOfTheOptions) {
    LogStream log(mPath, "Tyxo", LogStream::ToFile | LogStream::Time | LogStream::Date | LogStream::NamePrefix, 64);
    // The result counts the formatted message alone: its 50 characters include "\r\n" but not the
    // name, date and time put before it.
    EXPECT_EQ(log.log("%s", "Open Failed (65003) - SDK: Device not available.\r\n"), 50);
    const std::string content = readFile(mPath);
    // The prefix shows the name "Tyxo" as "Tyx", and two spaces follow the dash.
    const std::regex entry(R"(Tyx \d\d/\d\d/\d\d \d\d:\d\d:\d\d -  Open Failed \(65003\) - SDK: Device not available\.\r\n)");
    EXPECT_TRUE(std::regex_match(content, entry)) << content;

    LogStream plain(mPath, "Tyxo", LogStream::ToFile, 64);
    plain.log("%d %s\n", 7, "plain");
    // A second stream on the same path adds to the file instead of emptying it, and without prefix
    // options it writes the bare message.
    EXPECT_EQ(readFile(mPath), content + "7 plain\n");
}

TEST_F(LogStreamTest, TheRealPathIsKeptAndOnlyTheMutexNameIsEncoded) {
    LogStream log(mPath, "Tyxo", LogStream::ToFile, 64);
    EXPECT_EQ(log.path(), mPath);
    // Backslashes turn into dots because Windows does not allow them inside a mutex name; the
    // colon may stay.
    EXPECT_EQ(LogStream::mutexNameFor("C:\\Orvane.Logs\\Tyxo-dev.log"), "<<<log[C:.Orvane.Logs.Tyxo-dev.log]>>>");
    log.log("%s", "entry\n");
    EXPECT_EQ(readFile(mPath), "entry\n");
}

TEST_F(LogStreamTest, AtZeroKiBEachWriteRotatesThePreviousEntryToBak) {
    const std::string backup = mFolder + "\\Tyxo-10_0_0_7.bak";
    // With a limit of 0 any content is too much. The first write finds nothing to move, the second
    // moves "first", and the third replaces that backup with "second", so only one older
    // generation survives.
    LogStream log(mPath, "Tyxo", LogStream::ToFile, 0);
    EXPECT_EQ(log.backupPath(), backup);
    log.log("%s", "first\n");
    EXPECT_FALSE(fileExists(backup));
    log.log("%s", "second\n");
    log.log("%s", "third\n");
    EXPECT_EQ(readFile(mPath), "third\n");
    EXPECT_EQ(readFile(backup), "second\n");
}

TEST_F(LogStreamTest, RotatesOnlyOnceTheFileIsBeyondItsLimit) {
    const std::string backup = mFolder + "\\Tyxo-10_0_0_7.bak";
    LogStream log(mPath, "Tyxo", LogStream::ToFile, 1);
    const std::string line(100, 'x');
    for (int i = 0; i < 10; ++i) log.log("%s\n", line.c_str());  // 1010 bytes: not beyond 1024
    log.log("%s\n", line.c_str());                               // written at 1010
    EXPECT_FALSE(fileExists(backup));
    // The size is checked before a write and not after it, so one entry may carry the file past
    // its limit: 1010 + 101 = 1111 bytes.
    EXPECT_EQ(readFile(mPath).size(), 1111u);
    log.log("%s", "next\n");  // the file is beyond 1024 bytes now
    EXPECT_EQ(readFile(backup).size(), 1111u);
    EXPECT_EQ(readFile(mPath), "next\n");
}

// A backup name that cannot be taken (here a folder holds it) keeps every entry in the log.
TEST_F(LogStreamTest, ALogThatCannotBecomeItsBackupIsAppendedTo) {
    const std::string backup = mFolder + "\\Tyxo-10_0_0_7.bak";
    ASSERT_TRUE(::CreateDirectoryA(backup.c_str(), nullptr));
    // The file inside keeps the folder from being removed as an empty one, and the check at the
    // end shows that it was left alone. The temporary stream closes at the end of this statement.
    std::ofstream(backup + "\\keep.txt") << "x";
    LogStream log(mPath, "Tyxo", LogStream::ToFile, 0);
    log.log("%s", "first\n");
    log.log("%s", "second\n");
    log.log("%s", "third\n");
    EXPECT_EQ(readFile(mPath), "first\nsecond\nthird\n");
    EXPECT_EQ(readFile(backup + "\\keep.txt"), "x");
}

TEST_F(LogStreamTest, NothingWithoutAPathOrWithoutTheFileFlag) {
    LogStream none("", "Tyxo", LogStream::ToFile, 64);
    // Without a path the result is 0, unlike a file that cannot be opened, where the message
    // length is still returned.
    EXPECT_EQ(none.log("%s", "lost\n"), 0);
    LogStream echoOnly(mPath, "Tyxo", LogStream::Echo, 64);
    echoOnly.log("%s", "trace only\n");
    EXPECT_FALSE(fileExists(mPath));
}

TEST_F(LogStreamTest, AFolderThatDoesNotExistIsNoFailureOfTheCaller) {
    LogStream log(mFolder + "\\missing\\Tyxo-x.log", "Tyxo", LogStream::ToFile, 64);
    // The 8 is the length of "nowhere\n": the result tells what was formatted, not what reached
    // the disk. The missing folder is not created either.
    EXPECT_EQ(log.log("%s", "nowhere\n"), 8);
    EXPECT_FALSE(fileExists(mFolder + "\\missing\\Tyxo-x.log"));
}

}  // namespace
}  // namespace tyxo
