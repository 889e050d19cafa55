// Image preparation byte for byte: every plain form a client sends (24-bit landscape,
// portrait, small and top-down, 1-bit and 8-bit palettes, 32-bit for the decoder) on both
// sides for each print type, its result's length, size and a digest of its bytes, header
// included, compared with a recording in tests/printer/fixtures/format-image.txt.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestConfig.h"
#include "core/PanelFormat.h"
#include "printer/JobRegistry.h"
#include "printer/Raster.h"
#include "tests/support/TestBitmap.h"

namespace tyxo {
namespace {

using test::Rgb;

// The path is built from the source-directory macro, so the recording is found whatever directory
// the test program is started from.
const std::string kFixture = std::string(TYXO_TEST_SOURCE_DIR) + "\\tests\\printer\\fixtures\\format-image.txt";

// Xor comes before multiply for each byte, so the order of bytes counts as well as their values.
// The loop stops at the smaller of count and the vector's size: an entry whose length exceeds its
// data is still digested without reading past the end. Changing either constant invalidates every
// line of the recording.
uint64_t Fnv1a(const std::vector<unsigned char>& bytes, uint32_t count) {
    uint64_t hash = 1469598103934665603ull;
    for (uint32_t i = 0; i < count && i < bytes.size(); ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

struct Input {
    const char* name;
    std::vector<unsigned char> bmp;
};

// The order here is part of the recording, because lines are compared by position. A new form
// belongs at the end, with its lines appended to the fixture; elsewhere it shifts every later
// comparison.
std::vector<Input> Inputs() {
    const uint32_t W = panel::kCardWidth, H = panel::kCardHeight;
    // The casts keep the low 8 bits, so the gradients wrap: x = 40, y = 0 gives red 280, stored as
    // 24. In the green term the multiplication binds before the xor.
    auto colour = [](uint32_t x, uint32_t y) {
        return Rgb{static_cast<uint8_t>(x * 7 + y), static_cast<uint8_t>(y * 3 ^ x), static_cast<uint8_t>((x * y) >> 3)};
    };
    auto black = [](uint32_t x, uint32_t y) { return ((x * 13 + y * 7) % 5) < 2; };
    // In i8, (x * y) % 5 also yields index 4, one beyond the four colours listed (indices 0 to 3).
    return {
        {"c24", test::MakeBmp24(W, H, colour)},
        {"c24p", test::MakeBmp24(H, W, colour)},
        {"c24s", test::MakeBmp24(500, 300, colour)},
        {"c24td", test::MakeBmp24(W, H, colour, true)},
        {"m1", test::MakeBmp1(W, H, black)},
        {"m1p", test::MakeBmp1(H, W, black)},
        {"m1s", test::MakeBmp1(700, 900, black)},
        {"m1r", test::MakeBmpIndexed(W, H, 1, {Rgb{255, 255, 255}, Rgb{0, 0, 0}},
                                     [](uint32_t x, uint32_t y) { return static_cast<uint8_t>((x + y) % 3 == 0); })},
        {"g8", test::MakeBmp8Gray(W, H, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(x ^ y); })},
        {"g8p", test::MakeBmp8Gray(H, W, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(x + y); })},
        {"i8", test::MakeBmpIndexed(W, H, 8, {Rgb{10, 200, 30}, Rgb{250, 250, 250}, Rgb{128, 127, 128}, Rgb{0, 0, 0}},
                                    [](uint32_t x, uint32_t y) { return static_cast<uint8_t>((x * y) % 5); })},
        {"c32", test::MakeBmp32(W, H, colour)},
    };
}

// Binary mode leaves carriage returns in place, so they are stripped by hand and a checkout with
// either line ending compares alike. A file that can't be opened gives an empty list, which the
// test reports as a missing recording.
std::vector<std::string> FixtureLines() {
    std::ifstream in(kFixture, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

TEST(FormatImageBytes, EveryFormSideAndPrintTypeGivesTheRecordedBytes) {
    const std::vector<std::string> expected = FixtureLines();
    ASSERT_FALSE(expected.empty()) << "no recording in " << kFixture;
    Raster raster;
    size_t at = 0;
    // The nesting fixes the line order: input outermost, then side, then print type. Twelve
    // inputs, two sides and seven types make 168 lines.
    for (const Input& input : Inputs()) {
        for (int side : {0, 1}) {
            for (int printType : {0, 1, 2, 3, 5, 6, 8}) {
                GraphicsData entry;
                entry.side = side;
                entry.printType = printType;
                // FormatImage works on the entry itself, so each pass starts from its own copy of
                // the bitmap and no result feeds the next combination.
                entry.imageData = input.bmp;
                entry.length = static_cast<uint32_t>(input.bmp.size());
                entry.width = static_cast<uint32_t>(test::BmpView(input.bmp).width());
                const std::vector<unsigned char>& b = input.bmp;
                // A BMP header keeps its height as a little-endian 32-bit number at offset 22. A
                // top-down image has a negative height there, which is passed on as a large
                // unsigned value: -1 would be 4294967295. The last byte is widened before the
                // shift because a value of 128 or more would overflow a signed int.
                entry.height = static_cast<uint32_t>(b[22] | (b[23] << 8) | (b[24] << 16) | (static_cast<uint32_t>(b[25]) << 24));
                Error error;
                raster.FormatImage(entry, error, "BuildGraphicsLayers");
                char line[160];
                std::snprintf(line, sizeof line, "%s %d %d err=%d len=%u w=%u h=%u %016llx", input.name, side, printType,
                              error.getId(), entry.length, entry.width, entry.height,
                              static_cast<unsigned long long>(Fnv1a(entry.imageData, entry.length)));
                // This stops the test before expected[at] would read past the end. The comparison
                // after it only records a failure, so one run lists every line that differs.
                ASSERT_LT(at, expected.size()) << "the recording ends before " << line;
                EXPECT_EQ(line, expected[at]);
                ++at;
            }
        }
    }
    // Lines left over in the recording fail here, for instance after an input was removed from the
    // list.
    EXPECT_EQ(at, expected.size());
}

}  // namespace
}  // namespace tyxo
