// Raster: write-out and checked loading of the raster library, its tables, and card images
// rasterized into panel buffers, checked pixel by pixel on synthetic cards.
// ctest: RESOURCE_LOCK datafolder
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "TestConfig.h"
#include "core/ConfigurationVariables.h"
#include "core/FileIO.h"
#include "printer/Helpers.h"
#include "printer/HelpersWiring.h"
#include "core/JobVariables.h"
#include "core/PanelFormat.h"
#include "printer/JobRegistry.h"
#include "printer/Raster.h"
#include "tests/support/DataFolder.h"
#include "tests/support/TestBitmap.h"

namespace tyxo {
namespace {

using test::Rgb;

// The tables below write the card's edges as plain numbers, such as 1023 for the last column, 639
// for the last row and 1024 for one past the last column, so their expectations hold for a 1024 x
// 640 card only.
constexpr uint32_t W = panel::kCardWidth;
constexpr uint32_t H = panel::kCardHeight;

// A file that can't be opened gives an empty vector instead of an error. Comparing two missing
// files would therefore succeed, so a caller that needs real content has to assert that it isn't
// empty.
std::vector<unsigned char> ReadAll(const std::string& path) {
    // Binary mode keeps CR LF pairs as two bytes; text mode would fold them, and the byte
    // comparisons with the sources would no longer be exact.
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream closes when the function returns, so the bytes are on disk and the file is free
// before the caller loads it or opens it with restricted sharing.
void WriteAll(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A folder of the test's own under the temporary folder, removed with its files.
class TempFolder {
public:
    // The process id keeps test programs that run at the same time apart, and the counter keeps
    // folders within one process apart, so two live TempFolder objects don't share a path.
    TempFolder() {
        char base[MAX_PATH];
        ::GetTempPathA(MAX_PATH, base);
        static std::atomic<int> counter{0};
        // GetTempPathA returns a path that already ends in a backslash, so none is added before
        // the folder's name.
        mPath = std::string(base) + "tyxo-raster-" + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(counter++);
        ::CreateDirectoryA(mPath.c_str(), nullptr);
    }
    // Cleans one level deep. RemoveDirectoryA removes empty folders only, so a subfolder must be
    // empty by now. A library file must also be unloaded first, because Windows doesn't delete a
    // DLL that is still mapped into a process.
    ~TempFolder() {
        WIN32_FIND_DATAA found;
        HANDLE search = ::FindFirstFileA((mPath + "\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                std::string name = found.cFileName;
                // In a do-while loop, continue jumps to the condition, so FindNextFileA still runs
                // and the search moves on past the two dot entries.
                if (name == "." || name == "..") continue;
                std::string path = mPath + "\\" + name;
                // DeleteFileA fails on a folder. This branch is needed by the test that puts a
                // folder in the library's place.
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    ::RemoveDirectoryA(path.c_str());
                else
                    ::DeleteFileA(path.c_str());
            } while (::FindNextFileA(search, &found));
            ::FindClose(search);
        }
        ::RemoveDirectoryA(mPath.c_str());
    }
    const std::string& path() const { return mPath; }
    // Builds the path without creating anything, so tests can also use it to name a file that
    // isn't there yet.
    std::string file(const std::string& name) const { return mPath + "\\" + name; }

private:
    std::string mPath;
};

// The bytes that a written-out resource 106 must equal. The tests compare with this file on disk
// instead of asking Raster, so the expectation doesn't depend on the code under test.
const std::string kBuiltLibrary = std::string(TYXO_TEST_BIN_DIR) + "\\Tyxo3Raster.dll";
const std::string kRasterSources = std::string(TYXO_TEST_SOURCE_DIR) + "\\resources\\raster\\";

// The COFF header's time stamp of a PE image, in a file or in a loaded module.
uint32_t ImageTimeStamp(const unsigned char* image) {
    // Offset 0x3C of the DOS header holds the position of the PE signature.
    const uint32_t peOffset = *reinterpret_cast<const uint32_t*>(image + 0x3C);
    // The stamp lies 8 bytes past the signature's start: 4 for the signature, 2 for the machine
    // and 2 for the section count. Headers keep their offsets when an image is mapped, so the same
    // arithmetic serves file bytes and a module's base address.
    return *reinterpret_cast<const uint32_t*>(image + peOffset + 8);
}

// Finds the module through the address of one of its functions, which tells which mapped image
// this Raster really calls. The reference count is left unchanged, so asking doesn't keep the
// library loaded and spoil the tests that expect it to be freed.
HMODULE LoadedRasterModule(const Raster& raster) {
    HMODULE module = nullptr;
    // A Raster without a library has no function address to look up, so the answer is null.
    if (raster.EntryPoints().KLDFreeMemory == nullptr) return nullptr;
    ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(raster.EntryPoints().KLDFreeMemory), &module);
    return module;
}

bool AllEntryPoints(const RasterEntryPoints& e) {
    return e.KLDSetLUTSFilePaths && e.KLDResetAllUserScalesBiases && e.KLDSetUserScaleBias &&
           e.KLDWriteProcessParams && e.KLDReadProcessParams && e.KLDImageGrayScale && e.KLDHalfToneMono &&
           e.KLDConvert1BPPTo1Byte && e.KLDRasterize1 && e.KLDRasterize2 && e.KLDRasterizeKd && e.KLDRasterizeKr &&
           e.KLDRasterizeO && e.KLDFreeMemory;
}

// ---------------------------------------------------------------- write-out and loading

class RasterWriteOutTest : public ::testing::Test {
protected:
    // Must stay declared before the path below: members are initialized in declaration order, and
    // the path's initializer calls into this folder.
    TempFolder folder;
    std::string dll = folder.file("Tyxo3Raster.dll");
};

TEST_F(RasterWriteOutTest, TextFileIsWrittenOnceAndReplacedOnlyWithOverwrite) {
    Raster raster;
    const std::string path = folder.file("Tyxo3Luts.txt");
    ASSERT_TRUE(raster.ExtractFileResource(109, path, false));
    const std::vector<unsigned char> carried = ReadAll(kRasterSources + "Tyxo3Luts.txt");
    ASSERT_FALSE(carried.empty());
    EXPECT_EQ(ReadAll(path), carried);

    // Content that differs from the carried file in both length and bytes, so a kept file and a
    // replaced one can't be confused.
    const std::vector<unsigned char> edited = {'1', '\r', '\n'};
    WriteAll(path, edited);
    EXPECT_TRUE(raster.ExtractFileResource(109, path, false));
    EXPECT_EQ(ReadAll(path), edited) << "an existing file is kept without overwrite";
    EXPECT_TRUE(raster.ExtractFileResource(109, path, true));
    EXPECT_EQ(ReadAll(path), carried) << "overwrite replaces it";
}

TEST_F(RasterWriteOutTest, EveryTextResourceIsTheFileOfItsName) {
    // Pairs each resource id with its file name. A swapped pair would still write a file, so the
    // loop compares contents with the source of the same name and doesn't stop at the return
    // value.
    const struct {
        uint16_t id;
        const char* name;
    } table[] = {{107, "Tyxo3ProcessParams.txt"}, {108, "Tyxo3LutsKd.txt"},         {109, "Tyxo3Luts.txt"},
                 {111, "Tyxo3Luts2.txt"},         {112, "Tyxo3LutsQ.txt"},          {113, "Tyxo3LutsN.txt"},
                 {114, "Tyxo3ProcessParamsN.txt"}, {115, "Tyxo3ProcessParamsQ.txt"}};
    Raster raster;
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(raster.ExtractFileResource(row.id, folder.file(row.name), false));
        EXPECT_EQ(ReadAll(folder.file(row.name)), ReadAll(kRasterSources + row.name));
    }
    EXPECT_FALSE(raster.ExtractFileResource(110, folder.file("none.txt"), false)) << "no resource 110";
    EXPECT_FALSE(raster.ExtractFileResource(106, folder.file("dll.txt"), false)) << "106 is not a text file";
}

TEST_F(RasterWriteOutTest, LibraryIsWrittenAndLoadedAndASecondWriteOutKeepsIt) {
    Raster raster;
    ASSERT_TRUE(raster.ExtractDllResource(106, dll, false));
    EXPECT_TRUE(raster.IsLibraryLoaded());
    EXPECT_TRUE(AllEntryPoints(raster.EntryPoints()));
    EXPECT_EQ(ReadAll(dll), ReadAll(kBuiltLibrary));

    Raster second;
    EXPECT_TRUE(second.ExtractDllResource(106, dll, false));
    EXPECT_TRUE(second.IsLibraryLoaded());
    // Equal module handles show that the second Raster joined the image already in the process and
    // didn't map another copy.
    EXPECT_EQ(LoadedRasterModule(second), LoadedRasterModule(raster));
}

// Mended: a library file already in the data folder is loaded only when its bytes equal the
// carried copy; this one differs in its time stamp only, so it would load and run.
TEST_F(RasterWriteOutTest, TamperedLibraryIsReplacedNotLoaded) {
    std::vector<unsigned char> tampered = ReadAll(kBuiltLibrary);
    // Stops the test if the built library couldn't be read; the header reads below would otherwise
    // run past an empty buffer.
    ASSERT_GT(tampered.size(), 0x200u);
    // XOR with a nonzero constant changes the stamp whatever its value was, so the two images can
    // be told apart later by this field alone.
    const uint32_t original = ImageTimeStamp(tampered.data());
    const uint32_t peOffset = *reinterpret_cast<const uint32_t*>(tampered.data() + 0x3C);
    *reinterpret_cast<uint32_t*>(tampered.data() + peOffset + 8) = original ^ 0x5A5A5A5Au;
    WriteAll(dll, tampered);

    Raster raster;
    ASSERT_TRUE(raster.ExtractDllResource(106, dll, false));
    EXPECT_EQ(ReadAll(dll), ReadAll(kBuiltLibrary)) << "the file is the carried library again";
    // The file's bytes say nothing about which image was mapped, so the stamp is read a second
    // time from the module in memory.
    HMODULE module = LoadedRasterModule(raster);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(ImageTimeStamp(reinterpret_cast<const unsigned char*>(module)), original)
        << "the loaded image is the carried one, not the tampered file";
}

TEST_F(RasterWriteOutTest, TamperedLibraryThatCannotBeReplacedIsNotLoaded) {
    std::vector<unsigned char> tampered = ReadAll(kBuiltLibrary);
    // XOR with 0xFF changes the byte whatever it holds. The file keeps its length, so a comparison
    // of sizes alone would not notice the difference.
    tampered[tampered.size() - 1] ^= 0xFF;
    WriteAll(dll, tampered);
    // Another holder of the file denies writing to it.
    HANDLE held = ::CreateFileA(dll.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // Without the handle the write would succeed and the test would prove nothing. Read sharing
    // still lets the file be opened and compared; writing and deleting are refused while the
    // handle is open.
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    Raster raster;
    EXPECT_FALSE(raster.ExtractDllResource(106, dll, false));
    EXPECT_FALSE(raster.IsLibraryLoaded());
    // Asks Windows by full path, independent of what the Raster reports about itself.
    EXPECT_EQ(::GetModuleHandleA(dll.c_str()), nullptr);
    ::CloseHandle(held);
    // The refused write-out must leave the file as it was, neither emptied nor half replaced.
    EXPECT_EQ(ReadAll(dll), tampered);

    // Without the library every operation that would call it fails without calling it.
    JobImageDataStruct y, m, c, k, o;
    int32_t start = -1, end = -1;
    // A complete 24-bit image of the card's size, so that its dimensions and length give no ground
    // for refusal and the missing library is what is left to explain the failure.
    const std::vector<unsigned char> card = test::MakeBmp24(W, H, [](uint32_t, uint32_t) { return test::kWhite; });
    const auto length = static_cast<uint32_t>(card.size());
    EXPECT_FALSE(raster.LoadLuts(folder.path(), "Tyxo3Luts.txt", "Tyxo3LutsKd.txt"));
    EXPECT_FALSE(raster.LoadProcessParams(folder.path(), "Tyxo3ProcessParams.txt"));
    EXPECT_FALSE(raster.ResetAllUserScalesBiases());
    EXPECT_FALSE(raster.SetUserScaleBias(0, 0, 10));
    EXPECT_FALSE(raster.RasterizeColorData(0, card.data(), length, y, m, c, nullptr, "YMCKO"));
    EXPECT_FALSE(raster.RasterizeMonoData(2, "YMCKO", 0, 0, 0, 0, W, H, card.data(), length, k, start, end));
    // A null image is a valid request for a full overlay elsewhere in these tests, so the failure
    // here comes from the library and not from the argument.
    EXPECT_FALSE(raster.RasterizeOverlayData("YMCKO", 0, nullptr, 0, o));
}

TEST_F(RasterWriteOutTest, LibraryThatCanBeNeitherWrittenNorMatchedIsNotLoaded) {
    ASSERT_TRUE(::CreateDirectoryA(dll.c_str(), nullptr));  // a folder where the file should be
    Raster raster;
    // Both overwrite settings are tried: with it the write itself must fail, and without it the
    // thing already at the path must not be accepted as the library.
    EXPECT_FALSE(raster.ExtractDllResource(106, dll, true));
    EXPECT_FALSE(raster.ExtractDllResource(106, dll, false));
    EXPECT_FALSE(raster.IsLibraryLoaded());
}

// Mended: a new Raster leaves the shared library alone, each fills its own entry points,
// and the library goes with its last user.
TEST_F(RasterWriteOutTest, LibraryIsSharedByEveryRasterAndFreedWithTheLast) {
    // Held by pointer so that the test can end each Raster's life at a chosen moment and look at
    // the module in between.
    auto first = std::make_unique<Raster>();
    ASSERT_TRUE(first->ExtractDllResource(106, dll, false));
    auto second = std::make_unique<Raster>();
    EXPECT_TRUE(first->IsLibraryLoaded()) << "constructing another Raster keeps the first one's library";
    // The library is in the process by now, yet this Raster reports none: the loaded state belongs
    // to each object, which has to ask for the library itself.
    EXPECT_FALSE(second->IsLibraryLoaded());
    ASSERT_TRUE(second->ExtractDllResource(106, dll, false));
    EXPECT_TRUE(AllEntryPoints(second->EntryPoints()));
    first.reset();
    EXPECT_NE(::GetModuleHandleA(dll.c_str()), nullptr) << "still in use by the second";
    // A real call through the second Raster's entry points shows that they still lead into mapped
    // code after the first Raster has gone.
    EXPECT_TRUE(second->ResetAllUserScalesBiases());
    second.reset();
    EXPECT_EQ(::GetModuleHandleA(dll.c_str()), nullptr) << "freed with its last user";
}

// Six threads race for one path at which no file exists yet, so first write-out, comparison and
// loading can all overlap. None may see a half-written file or incomplete entry points.
TEST_F(RasterWriteOutTest, RastersOnSeveralThreadsAllGetTheLibrary) {
    constexpr int kThreads = 6;
    std::atomic<int> loaded{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            Raster raster;
            // The workers only count successes, and the main thread judges the total after
            // joining. Each Raster ends with its lambda, which is why the module must be gone once
            // the threads are.
            if (raster.ExtractDllResource(106, dll, false) && AllEntryPoints(raster.EntryPoints())) ++loaded;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(loaded.load(), kThreads);
    EXPECT_EQ(::GetModuleHandleA(dll.c_str()), nullptr);
}

// ---------------------------------------------------------------- tables

TEST(RasterTables, ParameterFilesFollowTheRibbonAndThePrintOptimizationMode) {
    // For a model that isn't listed the mode makes no difference. For a listed one, mode 0 picks
    // the Q files, mode 1 the N files and mode 2 the plain ones. HALF_YMCKOKO and THIRD_YMCKOK
    // take Tyxo3Luts2.txt with the plain parameters instead, listed or not, while HALF alone
    // follows the mode. The dye black table is the same in all rows.
    const struct {
        const char* ribbon;
        bool listedModel;
        int32_t mode;
        RasterFileChoice expected;
    } table[] = {
        {"YMCKO", false, 0, {"Tyxo3ProcessParams.txt", "Tyxo3Luts.txt", "Tyxo3LutsKd.txt"}},
        {"YMCKO", false, 1, {"Tyxo3ProcessParams.txt", "Tyxo3Luts.txt", "Tyxo3LutsKd.txt"}},
        {"YMCKO", true, 0, {"Tyxo3ProcessParamsQ.txt", "Tyxo3LutsQ.txt", "Tyxo3LutsKd.txt"}},
        {"YMCKO", true, 1, {"Tyxo3ProcessParamsN.txt", "Tyxo3LutsN.txt", "Tyxo3LutsKd.txt"}},
        {"YMCKO", true, 2, {"Tyxo3ProcessParams.txt", "Tyxo3Luts.txt", "Tyxo3LutsKd.txt"}},
        {"HALF_YMCKOKO", true, 1, {"Tyxo3ProcessParams.txt", "Tyxo3Luts2.txt", "Tyxo3LutsKd.txt"}},
        {"THIRD_YMCKOK", false, 0, {"Tyxo3ProcessParams.txt", "Tyxo3Luts2.txt", "Tyxo3LutsKd.txt"}},
        {"HALF", true, 0, {"Tyxo3ProcessParamsQ.txt", "Tyxo3LutsQ.txt", "Tyxo3LutsKd.txt"}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.ribbon) + (row.listedModel ? " listed" : " not listed") + " mode " +
                     std::to_string(row.mode));
        RasterFileChoice got = Raster::ChooseParameterFiles(row.ribbon, row.listedModel, row.mode);
        EXPECT_EQ(got.processParams, row.expected.processParams);
        EXPECT_EQ(got.colourLut, row.expected.colourLut);
        EXPECT_EQ(got.dyeBlackLut, row.expected.dyeBlackLut);
    }
}

TEST(RasterTables, UserScaleAndBiasCountDoubleForTheBlackPanelsAndSplitForSeventeenAndEighteen) {
    // Inputs count in thousandths: bias 40 on panel 0 becomes 0.04, and on panel 13 it doubles to
    // 0.08. Doubling goes by the panel asked for, not the panel in the resulting call: panel 7
    // turns 30 into 0.03 when asked for directly, but as part of 17 it turns 10 into 0.02. Scale
    // is added to 1.0, with the factor written as a widened float because 0.001f isn't exactly
    // 0.001 in double precision.
    const struct {
        int32_t panel;
        double scale, bias;
        std::vector<ScaleBiasCall> expected;
    } table[] = {
        {0, 0, 40, {{0, 1.0, 0.04}}},
        {13, 0, 40, {{13, 1.0, 0.08}}},
        {1, 100, -50, {{1, 1.0 + 100 * double(0.001f), -0.05}}},
        {4, 100, 0, {{4, 1.0 + 2 * 100 * double(0.001f), 0.0}}},
        {7, 0, 30, {{7, 1.0, 0.03}}},
        {3, 0, -100, {{3, 1.0, -0.2}}},
        {17, 0, 10, {{4, 1.0, 0.02}, {11, 1.0, 0.02}, {7, 1.0, 0.02}}},
        {18, 0, 10, {{12, 1.0, 0.02}, {16, 1.0, 0.02}, {15, 1.0, 0.02}}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE("panel " + std::to_string(row.panel));
        std::vector<ScaleBiasCall> got = Raster::UserScaleBiasCalls(row.panel, row.scale, row.bias);
        ASSERT_EQ(got.size(), row.expected.size());
        // The calls are compared position by position, so their order is part of the expectation:
        // 17 must give 4, then 11, then 7.
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].panel, row.expected[i].panel);
            EXPECT_DOUBLE_EQ(got[i].scale, row.expected[i].scale);
            EXPECT_DOUBLE_EQ(got[i].bias, row.expected[i].bias);
        }
    }
}

TEST(RasterTables, HalfPanelOffsetFromTheChromaPositions) {
    // The offset depends on the middle of the coloured columns, not their spread: 100..900 and
    // 400..600 both centre on 500 and give 295. The range 401..600 centres on 500.5 and gives 295
    // as well. Moving right lowers the offset: for THIRD_YMCKOK a middle of 500 gives 373, and 511
    // gives 362. A pair of -1 stands for no colour at all and gives 0.
    const struct {
        const char* ribbon;
        int32_t left, right, offset;
    } table[] = {
        {"HALF", 100, 900, 295}, {"HALF", 400, 600, 295}, {"HALF", 50, 250, 567},
        {"HALF", 401, 600, 295},  {"THIRD_YMCKOK", 400, 600, 373},
        {"HALF", -1, -1, 0},      {"THIRD_YMCKOK", 0, 1023, 362}, {"THIRD_YMCKOK", 10, 60, 723},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.ribbon) + " " + std::to_string(row.left) + ".." + std::to_string(row.right));
        EXPECT_EQ(Raster::calculateHalfPanelOffset(row.ribbon, row.left, row.right), row.offset);
    }
}

