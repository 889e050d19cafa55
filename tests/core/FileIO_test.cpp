// The data folder, its one-time move from the older folder, the line rules, whole-file
// writes that never lose the old file, and the file-name check.
// ctest: RESOURCE_LOCK datafolder
#include "core/FileIO.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/DataFolder.h"

namespace tyxo {
namespace {

using test::ChildProcess;
using test::DataFolderPath;
using test::Exists;
using test::ListFolder;
using test::NamedEvent;
using test::OlderFolderPath;
using test::ReadRawFile;
using test::WriteRawFile;

class FileIOTest : public test::DataFolderTest {
protected:
    // Asking for the path with true also creates the folder and runs the move from the older one.
    // Tests call this before they put files in the data folder, and call it again to see what a
    // later start does.
    std::string Prepared() { return FileIO().GetFilePath(true); }
    // This only joins the path; the folder must already exist when a test writes there.
    std::string DataFile(const std::string& name) { return DataFolderPath() + "\\" + name; }
};

// ---- the data folder ----

TEST_F(FileIOTest, FirstLookupCreatesBothLevels) {
    // The fixture has to start without the vendor folder, or the creation checks below would prove
    // nothing.
    ASSERT_FALSE(Exists(test::VendorFolderPath()));
    EXPECT_EQ(FileIO().GetFilePath(false), DataFolderPath()) << "without prepare nothing is created";
    EXPECT_FALSE(Exists(test::VendorFolderPath()));
    EXPECT_EQ(Prepared(), DataFolderPath());
    EXPECT_TRUE(Exists(DataFolderPath()));
    EXPECT_NE(DataFolderPath().back(), '\\') << "no trailing backslash";
}

TEST_F(FileIOTest, OlderFolderWithOnlyTheConfigurationIsMovedAndRemoved) {
    ASSERT_TRUE(::CreateDirectoryA(OlderFolderPath().c_str(), nullptr));
    WriteRawFile(OlderFolderPath() + "\\TyxoConfiguration.txt", "TCPPort: 6101\r\n");

    EXPECT_EQ(Prepared(), DataFolderPath());
    EXPECT_EQ(ReadRawFile(DataFile("TyxoConfiguration.txt")), "TCPPort: 6101\r\n");
    EXPECT_FALSE(Exists(OlderFolderPath()));

    // The second call finds no older folder any more and must leave the moved file as it is.
    EXPECT_EQ(Prepared(), DataFolderPath());
    EXPECT_EQ(ListFolder(DataFolderPath()), std::vector<std::string>{"TyxoConfiguration.txt"});
    EXPECT_EQ(ReadRawFile(DataFile("TyxoConfiguration.txt")), "TCPPort: 6101\r\n");
}

// The configuration is moved out, but notes.txt keeps the older folder from being empty, so it
// stays. The second Prepared() then finds that folder without a configuration in it. Had the first
// call copied the file instead, 6101 would come back over the 7000 written in between.
TEST_F(FileIOTest, OlderFolderWithOtherFilesStaysAndLaterChangesSurvive) {
    ASSERT_TRUE(::CreateDirectoryA(OlderFolderPath().c_str(), nullptr));
    WriteRawFile(OlderFolderPath() + "\\TyxoConfiguration.txt", "TCPPort: 6101\r\n");
    WriteRawFile(OlderFolderPath() + "\\notes.txt", "keep me");

    Prepared();
    EXPECT_EQ(ReadRawFile(DataFile("TyxoConfiguration.txt")), "TCPPort: 6101\r\n");
    EXPECT_EQ(ListFolder(OlderFolderPath()), std::vector<std::string>{"notes.txt"});

    WriteRawFile(DataFile("TyxoConfiguration.txt"), "TCPPort: 7000\r\n");
    Prepared();
    EXPECT_EQ(ReadRawFile(DataFile("TyxoConfiguration.txt")), "TCPPort: 7000\r\n") << "not copied again";
    EXPECT_EQ(ReadRawFile(OlderFolderPath() + "\\notes.txt"), "keep me");
}

// An older configuration wins over the current one: 6101 replaces 7000. What triggers the move is
// a configuration in the older folder, not the lack of one in the data folder.
TEST_F(FileIOTest, MovedConfigurationReplacesOneAlreadyInTheDataFolder) {
    Prepared();
    WriteRawFile(DataFile("TyxoConfiguration.txt"), "TCPPort: 7000\r\n");
    ASSERT_TRUE(::CreateDirectoryA(OlderFolderPath().c_str(), nullptr));
    WriteRawFile(OlderFolderPath() + "\\TyxoConfiguration.txt", "TCPPort: 6101\r\n");
    Prepared();
    EXPECT_EQ(ReadRawFile(DataFile("TyxoConfiguration.txt")), "TCPPort: 6101\r\n");
    EXPECT_FALSE(Exists(OlderFolderPath()));
}

// ---- the line rules ----

TEST_F(FileIOTest, LineRules) {
    struct Case {
        const char* what;
        std::string content;
        std::vector<std::string> entries;
    };
    // An entry is a word followed by a number, kept in single precision and printed with two
    // decimals. Reading stops at the first pair that doesn't fit: after "A: 1" the word "Comment"
    // is taken as a key, "text" is no number, and B is never reached. 16777217 is 2^24 + 1, which
    // a float can't hold, so it becomes 16777216. The Ctrl-Z literal is split in two because the B
    // after it would otherwise be read as a further hex digit.
    const Case cases[] = {
        {"whole number", "TCPPort: 9100\r\n", {"TCPPort: 9100.00"}},
        {"fraction", "BroadcastTimeout: 2.5\r\n", {"BroadcastTimeout: 2.50"}},
        {"several lines, no final line end", "A: 1\r\nB: -5\r\nC: 0.3", {"A: 1.00", "B: -5.00", "C: 0.30"}},
        {"two words end the reading", "A: 1\r\nComment text\r\nB: 2\r\n", {"A: 1.00"}},
        {"first line not fitting", "# settings\r\nTCPPort: 9100\r\n", {}},
        {"single precision", "Big: 16777217\r\n", {"Big: 16777216.00"}},
        {"blank-separated tokens on one line", "A: 1 B: 2\r\n", {"A: 1.00", "B: 2.00"}},
        {"Ctrl-Z ends a text file", "A: 1\r\n\x1A" "B: 2\r\n", {"A: 1.00"}},
        {"empty file", "", {}},
    };
    const std::string folder = Prepared();
    // Inside this loop the name test means the current row and hides the namespace test.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        WriteRawFile(DataFile("lines.txt"), test.content);
        // The vector must be new for each row, since ReadLineData adds to what it is given.
        std::vector<std::string> lines;
        FileIO().ReadLineData(folder, "lines.txt", lines);
        EXPECT_EQ(lines, test.entries);
    }
}

// The caller's entries stay in front and new ones follow, so a caller that reads twice must clear
// the vector itself. A missing file is not reported: the vector looks the same as after an empty
// file.
TEST_F(FileIOTest, LineEntriesAreAppendedAndAMissingFileChangesNothing) {
    const std::string folder = Prepared();
    std::vector<std::string> lines{"Kept: 1.00"};
    FileIO().ReadLineData(folder, "missing.txt", lines);
    EXPECT_EQ(lines, std::vector<std::string>{"Kept: 1.00"});
    WriteRawFile(DataFile("lines.txt"), "TCPPort: 9100\r\n");
    FileIO().ReadLineData(folder, "lines.txt", lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"Kept: 1.00", "TCPPort: 9100.00"}));
}

