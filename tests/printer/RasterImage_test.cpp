// Image preparation: client bitmaps become card images (rotation, size, mirror, depth, order).
#include <gtest/gtest.h>

#include "core/PanelFormat.h"
#include "printer/JobRegistry.h"
#include "printer/Raster.h"
#include "tests/support/TestBitmap.h"

namespace tyxo {
namespace {

using test::BmpView;
using test::Rgb;

// The card is landscape, 1024 x 640, so a portrait source of the same size is written with the two
// swapped, as MakeBmp24(H, W, ...).
constexpr uint32_t W = panel::kCardWidth;
constexpr uint32_t H = panel::kCardHeight;
constexpr int kFront = 0;
constexpr int kBack = 1;

// Builds the entry a client would hand over, with length, width and height taken from the bitmap
// itself. The bitmap comes in by value, so a caller can pass the same one again for another entry.
GraphicsData Entry(int side, int printType, std::vector<unsigned char> bmp) {
    GraphicsData entry;
    entry.side = side;
    entry.printType = printType;
    entry.length = static_cast<uint32_t>(bmp.size());
    BmpView view(bmp);
    entry.width = static_cast<uint32_t>(view.width());
    // Bytes 22 to 25 are the BMP's height, low byte first and with its sign. A top-down bitmap of
    // 640 rows stores -640, which lands in the unsigned field as 4294966656. The top byte is
    // widened to unsigned before the shift, because a value of 128 or more shifted by 24 does not
    // fit an int.
    entry.height = static_cast<uint32_t>(static_cast<int32_t>(bmp[22] | (bmp[23] << 8) | (bmp[24] << 16) |
                                                              (static_cast<uint32_t>(bmp[25]) << 24)));
    // The move comes last because the length, the view and the height bytes above all read bmp.
    entry.imageData = std::move(bmp);
    return entry;
}

// Colour blocks at known places: every 16 x 16 block gets a colour from its block
// coordinates, so any misplaced pixel shows as a wrong colour.
Rgb BlockColour(uint32_t x, uint32_t y) {
    // Pixel (40, 24) lies in block (2, 1): 2 * 8 = 16, 1 * 8 = 8, and the odd sum 3 gives 200. The
    // remainder keeps the first two values within a byte, so the pattern repeats every 512 pixels
    // along an axis.
    return Rgb{static_cast<uint8_t>((x / 16) * 8 % 256), static_cast<uint8_t>((y / 16) * 8 % 256),
               static_cast<uint8_t>(((x / 16 + y / 16) % 2) ? 200 : 40)};
}

// One row of the size table. The map function holds the expected geometry, so a single loop can
// check sources that fit the card and sources that are cut.
struct Placement {
    const char* name;
    uint32_t srcWidth, srcHeight;
    int side;
    // where the source pixel (x, y) ends on the card, or false when it is cut off
    bool (*map)(uint32_t x, uint32_t y, uint32_t& cx, uint32_t& cy);
};

// GoogleTest builds a new fixture object for each test, so raster and error never carry over from
// one test to the next.
class FormatImageTest : public ::testing::Test {
protected:
    // Changes the entry in place. The error is cleared first, so tests that format several images
    // in a loop see only the outcome of the latest call.
    void Format(GraphicsData& entry) {
        error.reset();
        raster.FormatImage(entry, error, "BuildGraphicsLayers");
    }
    Raster raster;
    Error error;
};

TEST_F(FormatImageTest, PortraitColourFrontIsRotatedMirroredTopToBottomAndSwapped) {
    GraphicsData entry = Entry(kFront, 0, test::MakeBmp24(H, W, BlockColour));  // 640 x 1024
    Format(entry);
    ASSERT_EQ(error.getId(), 0) << error.getDescription();
    EXPECT_EQ(entry.width, W);
    EXPECT_EQ(entry.height, H);
    BmpView card(entry.imageData);
    ASSERT_TRUE(card.valid());
    EXPECT_EQ(card.bitsPerPixel(), 24);
    ASSERT_EQ(card.width(), static_cast<int32_t>(W));
    ASSERT_EQ(card.height(), static_cast<int32_t>(H));
    EXPECT_EQ(entry.length, entry.imageData.size());
    // Rotating 90 degrees clockwise takes (x, y) to (1023 - y, x); the front's mirror then
    // takes row r to 639 - r. Block centres only, so block edges cannot blur the check.
    for (uint32_t y = 8; y < W; y += 64) {
        // The source is portrait, so y runs to W and x to H. Both steps are multiples of 16 and
        // the start is 8, which keeps each sample on a block centre.
        for (uint32_t x = 8; x < H; x += 48) {
            const Rgb expected = BlockColour(x, y);
            // Source (8, 8) turns to (1015, 8) and the front's mirror then moves it to (1015,
            // 631).
            const Rgb got = card.at(W - 1 - y, H - 1 - x, /*swapped=*/true);
            ASSERT_EQ(got, expected) << "source (" << x << "," << y << ") got " << test::ToString(got);
        }
    }
}

// The back is flipped by columns where the front is flipped by rows, so the same source gives two
// cards that differ by a half turn. Source (56, 72) turns to (951, 56) and is mirrored to (72,
// 56).
TEST_F(FormatImageTest, PortraitColourBackIsRotatedAndMirroredLeftToRight) {
    GraphicsData entry = Entry(kBack, 0, test::MakeBmp24(H, W, BlockColour));
    Format(entry);
    ASSERT_EQ(error.getId(), 0) << error.getDescription();
    BmpView card(entry.imageData);
    ASSERT_EQ(card.width(), static_cast<int32_t>(W));
    // (x, y) goes to (1023 - y, x) by the rotation, then to (y, x) by the back's mirror.
    for (uint32_t y = 8; y < W; y += 64)
        for (uint32_t x = 8; x < H; x += 48) ASSERT_EQ(card.at(y, x, true), BlockColour(x, y)) << x << "," << y;
}

// The picture is one plain colour, so the mirror and the row order of the file cannot affect which
// bytes come first.
TEST_F(FormatImageTest, ColourBytesAreInRedGreenBlueOrder) {
    GraphicsData entry = Entry(kBack, 0, test::MakeBmp24(W, H, [](uint32_t, uint32_t) { return test::kRed; }));
    Format(entry);
    ASSERT_EQ(error.getId(), 0) << error.getDescription();
    BmpView card(entry.imageData);
    // The raw bytes are read here instead of card.at with its swapped flag, so the byte order is
    // checked without relying on the reader's own swap.
    const unsigned char* first = entry.imageData.data() + card.pixelOffset();
    EXPECT_EQ(first[0], 255);  // red first: the BMP's blue and red have been swapped
    EXPECT_EQ(first[1], 0);
    EXPECT_EQ(first[2], 0);
}

// Expects the source to fit the card, since H - 1 - y would wrap for y >= 640. Rows 0..499 of an
// 800 x 500 picture end on card rows 639..140.
bool SmallFront(uint32_t x, uint32_t y, uint32_t& cx, uint32_t& cy) {
    cx = x;
    cy = H - 1 - y;
    return true;
}
// Columns 0..799 of an 800 x 500 picture end on card columns 1023..224, so the white strip is on
// the left of the stored card.
bool SmallBack(uint32_t x, uint32_t y, uint32_t& cx, uint32_t& cy) {
    cx = W - 1 - x;
    cy = y;
    return true;
}
// The cut comes before the mirror: source rows 0..639 are kept and then flipped. For a pixel such
// as (1048, 8) it returns false and leaves cx and cy untouched, so the caller must not use them.
bool LargeFront(uint32_t x, uint32_t y, uint32_t& cx, uint32_t& cy) {
    if (x >= W || y >= H) return false;
    return SmallFront(x, y, cx, cy);
}

// None of these sizes is portrait or card-sized, so the maps contain a mirror but no rotation.
const Placement kPlacements[] = {
    {"800x500 front: unscaled at the top-left, then top to bottom", 800, 500, kFront, SmallFront},
    {"800x500 back: unscaled at the top-left, then left to right", 800, 500, kBack, SmallBack},
    {"2000x1000 front: cut to its top-left 1024 x 640", 2000, 1000, kFront, LargeFront},
};

TEST_F(FormatImageTest, OtherSizesAreDrawnUnscaledOnAWhiteCardAndMirroredBySide) {
    for (const Placement& p : kPlacements) {
        SCOPED_TRACE(p.name);
        GraphicsData entry = Entry(p.side, 0, test::MakeBmp24(p.srcWidth, p.srcHeight, BlockColour));
        Format(entry);
        ASSERT_EQ(error.getId(), 0) << error.getDescription();
        EXPECT_EQ(entry.width, W);
        EXPECT_EQ(entry.height, H);
        BmpView card(entry.imageData);
        ASSERT_EQ(card.width(), static_cast<int32_t>(W));
        ASSERT_EQ(card.height(), static_cast<int32_t>(H));
        for (uint32_t y = 8; y < p.srcHeight; y += 40) {
            for (uint32_t x = 8; x < p.srcWidth; x += 40) {
                uint32_t cx = 0, cy = 0;
                if (!p.map(x, y, cx, cy)) continue;
                ASSERT_EQ(card.at(cx, cy, true), BlockColour(x, y)) << "source (" << x << "," << y << ")";
            }
        }
        // Where the picture does not reach, the card stays white.
        for (uint32_t y = 8; y < H; y += 40) {
            // Walks the card as it was before the mirror and flips each point afterwards. For the
            // 800 x 500 back, x = 808 is past the picture and is looked up at column 215. The 2000
            // x 1000 source covers the whole card, so there each point is skipped.
            for (uint32_t x = 8; x < W; x += 40) {
                if (x < p.srcWidth && y < p.srcHeight) continue;
                const uint32_t cx = p.side == kFront ? x : W - 1 - x;
                const uint32_t cy = p.side == kFront ? H - 1 - y : y;
                ASSERT_EQ(card.at(cx, cy, true), test::kWhite) << "card (" << x << "," << y << ")";
            }
        }
    }
}

// A black layer: a filled rectangle and a one-pixel line, on white.
bool BlackShape(uint32_t x, uint32_t y) { return (x >= 100 && x < 300 && y >= 50 && y < 120) || x == 700; }

// isBlack describes the card after rotation but before the mirror, which is applied here for the
// given side. It is a plain function pointer, so lambdas passed in cannot capture. A failed ASSERT
// leaves only this helper; the calling test goes on.
void ExpectMonoCard(const GraphicsData& entry, int side, bool (*isBlack)(uint32_t, uint32_t)) {
    BmpView card(entry.imageData);
    ASSERT_TRUE(card.valid());
    ASSERT_EQ(card.bitsPerPixel(), 1);
    // Must hold before the two palette entries are indexed below.
    ASSERT_EQ(card.palette().size(), 2u);
    EXPECT_EQ(card.palette()[0], test::kBlack);
    EXPECT_EQ(card.palette()[1], test::kWhite);
    EXPECT_TRUE(Raster::HasCardFormat(entry.imageData, entry.length, Raster::kFormat1bppIndexed));
    for (uint32_t y = 0; y < H; y += 3) {
        // Rows are sampled in steps of three but columns are all visited, because the line at x =
        // 700 is a single pixel wide and a coarser step could miss it.
        for (uint32_t x = 0; x < W; ++x) {
            const uint32_t cx = side == kFront ? x : W - 1 - x;
            const uint32_t cy = side == kFront ? H - 1 - y : y;
            ASSERT_EQ(card.at(cx, cy) == test::kBlack, isBlack(x, y)) << "source (" << x << "," << y << ")";
        }
    }
}

// A black layer already of card size takes the redraw step, not the resize step; the failure test
// below tells the two apart by their texts.
TEST_F(FormatImageTest, CardSizedBlackLayerIsRedrawnMirroredAndBroughtToOneBit) {
    auto bmp = test::MakeBmp24(W, H, [](uint32_t x, uint32_t y) { return BlackShape(x, y) ? test::kBlack : test::kWhite; });
    for (int side : {kFront, kBack}) {
        SCOPED_TRACE(side == kFront ? "front" : "back");
        GraphicsData entry = Entry(side, 2, bmp);
        Format(entry);
        ASSERT_EQ(error.getId(), 0) << error.getDescription();
        ExpectMonoCard(entry, side, BlackShape);
    }
}

// Mended: the other black kinds are brought to 1 bit like the black layer, from whatever
// depth a resize or the rotation left them in.
TEST_F(FormatImageTest, EveryBlackKindEndsAsOneBitData) {
    for (int printType : {2, 3, 6, 7, 8}) {
        SCOPED_TRACE(printType);
        // 900 x 600 is smaller than the card, so these layers are also drawn onto a white card
        // before they are brought to 1 bit.
        GraphicsData entry = Entry(kBack, printType, test::MakeBmp24(900, 600, [](uint32_t x, uint32_t y) {
                                       return BlackShape(x, y) ? test::kBlack : test::kWhite;
                                   }));
        Format(entry);
        ASSERT_EQ(error.getId(), 0) << error.getDescription();
        // The y < 600 limit matters: BlackShape alone is black at x = 700 down to row 639, but the
        // source ends at row 599 and the card below it must be white.
        ExpectMonoCard(entry, kBack, [](uint32_t x, uint32_t y) { return x < 900 && y < 600 && BlackShape(x, y); });
    }
}

TEST_F(FormatImageTest, OneBitPortraitLayerIsRotated) {
    // Wine's GDI+ refuses to rotate 1-bit images; the layer goes through 24 bits on the way.
    GraphicsData entry = Entry(kFront, 2, test::MakeBmp1(H, W, [](uint32_t x, uint32_t y) { return x < 100 && y < 50; }));
    Format(entry);
    ASSERT_EQ(error.getId(), 0) << error.getDescription();
    // Only the rotation is described here, as ExpectMonoCard adds the front's mirror. Source (0,
    // 0) turns to (1023, 0) and is found at (1023, 639).
    ExpectMonoCard(entry, kFront, [](uint32_t x, uint32_t y) {
        // (x, y) of the portrait source is (1023 - y, x) of the card: source x < 100 and
        // y < 50 is card columns 974..1023 and rows 0..99.
        return x >= W - 50 && y < 100;
    });
}

TEST_F(FormatImageTest, OverlayWithAReversedPaletteGetsTheBlackWhitePalette) {
    // Index 0 is white and 1 black in this file; the rasterizer reads bit 0 as black.
    auto bmp = test::MakeBmpIndexed(W, H, 1, {test::kWhite, test::kBlack},
                                    [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(BlackShape(x, y) ? 1 : 0); });
    GraphicsData entry = Entry(kFront, 3, bmp);
    Format(entry);
    ASSERT_EQ(error.getId(), 0) << error.getDescription();
    // The bits have to change together with the palette. A black pixel comes in as index 1 and
    // must leave as index 0; replacing the palette alone would turn the shape white and its
    // surroundings black.
    ExpectMonoCard(entry, kFront, BlackShape);
}

TEST_F(FormatImageTest, GrayDyeBecomesEightBitGrayWithItsPaletteBeforeThePixels) {
    // Produces the full range of gray levels in a slanted pattern, so both a shifted row and a
    // shifted column change the value.
    auto level = [](uint32_t x, uint32_t y) { return static_cast<uint8_t>((x / 4 + y) % 256); };
    GraphicsData entry = Entry(kFront, 5, test::MakeBmp24(W, H, [&](uint32_t x, uint32_t y) {
                                   uint8_t v = level(x, y);
                                   return Rgb{v, v, v};
                               }));
    Format(entry);
    ASSERT_EQ(error.getId(), 0) << error.getDescription();
    BmpView card(entry.imageData);
    ASSERT_EQ(card.bitsPerPixel(), 8);
    ASSERT_EQ(card.palette().size(), 256u);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(card.palette()[i], (Rgb{uint8_t(i), uint8_t(i), uint8_t(i)})) << "entry " << i;
    // File header, info header and 256 palette entries of 4 bytes: the pixels start at byte 1078.
    EXPECT_EQ(card.pixelOffset(), 14u + 40u + 1024u);
    EXPECT_TRUE(Raster::HasCardFormat(entry.imageData, entry.length, Raster::kFormat8bppIndexed));
    // With the palette checked to be a plain ramp, the index is the gray level itself and must
    // match exactly. At (400, 203) the level is (100 + 203) % 256 = 47, read from card row 436.
    for (uint32_t y = 0; y < H; y += 7)
        for (uint32_t x = 0; x < W; x += 5) ASSERT_EQ(card.indexAt(x, H - 1 - y), level(x, y)) << x << "," << y;
}

TEST_F(FormatImageTest, BitmapsOutsideThePlainFormsGoThroughTheDecoder) {
    // 32 bits a pixel: a black layer of that depth still becomes 1-bit black and white, while
    // a colour layer must be 24-bit and is refused.
    auto bmp = test::MakeBmp32(W, H, [](uint32_t x, uint32_t y) { return BlackShape(x, y) ? test::kBlack : test::kWhite; });
    GraphicsData black = Entry(kFront, 2, bmp);
    Format(black);
    ASSERT_EQ(error.getId(), 0) << error.getDescription();
    ExpectMonoCard(black, kFront, BlackShape);
    // Built from the same bytes as the black layer, so the refusal comes from how the entry is to
    // be printed and not from an unreadable image.
    GraphicsData colour = Entry(kBack, 0, bmp);
    Format(colour);
    EXPECT_EQ(error.getId(), 65535);
    EXPECT_EQ(error.getDescription(), "Image conversion error.");
}

TEST_F(FormatImageTest, TheImagesOwnSizeDecidesOverTheEntrysFields) {
    GraphicsData entry = Entry(kFront, 0, test::MakeBmp24(W, H, BlockColour));
    std::swap(entry.width, entry.height);  // the entry claims portrait
    Format(entry);
    ASSERT_EQ(error.getId(), 0) << error.getDescription();
    EXPECT_EQ(entry.width, W);
    EXPECT_EQ(entry.height, H);
    // With only the front's mirror, source (8, 8) sits at (8, 631). Had the swapped fields been
    // believed, the rotation would have put it at (1015, 631).
    EXPECT_EQ(BmpView(entry.imageData).at(8, H - 1 - 8, true), BlockColour(8, 8)) << "not rotated";
}

// The negative height of a top-down file becomes a huge unsigned number in the entry, far above
// the width of 1024. A plain comparison of the two fields would therefore call this landscape
// image portrait.
TEST_F(FormatImageTest, TopDownBitmapIsNotTakenForPortrait) {
    GraphicsData entry = Entry(kFront, 0, test::MakeBmp24(W, H, BlockColour, /*topDown=*/true));
    Format(entry);
    ASSERT_EQ(error.getId(), 0) << error.getDescription();
    EXPECT_EQ(entry.width, W);
    EXPECT_EQ(entry.height, H);
    BmpView card(entry.imageData);
    EXPECT_EQ(card.at(8, H - 1 - 8, true), BlockColour(8, 8));
    // A second point near the opposite corner: row 600 must be found at card row 39, which fails
    // if the rows were read in the wrong direction.
    EXPECT_EQ(card.at(1000, H - 1 - 600, true), BlockColour(1000, 600));
}

// The width and height are what the entry claims; the bytes behind it hold no image that could
// confirm them.
struct FailureCase {
    const char* name;
    uint32_t width, height;
    int printType;
    const char* text;
};

// As the bytes give no size, the claimed size and the print type choose the step, and the error
// text shows which one ran. 300 x 500 is taller than wide and goes to rotation, while 500 x 300
// goes to resizing. At card size, type 2 goes to the mono redraw and type 0 reports the rotation
// text.
TEST_F(FormatImageTest, AnImageThatCannotBeReadFailsWithTheTextOfItsStep) {
    const FailureCase cases[] = {
        {"portrait", 300, 500, 0, "Image rotation error."},
        {"card-sized black", W, H, 2, "Redraw mono image error."},
        {"other size", 500, 300, 0, "Resize image error."},
        {"card-sized colour", W, H, 0, "Image rotation error."},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        GraphicsData entry;
        entry.side = kFront;
        entry.printType = c.printType;
        entry.width = c.width;
        entry.height = c.height;
        entry.imageData.assign(4000, 0x5A);  // no image format GDI+ knows
        entry.length = 4000;
        Format(entry);
        EXPECT_EQ(error.getId(), 65535);
        EXPECT_EQ(error.getType(), Fatal);
        EXPECT_EQ(error.getDescription(), c.text);
        // The name passed as the last argument in Format comes back as the error's component.
        EXPECT_EQ(error.component, "BuildGraphicsLayers");
    }
}

TEST_F(FormatImageTest, TableEntryOutsideTheGraphicsTableIsAnError) {
    JobRegistry registry;
    raster.setGraphicsTable(&registry);
    raster.FormatImage(0, error, "BuildGraphicsLayers");  // no table yet
    EXPECT_EQ(error.getId(), 65535);
    // The entry must be allocated before GetGraphicsData(0) is dereferenced on the next line.
    registry.AllocGraphicsDataStruct();
    *registry.GetGraphicsData(0) = Entry(kFront, 0, test::MakeBmp24(W, H, BlockColour));
    // This test calls FormatImage by index, without the fixture's Format, so it has to clear the
    // 65535 of the first call itself.
    error.reset();
    raster.FormatImage(0, error, "BuildGraphicsLayers");
    EXPECT_EQ(error.getId(), 0) << error.getDescription();
}

TEST(RasterConvertToRgb, SwapsEachPixelAndRefusesRowsPastTheBuffer) {
    Raster raster;
    // The first and last colour values differ by 20 in each pixel, so a pixel left unswapped shows
    // up.
    auto bmp = test::MakeBmp24(3, 2, [](uint32_t x, uint32_t) { return Rgb{uint8_t(10 + x), 20, uint8_t(30 + x)}; });
    // Works in place on the whole file buffer, which is why the view below is made from the same
    // bmp. A row of 3 pixels is 9 bytes, padded to 12 as BMP rows are.
    ASSERT_TRUE(raster.convertToRGB(bmp.data(), static_cast<uint32_t>(bmp.size()), 24, 3, 2));
    BmpView view(bmp);
    EXPECT_EQ(view.at(2, 1, true), (Rgb{12, 20, 32}));
    // Three rows would need 36 bytes of pixels, but the bitmap holds two rows, 24 bytes.
    EXPECT_FALSE(raster.convertToRGB(bmp.data(), static_cast<uint32_t>(bmp.size()), 24, 3, 3));
    // Here the width is too large instead: a single row of 200 pixels already takes 600 bytes.
    EXPECT_FALSE(raster.convertToRGB(bmp.data(), static_cast<uint32_t>(bmp.size()), 24, 200, 2));
}

}  // namespace
}  // namespace tyxo