TEST(RasterTables, BlackPanelByConversionTypeRibbonAndPrintType) {
    // Conversion types 0, 1 and 7 set the flag, and 2 and 3 clear it. The KDO row shows that
    // ribbon overriding this: type 1 gives panel 3 with the flag cleared. Where one conversion
    // type appears with several ribbons, the panel differs, as with 13 for YMCKO and 5 for MONO
    // under type 0. The last row's ribbon name ends in a space, which is part of the input.
    const struct {
        const char* ribbon;
        int32_t printType, convType;
        bool kdo;
        int32_t panel;
        uint8_t useAdjPrevMethod;
    } table[] = {
        {"YMCKO", 2, 0, false, 13, 1}, {"MONO", 2, 0, false, 5, 1},  {"YMCKO", 2, 7, false, 13, 1},
        {"YMCKO", 2, 1, false, 14, 1}, {"MONO", 2, 1, false, 6, 1},  {"KRO", 2, 2, false, 12, 0},
        {"MONO", 2, 2, false, 4, 0},   {"HALF", 6, 3, false, 16, 0}, {"MONO", 6, 3, false, 8, 0},
        {"MONO", 7, 3, false, 8, 0},   {"MONO", 2, 3, false, 11, 0}, {"KDO", 5, 1, true, 3, 0},
        {"YMCKOK ", 2, 2, false, 4, 0},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.ribbon) + " type " + std::to_string(row.printType) + " conv " +
                     std::to_string(row.convType));
        // Starts at a value that is neither 0 nor 1, so a path that forgets to set the flag fails
        // the comparison.
        uint8_t flag = 9;
        EXPECT_EQ(Raster::getPanelType(row.ribbon, row.printType, row.convType, row.kdo, flag), row.panel);
        EXPECT_EQ(flag, row.useAdjPrevMethod);
    }
}