// The value runs from behind the key to the line end or the end of the text, and the key may stand
// on a later line, as "B: " does. A key that isn't there and a key with nothing behind it both
// give an empty string, so a caller can't tell them apart.
TEST(FileIO, KeyValues) {
    struct Case {
        const char* key;
        const char* line;
        const char* value;
    };
    const Case cases[] = {
        {"TCPPort: ", "TCPPort: 9100.00", "9100.00"},
        {"TCPPort: ", "CommDelay: 0.00", ""},
        {"ActionID: ", "ActionID: 41\r\nmore", "41"},
        {"B: ", "A: 1\r\nB: 2\r\n", "2"},
        {"TCPPort: ", "TCPPort: ", ""},
    };
    for (const Case& test : cases) EXPECT_EQ(FileIO().GetKeyValue(test.key, test.line), test.value) << test.line;
}

// ---- writing ----

TEST_F(FileIOTest, WriteLeavesExactlyTheTextAndNoTemporaryFile) {
    const std::string folder = Prepared();
    // The longer text goes first: if the second write reused the file without shortening it, the
    // long tail would remain.
    ASSERT_TRUE(FileIO().WriteFileData(folder, "ActionID.txt", "ActionID: 998 and a long tail"));
    // The length 13 is needed because a string built from the bare literal would end at the zero
    // byte: 11 characters for "ActionID: 1", then the zero and the x.
    ASSERT_TRUE(FileIO().WriteFileData(folder, "ActionID.txt", std::string("ActionID: 1\0x", 13)));
    EXPECT_EQ(ReadRawFile(DataFile("ActionID.txt")), std::string("ActionID: 1\0x", 13));
    // WriteTextFile adds ".txt" itself, so "device" becomes device.txt; an empty text still makes
    // a file.
    ASSERT_TRUE(FileIO().WriteTextFile(folder, "device", ""));
    EXPECT_EQ(ReadRawFile(DataFile("device.txt")), "");
    EXPECT_EQ(ListFolder(folder), (std::vector<std::string>{"ActionID.txt", "device.txt"}));
}

