// The raster library on its own: its files are read defensively (a malformed file is
// refused whole and changes nothing), and its panels follow the format of core/PanelFormat.h.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "TestConfig.h"
#include "core/PanelFormat.h"
#include "rasterlib/Tyxo3Raster.h"

namespace tyxo {
namespace {

const std::string kLibrary = std::string(TYXO_TEST_BIN_DIR) + "\\Tyxo3Raster.dll";
const std::string kFiles = std::string(TYXO_TEST_SOURCE_DIR) + "\\resources\\raster\\";

// Binary mode keeps carriage returns, on which the line end checks depend. A file that cannot be
// opened gives an empty string.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The cast goes through a plain function pointer type on its way to the wanted signature. A
// missing export stays null, and the fixture's setup finds it.
template <typename Fn>
Fn Entry(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

// Loads the library afresh for each test, so that no test sees another's tables.
class Tyxo3RasterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With this flag Windows looks for the library's own dependencies in the library's folder,
        // not in that of the test program. It needs a full path to work.
        module = ::LoadLibraryExA(kLibrary.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        ASSERT_NE(module, nullptr) << kLibrary;
        setLuts = Entry<KLDSetLUTSFilePathsFn>(module, "KLDSetLUTSFilePaths");
        readParams = Entry<KLDReadProcessParamsFn>(module, "KLDReadProcessParams");
        writeParams = Entry<KLDWriteProcessParamsFn>(module, "KLDWriteProcessParams");
        setScaleBias = Entry<KLDSetUserScaleBiasFn>(module, "KLDSetUserScaleBias");
        reset = Entry<KLDResetAllUserScalesBiasesFn>(module, "KLDResetAllUserScalesBiases");
        rasterize1 = Entry<KLDRasterize1Fn>(module, "KLDRasterize1");
        rasterize2 = Entry<KLDRasterize2Fn>(module, "KLDRasterize2");
        rasterizeKd = Entry<KLDRasterizeKdFn>(module, "KLDRasterizeKd");
        rasterizeKr = Entry<KLDRasterizeKrFn>(module, "KLDRasterizeKr");
        rasterizeO = Entry<KLDRasterizeOFn>(module, "KLDRasterizeO");
        convert1 = Entry<KLDConvert1BPPTo1ByteFn>(module, "KLDConvert1BPPTo1Byte");
        halftone = Entry<KLDHalfToneMonoFn>(module, "KLDHalfToneMono");
        gray = Entry<KLDImageGrayScaleFn>(module, "KLDImageGrayScale");
        release = Entry<KLDFreeMemoryFn>(module, "KLDFreeMemory");
        // A single check after all lookups: if one name is missing from the library, no test body
        // runs and no null pointer is called.
        ASSERT_TRUE(setLuts && readParams && writeParams && setScaleBias && reset && rasterize1 && rasterize2 &&
                    rasterizeKd && rasterizeKr && rasterizeO && convert1 && halftone && gray && release);
        char base[MAX_PATH];
        ::GetTempPathA(MAX_PATH, base);
        // The process id keeps test processes that run side by side from writing to the same file.
        scratch = std::string(base) + "tyxo-rasterlib-" + std::to_string(::GetCurrentProcessId()) + ".txt";
    }
    void TearDown() override {
        ::DeleteFileA(scratch.c_str());
        // Teardown also runs after a failed setup, so the handle can still be null here.
        if (module) ::FreeLibrary(module);
    }
    // Loads the tables and the parameters, both of which rasterizing needs. A failed assertion
    // leaves this helper alone and does not end the test that called it.
    void LoadShipped() {
        ASSERT_EQ(setLuts((kFiles + "Tyxo3Luts.txt").c_str(), (kFiles + "Tyxo3LutsKd.txt").c_str()), 1);
        ASSERT_EQ(readParams((kFiles + "Tyxo3ProcessParams.txt").c_str()), 1);
    }
    // The stream is a temporary that is destroyed at the end of its statement, so the text is
    // written out and the file closed before the path is handed on. Each call overwrites the same
    // file.
    const char* Scratch(const std::string& text) {
        std::ofstream(scratch, std::ios::binary | std::ios::trunc) << text;
        return scratch.c_str();
    }
    // Rasterizes a card of one colour and gives one yellow pixel back (or -1 on failure).
    int YellowOfBlack() {
        // All channels at zero make a black card, for which the yellow panel carries full ink,
        // 255, with the shipped files.
        std::vector<uint8_t> rgb(panel::kRgbCardBytes, 0);
        uint8_t* out = nullptr;
        uint32_t length = 0;
        uint8_t ink = 0;
        if (rasterize1(rgb.data(), &yOffset, &out, nullptr, &length, 1, &ink, 0, 0, 0, 0, 512, nullptr, nullptr) != 1)
            return -1;
        // The pixel is read before the buffer goes back. The library allocates its output, so it
        // must also be freed by the library's own function.
        int value = out[0];
        release(out);
        return value;
    }

    HMODULE module = nullptr;
    std::string scratch;
    float yOffset = 0.0f;
    KLDSetLUTSFilePathsFn setLuts = nullptr;
    KLDReadProcessParamsFn readParams = nullptr;
    KLDWriteProcessParamsFn writeParams = nullptr;
    KLDSetUserScaleBiasFn setScaleBias = nullptr;
    KLDResetAllUserScalesBiasesFn reset = nullptr;
    KLDRasterize1Fn rasterize1 = nullptr;
    KLDRasterize2Fn rasterize2 = nullptr;
    KLDRasterizeKdFn rasterizeKd = nullptr;
    KLDRasterizeKrFn rasterizeKr = nullptr;
    KLDRasterizeOFn rasterizeO = nullptr;
    KLDConvert1BPPTo1ByteFn convert1 = nullptr;
    KLDHalfToneMonoFn halftone = nullptr;
    KLDImageGrayScaleFn gray = nullptr;
    KLDFreeMemoryFn release = nullptr;
};

TEST_F(Tyxo3RasterTest, ShippedFilesHaveTheirFormsAndAreAccepted) {
    for (const char* name : {"Tyxo3ProcessParams.txt", "Tyxo3ProcessParamsN.txt", "Tyxo3ProcessParamsQ.txt"}) {
        SCOPED_TRACE(name);
        const std::string text = ReadText(kFiles + name);
        size_t lines = 0, crlf = 0;
        // Counts the line feeds and, separately, those that follow a carriage return. Equal totals
        // of 194 mean that no line ends in a bare line feed.
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n') ++lines, crlf += i > 0 && text[i - 1] == '\r';
        EXPECT_EQ(lines, 194u);
        EXPECT_EQ(crlf, 194u);
        EXPECT_EQ(readParams((kFiles + name).c_str()), 1);
    }
    // Searching backwards from position 0 can match at the start only, so each check is a "starts
    // with". The three variants are told apart by their yellow scale: 0.85, 0.89 and 0.84.
    EXPECT_EQ(ReadText(kFiles + "Tyxo3ProcessParams.txt").rfind("Y Scale 0.850000\r\n", 0), 0u);
    EXPECT_EQ(ReadText(kFiles + "Tyxo3ProcessParamsN.txt").rfind("Y Scale 0.890000\r\n", 0), 0u);
    EXPECT_EQ(ReadText(kFiles + "Tyxo3ProcessParamsQ.txt").rfind("Y Scale 0.840000\r\n", 0), 0u);
    // Each colour table is loaded together with the same dye black table, because the function
    // takes the two as a pair.
    for (const char* name : {"Tyxo3Luts.txt", "Tyxo3Luts2.txt", "Tyxo3LutsN.txt", "Tyxo3LutsQ.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(setLuts((kFiles + name).c_str(), (kFiles + "Tyxo3LutsKd.txt").c_str()), 1);
    }
    const std::string kd = ReadText(kFiles + "Tyxo3LutsKd.txt");
    EXPECT_EQ(kd.rfind("16320\r\n", 0), 0u);
    EXPECT_EQ(kd.substr(kd.size() - 3), "0\r\n");
}

TEST_F(Tyxo3RasterTest, WrittenParametersAreTheFileThatWasRead) {
    LoadShipped();
    ASSERT_EQ(writeParams(scratch.c_str()), 1);
    // The comparison is byte for byte, so the writer must keep the order of lines, the six
    // decimals and the CR LF line ends.
    EXPECT_EQ(ReadText(scratch), ReadText(kFiles + "Tyxo3ProcessParams.txt"));
}

// Changes the first match alone and returns the text unchanged if there is none. In the tables of
// malformed files such an unchanged text would be accepted by the library, so an outdated pattern
// shows as a failing row.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST_F(Tyxo3RasterTest, MalformedParameterFilesAreRefusedAndChangeNothing) {
    LoadShipped();
    const std::string good = ReadText(kFiles + "Tyxo3ProcessParams.txt");
    // Start of the final line: cutting there leaves 193 complete lines.
    const size_t lastLine = good.rfind("pixelBlendUnsharpAmount");
    // Each row starts from the accepted file and damages it. The NUL case gives its length, 12,
    // because the string would otherwise end at the NUL: eleven visible characters, then the zero
    // byte.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"last line missing", good.substr(0, lastLine)},
        {"last line without its line end", good.substr(0, good.size() - 2)},
        {"a line too many", good + "Y Scale 0.850000\r\n"},
        {"wrong panel name", Replace(good, "M Scale", "Q Scale")},
        {"wrong parameter name", Replace(good, "Y Bias", "Y Blas")},
        {"parameters out of order", Replace(Replace(good, "Y Sharp", "Y Noise_"), "Y Noise ", "Y Sharp ")},
        {"scale out of range", Replace(good, "Y Scale 0.850000", "Y Scale 9.000000")},
        {"scale of zero", Replace(good, "Y Scale 0.850000", "Y Scale 0.000000")},
        {"not a number", Replace(good, "Y Scale 0.850000", "Y Scale 0.85e00")},
        {"missing value", Replace(good, "Y Scale 0.850000", "Y Scale")},
        {"two blanks", Replace(good, "Y Scale 0.850000", "Y Scale  0.850000")},
        {"trailing field", Replace(good, "Y Scale 0.850000", "Y Scale 0.850000 1")},
        {"a NUL byte", Replace(good, "Y Scale 0.850000", std::string("Y Scale 0.8\0", 12) + "50000")},
        {"a kernel that is not whole", Replace(good, "Khalf Kernel 8.000000", "Khalf Kernel 2.500000")},
        {"a global out of range", Replace(good, "WrinkleDarkThreshold 200.000000", "WrinkleDarkThreshold 300.0")},
        {"too large", good + std::string(70000, '#')},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(readParams(Scratch(row.text)), 0);
    }
    EXPECT_EQ(readParams((kFiles + "missing-file.txt").c_str()), 0);
    EXPECT_EQ(readParams(nullptr), 0);
    // The inserted line feed stands before the original line end, so one line becomes two and the
    // file has 195 instead of 194.
    EXPECT_EQ(readParams(Scratch(Replace(good, "Y Scale 0.850000", "Y Scale 1.000000\n"))), 0)
        << "a bare LF adds a line";
    // The parameters loaded before are still the ones in force.
    ASSERT_EQ(writeParams(scratch.c_str()), 1);
    // Writing the parameters out is how the test sees the library's inner state: had one refused
    // file been applied in part, the text would differ.
    EXPECT_EQ(ReadText(scratch), good);
    // Line ends of LF alone are read as well.
    std::string lf = good;
    // Erasing one character at the match removes the carriage return and leaves the line feed. The
    // search goes on from the same place, since the text has moved up by one.
    for (size_t at = lf.find("\r\n"); at != std::string::npos; at = lf.find("\r\n", at)) lf.erase(at, 1);
    EXPECT_EQ(readParams(Scratch(lf)), 1);
}

TEST_F(Tyxo3RasterTest, MalformedLutFilesAreRefusedAndChangeNothing) {
    LoadShipped();
    const std::string colour = ReadText(kFiles + "Tyxo3Luts.txt");
    const std::string kd = ReadText(kFiles + "Tyxo3LutsKd.txt");
    char base[MAX_PATH];
    ::GetTempPathA(MAX_PATH, base);
    // The two tables are needed at the same time, so the dye black one gets a file of its own
    // beside the common scratch file.
    const std::string kdPath = std::string(base) + "tyxo-rasterlib-kd-" + std::to_string(::GetCurrentProcessId());
    // In each row one table is damaged and the other is good, so a refusal has one cause. The
    // patterns that start with a line end are tied to the start of a line; without it, "1, 1, 1"
    // could match the tail of a line such as 11, 1, 1.
    const struct {
        const char* name;
        std::string colour;
        std::string kd;
    } cases[] = {
        {"255 colour lines", colour.substr(0, colour.rfind("255\t255\t255")), kd},
        {"257 colour lines", colour + "1\t1\t1\r\n", kd},
        {"colour value 256", Replace(colour, "255\t255\t255", "256\t255\t255"), kd},
        {"negative colour value", Replace(colour, "\r\n1\t1\t1", "\r\n-1\t1\t1"), kd},
        {"blanks for tabs", Replace(colour, "\r\n1\t1\t1", "\r\n1 1 1"), kd},
        {"two columns", Replace(colour, "\r\n1\t1\t1", "\r\n1\t1"), kd},
        {"dye black above 16320", colour, Replace(kd, "16320", "16321")},
        {"dye black with two columns", colour, Replace(kd, "16320", "16320\t1")},
        {"dye black short", colour, kd.substr(0, kd.size() - 3)},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        std::ofstream(kdPath, std::ios::binary | std::ios::trunc) << row.kd;
        // In the last three rows the colour table is good, yet it must not be taken over, since
        // the pair is refused as a whole.
        EXPECT_EQ(setLuts(Scratch(row.colour), kdPath.c_str()), 0);
    }
    ::DeleteFileA(kdPath.c_str());
    EXPECT_EQ(setLuts(nullptr, nullptr), 0);
    // A black card still gives full yellow, which it could not do if a refused file had cleared
    // the tables.
    EXPECT_EQ(YellowOfBlack(), 255) << "the tables loaded before are still the ones in force";
}

TEST_F(Tyxo3RasterTest, NothingIsRasterizedBeforeTheTablesAreLoaded) {
    // The library was loaded anew for this test, so neither file is in place. The steps below add
    // one at a time, and the result changes only after the second.
    EXPECT_EQ(YellowOfBlack(), -1);
    ASSERT_EQ(setLuts((kFiles + "Tyxo3Luts.txt").c_str(), (kFiles + "Tyxo3LutsKd.txt").c_str()), 1);
    EXPECT_EQ(YellowOfBlack(), -1) << "the parameters are missing still";
    ASSERT_EQ(readParams((kFiles + "Tyxo3ProcessParams.txt").c_str()), 1);
    EXPECT_EQ(YellowOfBlack(), 255);
}

TEST_F(Tyxo3RasterTest, UserBiasAndScaleAdjustAPanelUntilReset) {
    LoadShipped();
    // Black has full density, so a bias of -0.1 leaves 0.9, and 0.9 x 255 = 229.5 is expected as
    // 230.
    EXPECT_EQ(setScaleBias(0, 1.0, -0.1), 1);
    EXPECT_EQ(YellowOfBlack(), 230);
    // 1.0 - 2.0 gives a density of -1.0, which has to be held at 0 and must not wrap around to a
    // large byte value.
    EXPECT_EQ(setScaleBias(0, 1.0, -2.0), 1);
    EXPECT_EQ(YellowOfBlack(), 0) << "density stops at no ink";
    // After the reset the same card gives 255 again, so the user values were applied on top of the
    // loaded parameters and did not alter them.
    EXPECT_EQ(reset(), 1);
    EXPECT_EQ(YellowOfBlack(), 255);
    EXPECT_EQ(setScaleBias(17, 1.0, 0.0), 0) << "panels run from 0 to 16";
    EXPECT_EQ(setScaleBias(-1, 1.0, 0.0), 0);
    EXPECT_EQ(setScaleBias(0, 0.0, 0.0), 0) << "a scale of 0 is refused";

    // Mid gray: a larger scale prints more ink.
    std::vector<uint8_t> rgb(panel::kRgbCardBytes, 128);
    // Gray is used because black already has full ink and could not show an increase.
    auto yellowOfGray = [&] {
        uint8_t* out = nullptr;
        uint32_t length = 0;
        rasterize1(rgb.data(), &yOffset, &out, nullptr, &length, 1, nullptr, 0, 0, 0, 0, 512, nullptr, nullptr);
        int v = out ? out[0] : -1;
        release(out);
        return v;
    };
    // Measured after the reset and the refused calls, so it is the value with no user adjustment
    // in force.
    const int plain = yellowOfGray();
    setScaleBias(0, 1.2, 0.0);
    // Only the direction is checked, since the exact value for gray depends on the loaded tables.
    EXPECT_GT(yellowOfGray(), plain);
}

TEST_F(Tyxo3RasterTest, ChromaPositionsAndTheInkFlag) {
    LoadShipped();
    std::vector<uint8_t> rgb(panel::kRgbCardBytes, 255);
    uint8_t* out = nullptr;
    uint32_t length = 0;
    // Starts at a value the library does not report here, so the 0 expected below proves that the
    // flag was written.
    uint8_t ink = 9;
    int32_t left = 0, right = 0;
    ASSERT_EQ(rasterize1(rgb.data(), &yOffset, &out, nullptr, &length, 1, &ink, 0, 0, 0, 0, 512, &left, &right), 1);
    release(out);
    EXPECT_EQ(ink, 0);
    // On a white card there is no column with colour, and -1 stands for "none" on both sides.
    EXPECT_EQ(left, -1);
    EXPECT_EQ(right, -1);
    // Pure blue at columns 30 and 700 of one row: no yellow, but magenta and cyan.
    for (uint32_t x : {30u, 700u}) {
        // Pixels are stored row by row with three bytes each, so column x of row 100 starts at
        // byte (100 x width + x) x 3.
        uint8_t* p = rgb.data() + (100 * panel::kCardWidth + x) * 3;
        p[0] = 0, p[1] = 0, p[2] = 255;
    }
    ASSERT_EQ(rasterize1(rgb.data(), &yOffset, &out, nullptr, &length, 1, &ink, 0, 0, 0, 0, 512, &left, &right), 1);
    EXPECT_EQ(length, panel::kPanelBytes);
    release(out);
    // Blue needs no yellow, so the flag for this panel stays 0 while the positions below are still
    // found: they follow the card's colour and not the ink of the panel asked for.
    EXPECT_EQ(ink, 0) << "no yellow ink";
    // Left is the lowest coloured column and right the highest, counted from 0.
    EXPECT_EQ(left, 30);
    EXPECT_EQ(right, 700);
}

TEST_F(Tyxo3RasterTest, SecondRasterizerGivesWhatWasAskedFor) {
    LoadShipped();
    std::vector<uint8_t> rgb(panel::kRgbCardBytes, 0);
    std::vector<uint8_t> overlay(panel::kPanelBytes, 0);
    uint8_t *m = nullptr, *c = nullptr, *o = nullptr;
    uint32_t length = 0;
    // Only one of the outputs is asked for; the null pointers mark the panels that are not wanted.
    EXPECT_EQ(rasterize2(rgb.data(), nullptr, &yOffset, &m, nullptr, nullptr, &length, 9), 1);
    EXPECT_NE(m, nullptr);
    release(m);
    // Set back to null so that the checks at the end can show that the refused calls wrote no
    // pointer.
    m = nullptr;
    // The overlay alone is enough when no colour panel is wanted, so the image may be null here.
    EXPECT_EQ(rasterize2(nullptr, overlay.data(), &yOffset, nullptr, nullptr, &o, &length, 10), 1);
    // The overlay's zero bytes are the printed pixels, and they come out as full value.
    EXPECT_EQ(o[0], 255);
    release(o);
    EXPECT_EQ(rasterize2(rgb.data(), nullptr, &yOffset, &m, &c, nullptr, &length, 8), 0) << "mode 9 or 10 only";
    EXPECT_EQ(rasterize2(nullptr, nullptr, &yOffset, &m, &c, nullptr, &length, 9), 0) << "colour wanted, no image";
    EXPECT_EQ(rasterize2(rgb.data(), overlay.data(), &yOffset, nullptr, nullptr, nullptr, &length, 9), 0)
        << "nothing asked for";
    // A refused call leaves nothing to free, which callers can see from the untouched pointers.
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(c, nullptr);
}

TEST_F(Tyxo3RasterTest, OneBitDataBecomesOneBytePerPixelMostSignificantBitFirst) {
    // A set bit is a white pixel, so this card starts out white all over.
    std::vector<uint8_t> bits(panel::kMonoCardBytes, 0xFF);
    // 0x7F is 0111 1111: the clear bit is the highest, which is pixel 0. In 0xFE, 1111 1110, it is
    // the lowest, so in the second byte it is pixel 8 + 7 = 15.
    bits[0] = 0x7F;  // the first pixel black
    bits[1] = 0xFE;  // the sixteenth pixel black
    uint8_t* out = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(convert1(bits.data(), panel::kMonoCardBytes, &out, &length, 1), 1);
    ASSERT_EQ(length, panel::kPanelBytes);
    EXPECT_EQ(out[0], panel::kOneByteBlack);
    EXPECT_EQ(out[1], panel::kOneByteWhite);
    EXPECT_EQ(out[15], panel::kOneByteBlack);
    // The last byte shows that the conversion reached the end of the card.
    EXPECT_EQ(out[panel::kPanelBytes - 1], panel::kOneByteWhite);
    release(out);
    // The old pointer has been freed, and clearing it lets the check below show that the refused
    // call did not set it.
    out = nullptr;
    EXPECT_EQ(convert1(bits.data(), panel::kMonoCardBytes - 1, &out, &length, 1), 0) << "short of a card";
    EXPECT_EQ(out, nullptr);
}

TEST_F(Tyxo3RasterTest, ResinAndDyeBlackAndOverlayPanels) {
    LoadShipped();
    std::vector<uint8_t> oneByte(panel::kPanelBytes, panel::kOneByteWhite);
    // One black pixel among white ones makes it visible whether a result is inverted or shifted.
    oneByte[5] = panel::kOneByteBlack;
    uint8_t* out = nullptr;
    uint32_t length = 0;
    uint8_t ink = 0;
    ASSERT_EQ(rasterizeKr(oneByte.data(), &yOffset, &out, &length, &ink, 1, 13, 0, 0, 0, 0, 1, 0), 1);
    // The panel holds ink amounts, so black becomes 255 and white 0, and a single printed pixel is
    // enough to set the ink flag.
    EXPECT_EQ(out[5], 255);
    EXPECT_EQ(out[6], 0);
    EXPECT_EQ(ink, 1);
    release(out);
    for (int32_t panelNumber : {0, 3, 9, 17})
        EXPECT_EQ(rasterizeKr(oneByte.data(), &yOffset, &out, &length, &ink, 1, panelNumber, 0, 0, 0, 0, 0, 0), 0)
            << "panel " << panelNumber << " is not a resin panel";
    EXPECT_EQ(rasterizeKr(oneByte.data(), &yOffset, &out, &length, &ink, 1, 4, 0, 0, 0, 0, 2, 0), 0);

    // Dye black takes graded input, unlike the resin and overlay panels, which get the one-byte
    // black and white values.
    std::vector<uint8_t> grayPixels(panel::kGrayCardBytes, 255);
    grayPixels[0] = 0;
    grayPixels[1] = 100;
    ASSERT_EQ(rasterizeKd(grayPixels.data(), &yOffset, &out, &length, 1), 1);
    EXPECT_EQ(out[0], 255);
    // The result is the gray value turned round: 255 - 100 = 155.
    EXPECT_EQ(out[1], 155);
    EXPECT_EQ(out[2], 0);
    release(out);

    ASSERT_EQ(rasterizeO(oneByte.data(), panel::kPanelBytes, &yOffset, &out, &length), 1);
    // The overlay follows the same sense as the resin panel: the black pixel is laid down in full
    // and the white one is left out.
    EXPECT_EQ(out[5], 255);
    EXPECT_EQ(out[0], 0);
    release(out);
    // One byte short of a card is refused, so the input length is compared with the panel size
    // before anything is produced.
    EXPECT_EQ(rasterizeO(oneByte.data(), panel::kPanelBytes - 1, &yOffset, &out, &length), 0);
}

TEST_F(Tyxo3RasterTest, HalftoneKeepsBlackAndWhiteAndDithersGray) {
    LoadShipped();
    const int32_t width = 64, height = 32;
    // Makes an image of one level and returns the library's buffer, which the caller has to free.
    // The source pixels can go at once, as the result is a separate buffer.
    auto run = [&](uint8_t level, uint32_t& length) {
        std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3, level);
        return halftone(rgb.data(), height, width, &length);
    };
    uint32_t length = 0;
    for (uint8_t level : {0, 128, 255}) {
        SCOPED_TRACE(static_cast<int>(level));
        uint8_t* bits = run(level, length);
        ASSERT_NE(bits, nullptr);
        // 64 pixels at one bit each are 8 bytes a row, and 32 rows make 256 bytes.
        ASSERT_EQ(length, 8u * height);  // 64 pixels: two 32-bit words a row
        size_t white = 0;
        for (uint32_t i = 0; i < length; ++i)
            for (int b = 0; b < 8; ++b) white += (bits[i] >> b) & 1;
        // Set bits are white pixels, taken as a share of all 64 x 32 = 2048.
        const double share = static_cast<double>(white) / (width * height);
        const double expected = level == 0 ? 0.0 : (level == 255 ? 1.0 : 0.5);
        // Pure black and pure white must come out exact. For middle gray the share may lie between
        // 0.45 and 0.55, because dithering spreads the dots and does not fix their number.
        EXPECT_NEAR(share, expected, level == 128 ? 0.05 : 0.0);
        release(bits);
    }
    EXPECT_EQ(halftone(nullptr, height, width, &length), nullptr);
    std::vector<uint8_t> rgb(3, 0);
    EXPECT_EQ(halftone(rgb.data(), 0, 1, &length), nullptr);
    // The buffer holds a single pixel, so a width of 100000 has to be refused from the numbers
    // alone, before any pixel is read.
    EXPECT_EQ(halftone(rgb.data(), 1, 100000, &length), nullptr);
}

TEST_F(Tyxo3RasterTest, GrayScaleOfColourPixels) {
    const uint8_t rgb[] = {255, 255, 255, 0, 0, 0, 255, 0, 0};
    uint8_t* out = nullptr;
    uint32_t length = 0;
    // The length passed in counts pixels, not bytes: nine bytes of colour give three gray values.
    ASSERT_EQ(gray(rgb, 3, &out, &length), 1);
    ASSERT_EQ(length, 3u);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 0);
    // Red counts with the usual luma weight of 0.299, and 0.299 x 255 = 76.2 becomes 76. An even
    // average of the channels would give 85.
    EXPECT_EQ(out[2], 76);
    release(out);
    // No pixels is an error and not an empty result.
    EXPECT_EQ(gray(rgb, 0, &out, &length), 0);
}

}  // namespace
}  // namespace tyxo