// Builds the intermediate form that the extent scan reads, one byte per pixel. It starts all
// white, so the predicate has to name just the black pixels.
std::vector<unsigned char> OneByteCard(const std::function<bool(uint32_t x, uint32_t y)>& black) {
    std::vector<unsigned char> bytes(panel::kPanelBytes, panel::kOneByteWhite);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
            if (black(x, y)) bytes[y * W + x] = panel::kOneByteBlack;
    return bytes;
}

// The end is one past the last black column, so the panel header's width covers it.
TEST(RasterTables, MonoExtentCoversEveryBlackColumn) {
    // A card without black reports the full range 0 to 1024 and not an empty one. With black in
    // column 40 of one row and column 77 of another, the result is 40 to 78: the smallest and
    // largest column over all rows, plus one at the end.
    const struct {
        const char* name;
        std::function<bool(uint32_t, uint32_t)> black;
        int32_t start, end;
    } table[] = {
        {"no black", [](uint32_t, uint32_t) { return false; }, 0, 1024},
        {"columns 100 to 900", [](uint32_t x, uint32_t y) { return y == 300 && x >= 100 && x <= 900; }, 100, 901},
        {"last column only", [](uint32_t x, uint32_t y) { return x == 1023 && y == 639; }, 1023, 1024},
        {"first column only", [](uint32_t x, uint32_t y) { return x == 0 && y == 5; }, 0, 1},
        {"two rows", [](uint32_t x, uint32_t y) { return (y == 1 && x == 40) || (y == 600 && x == 77); }, 40, 78},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        // Neither value is a possible result, so an output left unwritten shows up.
        int32_t start = -1, end = -1;
        Raster::ScanMonoExtent(OneByteCard(row.black).data(), start, end);
        EXPECT_EQ(start, row.start);
        EXPECT_EQ(end, row.end);
    }
}