// The data folder may be writable by other users: a file prepared under the writer's
// temporary name is never taken over, the writer picks another name.
TEST_F(FileIOTest, AFilePreparedUnderTheTemporaryNameIsPassedOver) {
    const std::string folder = Prepared();
    // The name has to follow the writer's own pattern with this process and this thread, as the
    // write below runs on the same thread. If the pattern changes, both names here must change
    // with it, or they no longer stand in the writer's way.
    const std::string prepared = "~ActionID.txt." + std::to_string(::GetCurrentProcessId()) + "-" +
                                 std::to_string(::GetCurrentThreadId()) + ".tmp";
    WriteRawFile(DataFile(prepared), "prepared by someone else");
    const std::string preparedFolder = "~ActionID.txt." + std::to_string(::GetCurrentProcessId()) + "-" +
                                       std::to_string(::GetCurrentThreadId()) + "-1.tmp";
    // The second name is taken by a folder, so the writer has to go past both a file and a folder
    // before it finds a free name.
    ASSERT_TRUE(::CreateDirectoryA(DataFile(preparedFolder).c_str(), nullptr));
    ASSERT_TRUE(FileIO().WriteFileData(folder, "ActionID.txt", "ActionID: 5"));
    EXPECT_EQ(ReadRawFile(DataFile("ActionID.txt")), "ActionID: 5");
    EXPECT_EQ(ReadRawFile(DataFile(prepared)), "prepared by someone else");
    // The expected order is by byte value: "A" comes before "~", and the "-" of "-1.tmp" before
    // the "." of ".tmp".
    EXPECT_EQ(ListFolder(folder), (std::vector<std::string>{"ActionID.txt", preparedFolder, prepared}));
    ::RemoveDirectoryA(DataFile(preparedFolder).c_str());
}

// A write doesn't create its folder; the caller has to prepare it first.
TEST_F(FileIOTest, WriteIntoAMissingFolderFails) {
    EXPECT_FALSE(FileIO().WriteFileData(DataFolderPath() + "\\absent", "a.txt", "x"));
}

// FlakyReplace is a plain function without an object of its own, so its call count and its orders
// live in globals that outlast each test.
int gReplaceCalls = 0;
// A positive value is the number of calls still to fail, a negative one fails without end, and 0
// lets the real replace run.
int gFailuresLeft = 0;
DWORD gFailure = 0;

// Stands in for the writer's last step, where the temporary file takes the place of the old one.
// The error code is set directly before the return because the writer chooses between giving up
// and trying again by the last error.
bool FlakyReplace(const std::string& from, const std::string& to) {
    ++gReplaceCalls;
    if (gFailuresLeft != 0) {
        if (gFailuresLeft > 0) --gFailuresLeft;
        ::SetLastError(gFailure);
        return false;
    }
    return FileIO::SystemReplace(from, to);
}

class FileIOReplaceTest : public FileIOTest {
protected:
    void SetUp() override {
        FileIOTest::SetUp();
        mFolder = Prepared();
        // The starting file is written by a FileIO without the hook, so a failure planned by an
        // earlier test can't hit it.
        ASSERT_TRUE(FileIO().WriteFileData(mFolder, "SN123.txt", "ActionID: 41"));
        gReplaceCalls = 0;
    }
    // The attempt is always to go from 41 to 42, so the file's content tells whether the replace
    // took place. The globals are set before the call, as the hook reads them during it.
    bool Write(int failures, DWORD error) {
        gFailuresLeft = failures;
        gFailure = error;
        return FileIO(&FlakyReplace).WriteFileData(mFolder, "SN123.txt", "ActionID: 42");
    }
    std::string mFolder;
};

