// Helpers: the carried raster library and its files written into the data folder and
// removed again.
// ctest: RESOURCE_LOCK datafolder
#include "printer/Helpers.h"

#include <gtest/gtest.h>

#include <string>

#include "TestConfig.h"
#include "core/FileIO.h"
#include "core/ResourceFiles.h"
#include "printer/HelpersWiring.h"
#include "printer/Raster.h"
#include "tests/support/DataFolder.h"

namespace tyxo {
namespace {

using test::DataFolderPath;
using test::Exists;
using test::ReadRawFile;
using test::WriteRawFile;

// The expected library is the one in the test's binary folder, while the expected text files come
// from the source tree, so the written files are compared with their origins and not with a second
// reading of the resources.
const std::string kBuiltLibrary = std::string(TYXO_TEST_BIN_DIR) + "\\Tyxo3Raster.dll";
const std::string kRasterSources = std::string(TYXO_TEST_SOURCE_DIR) + "\\resources\\raster\\";

std::string CarriedCopyOf(const std::string& name) {
    return ReadRawFile(name == "Tyxo3Raster.dll" ? kBuiltLibrary : kRasterSources + name);
}

class HelpersResourcesTest : public test::DataFolderTest {
protected:
    std::string path(const std::string& name) const { return DataFolderPath() + "\\" + name; }
    // Tests that want to see the library stay loaded wire this raster in; the others leave the
    // helpers to use their own.
    Raster raster;
    Helpers helpers;
};

TEST(HelpersResourceTable, NineFilesWithTheirResourceIds) {
    const std::pair<const char*, int> expected[] = {
        {"Tyxo3Raster.dll", 106},         {"Tyxo3ProcessParams.txt", 107}, {"Tyxo3Luts.txt", 109},
        {"Tyxo3LutsKd.txt", 108},         {"Tyxo3Luts2.txt", 111},         {"Tyxo3ProcessParamsN.txt", 114},
        {"Tyxo3LutsN.txt", 113},          {"Tyxo3ProcessParamsQ.txt", 115}, {"Tyxo3LutsQ.txt", 112},
    };
    // This has to stop the test on a mismatch, because the loop runs over the real table and would
    // otherwise read past the end of the expected one.
    ASSERT_EQ(kResourceFiles.size(), std::size(expected));
    for (size_t i = 0; i < kResourceFiles.size(); ++i) {
        EXPECT_EQ(kResourceFiles[i].fileName, expected[i].first);
        EXPECT_EQ(kResourceFiles[i].resourceId, expected[i].second);
    }
}

TEST_F(HelpersResourcesTest, WritesEveryFileAndLoadsTheLibrary) {
    const HelpersWiring wiring(helpers, {.raster = &raster});
    helpers.LoadTyxo3Resources(false);
    for (const ResourceFileEntry& entry : kResourceFiles) {
        SCOPED_TRACE(entry.fileName);
        const std::string carried = CarriedCopyOf(entry.fileName);
        // Reading a file that is not there gives this text, so without the check a missing
        // original and a missing copy would compare as equal.
        ASSERT_NE(carried, "<missing>");
        EXPECT_EQ(ReadRawFile(path(entry.fileName)), carried);
    }
    EXPECT_TRUE(raster.IsLibraryLoaded());
}

TEST_F(HelpersResourcesTest, ExistingFilesStayUnlessOverwriting) {
    const HelpersWiring wiring(helpers, {.raster = &raster});
    helpers.LoadTyxo3Resources(false);
    // The marker text differs from the carried files, so it shows whether a later call wrote the
    // file again. One file of each kind, tables and parameters, is marked.
    WriteRawFile(path("Tyxo3Luts.txt"), "kept\r\n");
    WriteRawFile(path("Tyxo3ProcessParamsQ.txt"), "kept\r\n");
    helpers.LoadTyxo3Resources(false);
    EXPECT_EQ(ReadRawFile(path("Tyxo3Luts.txt")), "kept\r\n");
    EXPECT_EQ(ReadRawFile(path("Tyxo3ProcessParamsQ.txt")), "kept\r\n");
    EXPECT_TRUE(raster.IsLibraryLoaded());
    helpers.LoadTyxo3Resources(true);
    EXPECT_EQ(ReadRawFile(path("Tyxo3Luts.txt")), CarriedCopyOf("Tyxo3Luts.txt"));
    EXPECT_EQ(ReadRawFile(path("Tyxo3ProcessParamsQ.txt")), CarriedCopyOf("Tyxo3ProcessParamsQ.txt"));
}

// Mended: the never-replace rule holds for the text files only; a library file that is not
// the carried one is replaced before anything is loaded.
TEST_F(HelpersResourcesTest, ATamperedLibraryInTheDataFolderIsReplacedWithoutOverwrite) {
    const HelpersWiring wiring(helpers, {.raster = &raster});
    // Nothing has created the folder yet in this test, and the altered library must be in place
    // before the first load.
    FileIO().GetFilePath(true);
    std::string tampered = CarriedCopyOf("Tyxo3Raster.dll");
    // One flipped bit in the middle leaves the size as it was, so only a comparison of the content
    // can notice the change.
    tampered[tampered.size() / 2] ^= 0x01;
    WriteRawFile(path("Tyxo3Raster.dll"), tampered);
    helpers.LoadTyxo3Resources(false);
    EXPECT_EQ(ReadRawFile(path("Tyxo3Raster.dll")), CarriedCopyOf("Tyxo3Raster.dll"));
    EXPECT_TRUE(raster.IsLibraryLoaded());
}

TEST_F(HelpersResourcesTest, WithoutARasterTheFilesAreWrittenAndNoLibraryStaysLoaded) {
    helpers.LoadTyxo3Resources(true);
    for (const ResourceFileEntry& entry : kResourceFiles) EXPECT_TRUE(Exists(path(entry.fileName))) << entry.fileName;
    // Asking by full path limits the answer to a library loaded from the data folder; null means
    // that none is loaded from there.
    EXPECT_EQ(::GetModuleHandleA(path("Tyxo3Raster.dll").c_str()), nullptr);
}

TEST_F(HelpersResourcesTest, RemovalDeletesEveryFileAndPassesOverOneThatCannotGo) {
    helpers.LoadTyxo3Resources(false);  // its own Raster: nothing stays loaded
    // Share mode 0 keeps others from opening or deleting the file while the handle is open, so the
    // removal must fail on this one and still go on to the rest.
    HANDLE held = ::CreateFileA(path("Tyxo3LutsN.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    helpers.RemoveTyxo3Resources();
    for (const ResourceFileEntry& entry : kResourceFiles)
        EXPECT_EQ(Exists(path(entry.fileName)), entry.fileName == "Tyxo3LutsN.txt") << entry.fileName;
    ::CloseHandle(held);
    // With the handle closed the last file can go, and the eight that are already gone must not
    // disturb the second call.
    helpers.RemoveTyxo3Resources();
    EXPECT_FALSE(Exists(path("Tyxo3LutsN.txt")));
}

}  // namespace
}  // namespace tyxo