// The tables and parameters come from the data folder, chosen by ribbon and mode: a
// malformed copy of exactly the chosen files makes the load fail.
class RasterParameterFilesTest : public test::DataFolderTest {};

TEST_F(RasterParameterFilesTest, TheChosenFilesAreTheOnesRead) {
    // The last column says whether the load should still succeed with that file spoiled. YMCKO on
    // a listed model in mode 1 reads Tyxo3ProcessParamsN.txt, so spoiling it fails the load, while
    // spoiling Tyxo3ProcessParams.txt goes unnoticed because that file isn't opened for this
    // choice.
    const struct {
        const char* ribbon;
        bool listedModel;
        int32_t mode;
        const char* spoiled;
        bool loads;
    } table[] = {
        {"YMCKO", true, 1, "Tyxo3ProcessParamsN.txt", false},
        {"YMCKO", true, 1, "Tyxo3LutsN.txt", false},
        {"YMCKO", true, 1, "Tyxo3ProcessParams.txt", true},
        {"YMCKO", false, 1, "Tyxo3ProcessParamsN.txt", true},
        {"YMCKO", false, 1, "Tyxo3ProcessParams.txt", false},
        {"YMCKO", true, 0, "Tyxo3LutsQ.txt", false},
        {"YMCKO", true, 0, "Tyxo3Luts.txt", true},
        {"HALF_YMCKOKO", true, 0, "Tyxo3Luts2.txt", false},
        {"HALF_YMCKOKO", true, 0, "Tyxo3LutsQ.txt", true},
        {"THIRD_YMCKOK", false, 1, "Tyxo3LutsKd.txt", false},
        {"KRO", false, 0, "Tyxo3Luts2.txt", true},
    };
    const std::string folder = FileIO().GetFilePath(true);
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.ribbon) + (row.listedModel ? " listed" : " not listed") + " mode " +
                     std::to_string(row.mode) + ", " + row.spoiled + " spoiled");
        // A new Raster for each row, so nothing loaded by an earlier row can make a later load
        // look successful.
        Raster raster;
        ASSERT_TRUE(raster.ExtractDllResource(106, folder + "\\Tyxo3Raster.dll", false));
        const std::pair<uint16_t, const char*> files[] = {
            {107, "Tyxo3ProcessParams.txt"}, {108, "Tyxo3LutsKd.txt"},         {109, "Tyxo3Luts.txt"},
            {111, "Tyxo3Luts2.txt"},         {112, "Tyxo3LutsQ.txt"},          {113, "Tyxo3LutsN.txt"},
            {114, "Tyxo3ProcessParamsN.txt"}, {115, "Tyxo3ProcessParamsQ.txt"}};
        // Overwrite has to be on: the previous row left one file spoiled, and without overwrite
        // that file would be kept and would fail this row for the wrong reason.
        for (const auto& [id, name] : files) ASSERT_TRUE(raster.ExtractFileResource(id, folder + "\\" + name, true));
        // Comes after the write-out, which would otherwise replace the spoiled content again. Just
        // one file is bad per row, so the result can be traced to it.
        test::WriteRawFile(folder + "\\" + row.spoiled, "spoiled\r\n");
        ConfigurationVariables config;
        config.ribbonInfo.description = row.ribbon;
        config.devInfo.printOptimizationMode = row.mode;
        EXPECT_EQ(raster.LoadParameterFiles(config, row.listedModel), row.loads);
    }
}