// A failed write reports false and keeps the old counter: nothing touched the old file.
TEST_F(FileIOReplaceTest, FailedReplaceKeepsTheOldFile) {
    // The hook would go on failing, so a count of one shows that the writer stopped by its own
    // choice.
    EXPECT_FALSE(Write(-1, ERROR_DISK_FULL));
    EXPECT_EQ(gReplaceCalls, 1) << "an error other than a held file is not retried";
    EXPECT_EQ(ReadRawFile(DataFile("SN123.txt")), "ActionID: 41");
    EXPECT_EQ(ListFolder(mFolder), std::vector<std::string>{"SN123.txt"}) << "the temporary file is gone";
}

// On Windows a file that a reader holds open cannot be replaced; the writer retries.
TEST_F(FileIOReplaceTest, HeldFileIsReplacedOnceTheReaderLetsGo) {
    // Three refused calls and the one that succeeds make four.
    EXPECT_TRUE(Write(3, ERROR_SHARING_VIOLATION));
    EXPECT_EQ(gReplaceCalls, 4);
    EXPECT_EQ(ReadRawFile(DataFile("SN123.txt")), "ActionID: 42");
    EXPECT_EQ(ListFolder(mFolder), std::vector<std::string>{"SN123.txt"});
}

// Access denied is retried like a sharing violation. The hook never gives in here, so only the
// writer's own limit ends the loop, and the temporary file has to go in this case too.
TEST_F(FileIOReplaceTest, RetryIsBounded) {
    EXPECT_FALSE(Write(-1, ERROR_ACCESS_DENIED));
    EXPECT_EQ(gReplaceCalls, FileIO::kReplaceTries);
    EXPECT_EQ(ReadRawFile(DataFile("SN123.txt")), "ActionID: 41");
    EXPECT_EQ(ListFolder(mFolder), std::vector<std::string>{"SN123.txt"});
}

// Under Wine the replace succeeds at once; on Windows it is retried until the reader,
// which lets go after its hold time, has closed the file.
TEST_F(FileIOTest, ReplaceWhileAnotherProcessHoldsTheFileForReading) {
    const std::string folder = Prepared();
    ASSERT_TRUE(FileIO().WriteFileData(folder, "SN123.txt", "ActionID: 41"));
    NamedEvent ready;
    NamedEvent release;
    ChildProcess reader;
    ASSERT_TRUE(reader.Start({"holdfile", DataFile("SN123.txt"), ready.name(), release.name(), "300"}))
        << ChildProcess::HelperPath();
    // The write may start only once the reader has the file open; without this wait it could be
    // over before the hold begins.
    ASSERT_TRUE(reader.WaitForEvent(ready)) << "reader exit code " << reader.ExitCode();
    // This call keeps the thread busy while it retries, so release can't be set in the meantime.
    // The reader must let go by itself, or the retries would run out.
    EXPECT_TRUE(FileIO().WriteFileData(folder, "SN123.txt", "ActionID: 42"));
    EXPECT_EQ(ReadRawFile(DataFile("SN123.txt")), "ActionID: 42");
    release.set();
    ASSERT_TRUE(reader.WaitForExit());
    EXPECT_EQ(reader.ExitCode(), 0u);
}

// ---- reading, copying, deleting ----

TEST_F(FileIOTest, TextFileReads) {
    const std::string folder = Prepared();
    // The marker text is how a caller tells a missing file from an empty one, which gives an empty
    // string.
    EXPECT_EQ(FileIO().ReadTextFile(folder, "absent"), "[INVALID]");
    WriteRawFile(DataFile("empty.txt"), "");
    EXPECT_EQ(FileIO().ReadTextFile(folder, "empty"), "");
    // A longer file is no error: the result is cut to its first 129 characters.
    WriteRawFile(DataFile("long.txt"), std::string(300, 'z'));
    EXPECT_EQ(FileIO().ReadTextFile(folder, "long"), std::string(129, 'z'));
}