// ---------------------------------------------------------------- rasterizing

// A card image as image preparation leaves it: 1024 x 640, 24-bit with red first.
std::vector<unsigned char> ColourCard(const test::PixelFunction& pixel) {
    std::vector<unsigned char> bmp = test::MakeBmp24(W, H, pixel);
    // Swaps the channels in place behind the headers, so the result is still a bitmap that carries
    // its own size and pixel offset. A temporary Raster without a library is enough, since the
    // conversion doesn't call into one.
    Raster().convertToRGB(bmp.data(), static_cast<uint32_t>(bmp.size()), 24, W, H);
    return bmp;
}

// Panel row r is the card image's stored row r: the picture's row H - 1 - r.
uint8_t PanelAt(const JobImageDataStruct& panelBuffer, uint32_t x, uint32_t pictureY) {
    // Bitmaps store the bottom row first, and the panel keeps that order. Picture row 10 is
    // therefore panel row 640 - 1 - 10 = 629.
    return panelBuffer.data[static_cast<size_t>(H - 1 - pictureY) * W + x];
}

class RasterizeTest : public ::testing::Test {
protected:
    // Writes out and loads the library and puts the table files in place, but doesn't load the
    // tables. That is left to LoadTables because one test needs a library whose tables are
    // missing.
    void SetUp() override {
        ASSERT_TRUE(raster.ExtractDllResource(106, folder.file("Tyxo3Raster.dll"), false));
        for (uint16_t id : {107, 108, 109, 111, 112, 113, 114, 115}) {
            // Built once and kept for all later tests; at() throws on an id that has no name
            // instead of making an empty one.
            static const std::map<uint16_t, const char*> names = {
                {107, "Tyxo3ProcessParams.txt"}, {108, "Tyxo3LutsKd.txt"},         {109, "Tyxo3Luts.txt"},
                {111, "Tyxo3Luts2.txt"},         {112, "Tyxo3LutsQ.txt"},          {113, "Tyxo3LutsN.txt"},
                {114, "Tyxo3ProcessParamsN.txt"}, {115, "Tyxo3ProcessParamsQ.txt"}};
            ASSERT_TRUE(raster.ExtractFileResource(id, folder.file(names.at(id)), false));
        }
    }
    // Call it before rasterizing. The reset at the end matters because scale and bias live in the
    // library and not in this Raster, so a value set earlier could otherwise carry over into the
    // test.
    void LoadTables() {
        ASSERT_TRUE(raster.LoadLuts(folder.path(), "Tyxo3Luts.txt", "Tyxo3LutsKd.txt"));
        ASSERT_TRUE(raster.LoadProcessParams(folder.path(), "Tyxo3ProcessParams.txt"));
        ASSERT_TRUE(raster.ResetAllUserScalesBiases());
    }

    // Must stay declared before the Raster. Members are destroyed in reverse order, so the Raster
    // lets go of the library first and the folder can then delete the DLL.
    TempFolder folder;
    Raster raster;
    JobVariables job;
};

// The expected inks are the complement of the colour's light: yellow is 255 less blue, magenta 255
// less green, cyan 255 less red. Red (255, 0, 0) thus needs full yellow and full magenta and no
// cyan.
struct ColourCase {
    const char* name;
    Rgb colour;
    uint8_t yellow, magenta, cyan;
};

TEST_F(RasterizeTest, KnownColoursGiveTheirInkInTheRightPanels) {
    LoadTables();
    const ColourCase cases[] = {
        {"white", test::kWhite, 0, 0, 0},     {"black", test::kBlack, 255, 255, 255},
        {"red", test::kRed, 255, 255, 0},     {"green", test::kGreen, 255, 0, 255},
        {"blue", test::kBlue, 0, 255, 255},   {"cyan", Rgb{0, 255, 255}, 0, 0, 255},
    };
    // Six vertical bands, one per case, and the top half of the picture only: the
    // bottom half stays white, so rows that came out upside down would show.
    auto pixel = [&](uint32_t x, uint32_t y) { return y < H / 2 ? cases[x * 6 / W].colour : test::kWhite; };
    const std::vector<unsigned char> card = ColourCard(pixel);
    // References into the job record, so the rasterizer fills the record's own buffers for side 0
    // and the final look at side 1 can show whether it strayed.
    JobImageDataStruct& y = job.Panel(0, YellowKind);
    JobImageDataStruct& m = job.Panel(0, MagentaKind);
    JobImageDataStruct& c = job.Panel(0, CyanKind);
    ASSERT_TRUE(raster.RasterizeColorData(0, card.data(), static_cast<uint32_t>(card.size()), y, m, c, nullptr, "YMCKO"));
    for (JobImageDataStruct* p : {&y, &m, &c}) {
        // The stated length and the real buffer size are separate fields and both have to match,
        // or a reader that goes by the length would run past the data or stop short.
        ASSERT_EQ(p->length, panel::kPanelBytes);
        ASSERT_EQ(p->data.size(), panel::kPanelBytes);
    }
    for (uint32_t band = 0; band < 6; ++band) {
        SCOPED_TRACE(cases[band].name);
        // Samples 20 columns inside the band, away from its edges. Band 1 gives 1024 / 6 + 20 =
        // 190, and 190 * 6 / 1024 is 1 again.
        const uint32_t x = band * W / 6 + 20;
        EXPECT_EQ(PanelAt(y, x, 10), cases[band].yellow);
        EXPECT_EQ(PanelAt(m, x, 10), cases[band].magenta);
        EXPECT_EQ(PanelAt(c, x, 10), cases[band].cyan);
        // Picture row 630 lies in the white lower half. Had the rows been flipped, the band's inks
        // would turn up here.
        EXPECT_EQ(PanelAt(y, x, H - 10), 0);
        EXPECT_EQ(PanelAt(m, x, H - 10), 0);
        EXPECT_EQ(PanelAt(c, x, H - 10), 0);
    }
    EXPECT_TRUE(job.Panel(1, YellowKind).data.empty()) << "the back's buffers are not touched";
}

TEST_F(RasterizeTest, IntensityIsTheColourPanelsBiasUntilReset) {
    LoadTables();
    const std::vector<unsigned char> card = ColourCard([](uint32_t, uint32_t) { return test::kBlack; });
    JobImageDataStruct y, m, c;
    ASSERT_TRUE(raster.SetUserScaleBias(0, 0, -100));  // yellow, the lowest intensity
    ASSERT_TRUE(raster.RasterizeColorData(0, card.data(), static_cast<uint32_t>(card.size()), y, m, c, nullptr, "YMCKO"));
    // A bias of -100 is -0.1, a tenth of 255 is 25.5, and the remaining 229.5 is stored as 230.
    // Magenta stays at 255 because the adjustment belongs to panel 0 alone.
    EXPECT_EQ(y.data[0], 230);  // 255 less a tenth of full density
    EXPECT_EQ(m.data[0], 255);
    // The adjustment outlasts the call that used it. Without this reset the second run would give
    // 230 again.
    ASSERT_TRUE(raster.ResetAllUserScalesBiases());
    ASSERT_TRUE(raster.RasterizeColorData(0, card.data(), static_cast<uint32_t>(card.size()), y, m, c, nullptr, "YMCKO"));
    EXPECT_EQ(y.data[0], 255);
}

TEST_F(RasterizeTest, HalfPanelOffsetComesFromWhereTheColourLies) {
    LoadTables();
    const std::vector<unsigned char> card =
        ColourCard([](uint32_t x, uint32_t y) { return x >= 100 && x <= 900 && y == 320 ? test::kRed : test::kWhite; });
    JobImageDataStruct y, m, c;
    int32_t offset = -1;
    ASSERT_TRUE(raster.RasterizeColorData(0, card.data(), static_cast<uint32_t>(card.size()), y, m, c, &offset, "HALF"));
    // Red lies in columns 100 to 900, the same input as the first row of the offset table, so the
    // scan of the image and the formula are tied together.
    EXPECT_EQ(offset, 295);
    const std::vector<unsigned char> white = ColourCard([](uint32_t, uint32_t) { return test::kWhite; });
    // The variable still holds 295 from the first call, so the 0 shows that a white card writes
    // the offset and doesn't just leave it alone.
    ASSERT_TRUE(raster.RasterizeColorData(0, white.data(), static_cast<uint32_t>(white.size()), y, m, c, &offset, "HALF"));
    EXPECT_EQ(offset, 0) << "no colour, no positions";
}

// Mended: a colour layer that the library refuses (here: its tables were never loaded)
// is reported, not passed over as success.
TEST_F(RasterizeTest, ColourLayerTheLibraryRefusesIsAFailure) {
    // LoadTables is left out on purpose: the library and a good image are there, and the tables
    // alone are missing.
    const std::vector<unsigned char> card = ColourCard([](uint32_t, uint32_t) { return test::kRed; });
    JobImageDataStruct y, m, c;
    EXPECT_FALSE(raster.RasterizeColorData(0, card.data(), static_cast<uint32_t>(card.size()), y, m, c, nullptr, "YMCKO"));
    // The buffer must stay marked as empty, so a caller can't mistake it for a rasterized panel.
    EXPECT_EQ(y.length, 0u);
}

// Mended: every image is checked against the card size before the library sees it.
TEST_F(RasterizeTest, ImagesThatDoNotHoldACardAreRefusedBeforeTheLibraryIsCalled) {
    // With the tables loaded the library would accept a good card, so the refusals below come from
    // the images themselves.
    LoadTables();
    const std::vector<unsigned char> card = ColourCard([](uint32_t, uint32_t) { return test::kRed; });
    // One byte short of the last pixel: the headers still promise a full card, so only a
    // comparison with the given length can catch it.
    std::vector<unsigned char> truncated(card.begin(), card.end() - 1);
    std::vector<unsigned char> badOffset = card;
    // Bytes 10 to 13 of a bitmap hold the pixel offset, lowest byte first. Setting the lower three
    // gives at least 16,777,215, far beyond the 1,966,080 pixel bytes of a card.
    badOffset[10] = 0xFF, badOffset[11] = 0xFF, badOffset[12] = 0xFF;  // pixels past the end
    // A consistent bitmap in its own right, so its width is the thing that must be noticed.
    std::vector<unsigned char> narrow = test::MakeBmp24(W - 4, H, [](uint32_t, uint32_t) { return test::kRed; });
    std::vector<unsigned char> mono = test::MakeBmp1(W, H, [](uint32_t, uint32_t) { return true; });
    const struct {
        const char* name;
        const std::vector<unsigned char>* image;
        uint32_t length;
    } cases[] = {
        {"one byte short", &truncated, static_cast<uint32_t>(truncated.size())},
        {"pixel offset past the end", &badOffset, static_cast<uint32_t>(badOffset.size())},
        {"1020 pixels wide", &narrow, static_cast<uint32_t>(narrow.size())},
        {"1-bit data for a colour layer", &mono, static_cast<uint32_t>(mono.size())},
        {"length shorter than the headers", &card, 40},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // New buffers for each case, so a length set by one case can't hide in the next.
        JobImageDataStruct y, m, c;
        EXPECT_FALSE(raster.RasterizeColorData(0, row.image->data(), row.length, y, m, c, nullptr, "YMCKO"));
        EXPECT_EQ(y.length, 0u);
    }
    JobImageDataStruct y, m, c, k, o;
    int32_t start = 0, end = 0;
    EXPECT_FALSE(raster.RasterizeColorData(0, nullptr, 0, y, m, c, nullptr, "YMCKO"));
    std::vector<unsigned char> monoShort(mono.begin(), mono.end() - 1);
    EXPECT_FALSE(raster.RasterizeMonoData(2, "YMCKO", 0, 0, 0, 0, W, H, monoShort.data(),
                                          static_cast<uint32_t>(monoShort.size()), k, start, end));
    EXPECT_FALSE(raster.RasterizeMonoData(2, "YMCKO", 0, 0, 0, 0, W, H, card.data(),
                                          static_cast<uint32_t>(card.size()), k, start, end))
        << "24-bit data for a 1-bit layer";
    EXPECT_FALSE(raster.RasterizeMonoData(5, "KDO", 0, 0, 0, 0, W, H, mono.data(), static_cast<uint32_t>(mono.size()),
                                          k, start, end))
        << "1-bit data for a gray-dye layer";
    EXPECT_FALSE(raster.RasterizeOverlayData("YMCKO", 0, monoShort.data(), static_cast<uint32_t>(monoShort.size()), o));
    // The same buffer went through all three refused black layers and must still be empty after
    // the last.
    EXPECT_EQ(k.length, 0u);
    EXPECT_EQ(o.length, 0u);
}