TEST_F(FileIOTest, CopyDeleteAndRemove) {
    const std::string folder = Prepared();
    const std::string target = folder + "\\copy";
    ASSERT_TRUE(::CreateDirectoryA(target.c_str(), nullptr));
    // Reading in text mode would stop at 0x1A and change the line end. The length 5 keeps the
    // string from ending at its leading zero byte.
    const std::string binary("\x00\x1A\r\n\xFF", 5);
    WriteRawFile(DataFile("data.bin"), binary);
    EXPECT_TRUE(FileIO().CopyFileData(folder, "data.bin", target));
    EXPECT_EQ(ReadRawFile(target + "\\data.bin"), binary) << "copied without line-end translation";
    EXPECT_FALSE(FileIO().CopyFileData(folder, "absent.bin", target));

    EXPECT_FALSE(FileIO().RemoveFileDirectory(target)) << "only an empty folder can go";
    // The name can be given in two parts or as a whole. The next call names the same file, which
    // is gone by then, so it returns false.
    EXPECT_TRUE(FileIO().DeleteFileData(target, "data", "bin"));
    EXPECT_FALSE(FileIO().DeleteFileData(target, "data.bin"));
    EXPECT_TRUE(FileIO().RemoveFileDirectory(target));
    EXPECT_FALSE(FileIO().PathExists(target));
    EXPECT_TRUE(FileIO().PathExists(DataFile("data.bin")));
}

// ---- the file-name check ----

TEST(FileIO, NamesRefusedByTheCheck) {
    // Besides separators and wildcards, two dots in a row are refused anywhere, even in
    // "a..b.txt". A final dot or blank is refused because Windows drops it, so the name would mean
    // another file. Device names count in either case and with an extension, since Windows may
    // open the device for "con.txt" as well; \xB9 is a superscript one, which Windows takes as the
    // digit in COM1.
    const std::string refused[] = {
        "",          "a\\b.txt", "a/b.txt",  "C:x.txt",  "x.txt:stream", "..",        "..\\x.txt", "a..b.txt",
        "a<b.txt",   "a>b.txt",  "a\"b.txt", "a|b.txt",  "a?b.txt",      "a*b.txt",   "a\tb.txt",  "a\x01.txt",
        "a\x1F",     "a\x7F",    "name.",    "name ",    ".",            "CON",       "con.txt",   "PRN.txt",
        "AUX",       "NUL.log",  "COM1",     "com9.txt", "LPT1",         "lpt9.a.b",  "CON .txt",  "COM\xB9.txt",
        "CONIN$",    "COM0.txt",
    };
    for (const std::string& name : refused) EXPECT_FALSE(FileIO::IsSafeFileName(name)) << name;
}

TEST(FileIO, NamesAcceptedByTheCheck) {
    // These are near misses: COM10, CONSOLE and LPT only begin like device names, and single dots,
    // "%", "#" and braces are allowed. Where char is signed, \xE9 is negative, so a test for
    // control characters must compare unsigned values to let it pass.
    const std::string accepted[] = {
        ".txt",  // a printer with an empty serial number
        "TyxoConfiguration.txt",
        "SN123.txt",
        "usb#vid_0f0f&pid_1234#sn123#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}.txt",
        "10.1.2.3_9100.txt",
        "fe80_1%4_9100.txt",
        "COM10.txt",
        "CONSOLE.txt",
        "LPT.txt",
        "Caf\xE9.txt",
    };
    for (const std::string& name : accepted) EXPECT_TRUE(FileIO::IsSafeFileName(name)) << name;
}

TEST_F(FileIOTest, EveryOperationRefusesAnUnsafeName) {
    const std::string folder = Prepared();
    const std::string outside = test::VendorFolderPath() + "\\escape.txt";
    // A real file lies where "..\\escape.txt" leads from the data folder, so a read, copy or
    // delete that skipped the name check would succeed and be noticed.
    WriteRawFile(outside, "outside");
    FileIO files;
    EXPECT_FALSE(files.WriteFileData(folder, "..\\escape.txt", "x"));
    EXPECT_FALSE(files.WriteTextFile(folder, "..\\escape", "x"));
    EXPECT_EQ(files.ReadTextFile(folder, "..\\escape"), "[INVALID]");
    std::vector<std::string> lines;
    files.ReadLineData(folder, "..\\escape.txt", lines);
    EXPECT_TRUE(lines.empty());
    // Going up and down again is refused for the dots in the name, wherever the path would end.
    EXPECT_FALSE(files.CopyFileData(test::VendorFolderPath(), "..\\Orvane Technologies\\escape.txt", folder));
    EXPECT_FALSE(files.DeleteFileData(folder, "..\\escape.txt"));
    EXPECT_FALSE(files.DeleteFileData(folder, "..\\escape", "txt"));
    EXPECT_FALSE(files.WriteFileData(folder, "CON.txt", "x"));
    EXPECT_EQ(ReadRawFile(outside), "outside");
    // Nothing may be left behind, not even a temporary file, so the check has to come before the
    // first write.
    EXPECT_TRUE(ListFolder(folder).empty());
}

}  // namespace
}  // namespace tyxo