// The bar's rows lie above the middle and the lone pixel sits in a corner, so the shape is
// symmetric in neither direction and a flipped panel shows. The pixel in column 1023 also pushes
// the extent's end from 901 to 1024, which a scan of the bar alone would miss.
bool Shape(uint32_t x, uint32_t y) { return (x >= 100 && x <= 900 && y >= 200 && y < 260) || (x == 1023 && y == 5); }

TEST_F(RasterizeTest, BlackLayerGivesFullResinWhereBlackAndItsExtent) {
    LoadTables();
    const std::vector<unsigned char> card = test::MakeBmp1(W, H, Shape);
    // The back's buffer this time, with the back's extent fields, so both sides of the job record
    // get used among these tests.
    JobImageDataStruct& k = job.Panel(1, BlackKind);
    ASSERT_TRUE(raster.RasterizeMonoData(2, "YMCKO", 0.0, 0, 0, 0, W, H, card.data(), static_cast<uint32_t>(card.size()),
                                         k, job.monoStartBack, job.monoEndBack));
    ASSERT_EQ(k.length, panel::kPanelBytes);
    // Every fifth row saves time and still meets both parts of the shape: row 5 with the lone
    // pixel and the bar from row 200 on.
    for (uint32_t y = 0; y < H; y += 5)
        for (uint32_t x = 0; x < W; ++x)
            ASSERT_EQ(PanelAt(k, x, y), Shape(x, y) ? 255 : 0) << x << "," << y;
    EXPECT_EQ(job.monoStartBack, 100);
    EXPECT_EQ(job.monoEndBack, 1024);
}

TEST_F(RasterizeTest, BlackLayerWithoutBlackSpansTheCard) {
    LoadTables();
    const std::vector<unsigned char> card = test::MakeBmp1(W, H, [](uint32_t, uint32_t) { return false; });
    JobImageDataStruct k;
    int32_t start = -1, end = -1;
    ASSERT_TRUE(raster.RasterizeMonoData(8, "MONO", 0.0, 3, 0, 0, W, H, card.data(), static_cast<uint32_t>(card.size()),
                                         k, start, end));
    // An empty layer reports the whole card width, the same rule as the "no black" row of the
    // extent table.
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 1024);
    // Counting zeros over the whole buffer covers ink and size together: a short buffer would give
    // a smaller count.
    EXPECT_EQ(std::count(k.data.begin(), k.data.end(), 0), static_cast<long>(panel::kPanelBytes));
}

TEST_F(RasterizeTest, GrayDyeOnAKdoRibbonIsDyeBlackByLevel) {
    LoadTables();
    // Four columns share each level, so the 1024 columns run through all 256 levels from 0 to 255.
    auto level = [](uint32_t x, uint32_t) { return static_cast<uint8_t>(x / 4); };
    const std::vector<unsigned char> card = test::MakeBmp8Gray(W, H, level);
    // 14 bytes of file header, 40 of info header and 256 palette entries of 4 bytes make 1078.
    // Reading from any other offset would shift the levels or take palette bytes for pixels.
    ASSERT_EQ(test::BmpView(card).pixelOffset(), 1078u) << "read from byte 1078, after the palette";
    JobImageDataStruct k;
    int32_t start = -1, end = -1;
    ASSERT_TRUE(raster.RasterizeMonoData(5, "KDO", 0.0, 0, 0, 0, W, H, card.data(), static_cast<uint32_t>(card.size()), k,
                                         start, end));
    // Ink is the inverse of the gray level: column 400 has level 100 and gets 155.
    for (uint32_t x = 0; x < W; x += 3) ASSERT_EQ(PanelAt(k, x, 100), 255 - level(x, 0)) << x;
    // The extent counts full black alone. Column 4 has level 1 and gets ink 254, yet it lies
    // outside.
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 4) << "columns 0 to 3 hold level 0";
    JobImageDataStruct other;
    const std::vector<unsigned char> mono = test::MakeBmp1(W, H, Shape);
    EXPECT_FALSE(raster.RasterizeMonoData(2, "KDO", 0.0, 0, 0, 0, W, H, mono.data(), static_cast<uint32_t>(mono.size()),
                                          other, start, end))
        << "a KDO ribbon takes gray-dye layers only";
}

TEST_F(RasterizeTest, GrayDyeOnAResinRibbonIsHalftoned) {
    LoadTables();
    // Left third black, middle third mid gray, right third white.
    auto level = [](uint32_t x, uint32_t) { return static_cast<uint8_t>(x < 341 ? 0 : (x < 682 ? 128 : 255)); };
    const std::vector<unsigned char> card = test::MakeBmp8Gray(W, H, level);
    JobImageDataStruct k;
    int32_t start = -1, end = -1;
    ASSERT_TRUE(raster.RasterizeMonoData(5, "YMCKO", 0.0, 1, 0, 0, W, H, card.data(), static_cast<uint32_t>(card.size()), k,
                                         start, end));
    // The fraction of pixels with full ink between two columns, over all rows. A halftone has no
    // partial ink, so gray can be judged by its density only and not by single pixels.
    auto share = [&](uint32_t from, uint32_t to) {
        size_t inked = 0, all = 0;
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = from; x < to; ++x, ++all) inked += PanelAt(k, x, y) == 255;
        return static_cast<double>(inked) / static_cast<double>(all);
    };
    EXPECT_DOUBLE_EQ(share(0, 341), 1.0);
    // Level 128 should ink about half of the pixels; the tolerance allows for the pattern. A few
    // columns at both edges are left out, where the black and white neighbours could affect the
    // pattern.
    EXPECT_NEAR(share(345, 678), 0.5, 0.1);
    EXPECT_DOUBLE_EQ(share(682, 1024), 0.0);
    EXPECT_EQ(start, 0);
}

TEST_F(RasterizeTest, OverlayStaticCoversTheCardAndDynamicFollowsItsImage) {
    LoadTables();
    // Both ribbons and both kinds of overlay write into one buffer. The dynamic overlay follows
    // the static one, which set all bytes to 255, so zeros outside the shape show that the buffer
    // was fully rewritten.
    for (const char* ribbon : {"YMCKO", "HALF_YMCKOKO"}) {
        SCOPED_TRACE(ribbon);
        JobImageDataStruct& o = job.Panel(0, OverlayKind);
        // A null image with length 0 asks for the static overlay, not for an error.
        ASSERT_TRUE(raster.RasterizeOverlayData(ribbon, 0, nullptr, 0, o));
        ASSERT_EQ(o.length, panel::kPanelBytes);
        EXPECT_EQ(std::count(o.data.begin(), o.data.end(), 255), static_cast<long>(panel::kPanelBytes));

        const std::vector<unsigned char> card = test::MakeBmp1(W, H, Shape);
        ASSERT_TRUE(raster.RasterizeOverlayData(ribbon, 0, card.data(), static_cast<uint32_t>(card.size()), o));
        for (uint32_t y = 0; y < H; y += 7)
            for (uint32_t x = 0; x < W; ++x) ASSERT_EQ(PanelAt(o, x, y), Shape(x, y) ? 255 : 0) << x << "," << y;
    }
}

// A colour front with black and overlay layers and a mono back, from client bitmaps to
// the job record's panel buffers, the way a print request runs them: the library and its
// files written out of the resources into the data folder, the tables chosen and loaded.
class RasterCardTest : public test::DataFolderTest {
protected:
    Raster raster;
    JobVariables job;
};

TEST_F(RasterCardTest, CardSidesFillTheirPanelBuffers) {
    Helpers helpers;
    const HelpersWiring wiring(helpers, {.raster = &raster});
    helpers.LoadTyxo3Resources(false);
    ASSERT_TRUE(raster.IsLibraryLoaded());
    ConfigurationVariables config;
    config.ribbonInfo.description = "YMCKO";
    ASSERT_TRUE(raster.LoadParameterFiles(config, false));
    JobRegistry registry;
    raster.setGraphicsTable(&registry);
    registry.AllocGraphicsDataStruct();
    auto add = [&](uint32_t index, int side, int printType, std::vector<unsigned char> bmp) {
        GraphicsData& entry = *registry.GetGraphicsData(index);
        entry.side = side;
        entry.printType = printType;
        test::BmpView view(bmp);
        entry.width = static_cast<uint32_t>(view.width());
        entry.height = static_cast<uint32_t>(view.height());
        entry.length = static_cast<uint32_t>(bmp.size());
        entry.imageData = std::move(bmp);
        Error error;
        raster.FormatImage(index, error, "BuildGraphicsLayers");
        ASSERT_EQ(error.getId(), 0) << error.getDescription();
        registry.SetGraphicsObjectCount(index + 1);
    };
    auto redLeft = [](uint32_t x, uint32_t) { return x < 512 ? test::kRed : test::kWhite; };
    add(0, 0, 0, test::MakeBmp24(W, H, redLeft));
    add(1, 0, 2, test::MakeBmp24(W, H, [](uint32_t x, uint32_t y) { return y < 100 && x >= 600 ? test::kBlack : test::kWhite; }));
    add(2, 0, 3, test::MakeBmp1(W, H, [](uint32_t x, uint32_t) { return x < 200; }));
    add(3, 1, 2, test::MakeBmp1(640, 1024, [](uint32_t x, uint32_t y) { return x < 10 && y < 20; }));

    job.ClearImageData();
    ASSERT_TRUE(raster.ResetAllUserScalesBiases());
    for (uint32_t i = 0; i < registry.GetGraphicsObjectCount(); ++i) {
        GraphicsData& layer = *registry.GetGraphicsData(i);
        const int side = layer.side;
        bool ok = false;
        switch (layer.printType) {
            case 0:
                ok = raster.RasterizeColorData(0, layer.imageData.data(), layer.length, job.Panel(side, YellowKind),
                                               job.Panel(side, MagentaKind), job.Panel(side, CyanKind), nullptr, "YMCKO");
                break;
            case 2:
                ok = raster.RasterizeMonoData(2, "YMCKO", 0, 0, 0, 0, layer.width, layer.height, layer.imageData.data(),
                                              layer.length, job.Panel(side, BlackKind),
                                              side == 0 ? job.monoStartFront : job.monoStartBack,
                                              side == 0 ? job.monoEndFront : job.monoEndBack);
                break;
            case 3:
                ok = raster.RasterizeOverlayData("YMCKO", 0, layer.imageData.data(), layer.length,
                                                 job.Panel(side, OverlayKind));
                break;
        }
        ASSERT_TRUE(ok) << "layer " << i;
    }
    for (int i = 0; i < JobPanelCount; ++i) {
        const bool filled = i <= FrontOverlayPanel || i == BackBlackPanel;
        EXPECT_EQ(job.imageData[i].length, filled ? panel::kPanelBytes : 0u) << "panel " << i;
    }
    // The front: its image mirrored top to bottom, so panel rows read as the picture's rows.
    EXPECT_EQ(job.imageData[FrontYellowPanel].data[10 * W + 100], 255);
    EXPECT_EQ(job.imageData[FrontCyanPanel].data[10 * W + 100], 0);
    EXPECT_EQ(job.imageData[FrontYellowPanel].data[10 * W + 900], 0);
    EXPECT_EQ(job.imageData[FrontBlackPanel].data[50 * W + 700], 255);
    EXPECT_EQ(job.imageData[FrontBlackPanel].data[300 * W + 700], 0);
    EXPECT_EQ(job.monoStartFront, 600);
    EXPECT_EQ(job.monoEndFront, 1024);
    EXPECT_EQ(job.imageData[FrontOverlayPanel].data[300 * W + 100], 255);
    EXPECT_EQ(job.imageData[FrontOverlayPanel].data[300 * W + 300], 0);
    // The back: the portrait layer's (x, y) is (1023 - y, x) after the rotation, the back's
    // mirror puts its black at picture columns 0..19 of rows 0..9, and the panel, stored
    // bottom-up, holds those rows as rows 630..639.
    const JobImageDataStruct& back = job.imageData[BackBlackPanel];
    EXPECT_EQ(back.data[635 * W + 10], 255);
    EXPECT_EQ(back.data[100 * W + 500], 0);
    EXPECT_EQ(job.monoStartBack, 0);
    EXPECT_EQ(job.monoEndBack, 20);
}

}  // namespace
}  // namespace tyxo
