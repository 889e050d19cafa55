// Synthetic BMP files for the image and raster tests.
#include "tests/support/TestBitmap.h"

#include <cstdio>
#include <cstring>

namespace tyxo::test {

namespace {

// Builds uncompressed BMP files in memory from per-pixel callbacks and reads such files back.
// Header sizes the whole file and fills in its fields, then the Make functions write palette and
// pixels into the zeroed rest. BmpView parses the fields once in its constructor, and its pixel
// readers rely on them. Both sides take y = 0 as the top row and convert it to the stored row, and
// both share RowBytesOf, so their row layout agrees.
void Put16(std::vector<unsigned char>& b, size_t at, uint32_t v) {
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}
// Low byte first, as BMP requires: 11811 (0x2E23) is stored as 23 2E 00 00.
void Put32(std::vector<unsigned char>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t Get32(const std::vector<unsigned char>& b, size_t at) {
    // The top byte is widened to unsigned first, since shifting a promoted int by 24 could reach
    // its sign bit.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Rows are padded to a multiple of four bytes: 3 pixels of 24 bits are 72 bits, which round up to
// 3 words or 12 bytes.
uint32_t RowBytesOf(uint32_t width, int bits) { return ((width * bits + 31) / 32) * 4; }

std::vector<unsigned char> Header(uint32_t width, uint32_t height, int bits, uint32_t paletteEntries,
                                  bool topDown) {
    // File header, info header, then four bytes per palette entry: 54 without a palette, 62 with
    // two entries, 1078 with 256.
    const uint32_t offset = 14 + 40 + 4 * paletteEntries;
    const uint32_t size = offset + RowBytesOf(width, bits) * height;
    // The zero fill also supplies the compression field (0, uncompressed), the row padding and the
    // fourth byte of each palette entry.
    std::vector<unsigned char> b(size, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, size);
    Put32(b, 10, offset);
    Put32(b, 14, 40);
    Put32(b, 18, width);
    // A negative height marks rows stored top first.
    Put32(b, 22, topDown ? static_cast<uint32_t>(-static_cast<int32_t>(height)) : height);
    Put16(b, 26, 1);
    Put16(b, 28, static_cast<uint32_t>(bits));
    // The field counts pixels per metre: 300 / 0.0254 is about 11811.
    Put32(b, 38, 11811);  // 300 dpi
    Put32(b, 42, 11811);
    Put32(b, 46, paletteEntries);
    return b;
}

}  // namespace

std::string ToString(const Rgb& c) {
    char text[32];
    std::snprintf(text, sizeof text, "(%u,%u,%u)", c.r, c.g, c.b);
    return text;
}

std::vector<unsigned char> MakeBmp24(uint32_t width, uint32_t height, const PixelFunction& pixel, bool topDown) {
    std::vector<unsigned char> b = Header(width, height, 24, 0, topDown);
    const uint32_t rowBytes = RowBytesOf(width, 24);
    for (uint32_t y = 0; y < height; ++y) {
        // Bottom-up files store the last row first: with height 3, y = 0 goes to stored row 2.
        const uint32_t stored = topDown ? y : height - 1 - y;
        unsigned char* row = b.data() + 54 + stored * rowBytes;
        for (uint32_t x = 0; x < width; ++x) {
            Rgb c = pixel(x, y);
            row[3 * x] = c.b;
            row[3 * x + 1] = c.g;
            row[3 * x + 2] = c.r;
        }
    }
    return b;
}

std::vector<unsigned char> MakeBmp32(uint32_t width, uint32_t height, const PixelFunction& pixel) {
    std::vector<unsigned char> b = Header(width, height, 32, 0, false);
    for (uint32_t y = 0; y < height; ++y) {
        // Four bytes per pixel already fill whole words, so these rows need no padding.
        unsigned char* row = b.data() + 54 + (height - 1 - y) * width * 4;
        for (uint32_t x = 0; x < width; ++x) {
            Rgb c = pixel(x, y);
            row[4 * x] = c.b;
            row[4 * x + 1] = c.g;
            row[4 * x + 2] = c.r;
            row[4 * x + 3] = 0;
        }
    }
    return b;
}

std::vector<unsigned char> MakeBmpIndexed(uint32_t width, uint32_t height, int bits, const std::vector<Rgb>& palette,
                                          const std::function<uint8_t(uint32_t, uint32_t)>& index) {
    std::vector<unsigned char> b = Header(width, height, bits, static_cast<uint32_t>(palette.size()), false);
    for (size_t i = 0; i < palette.size(); ++i) {
        b[54 + 4 * i] = palette[i].b;
        b[54 + 4 * i + 1] = palette[i].g;
        b[54 + 4 * i + 2] = palette[i].r;
    }
    const uint32_t offset = Get32(b, 10);
    const uint32_t rowBytes = RowBytesOf(width, bits);
    for (uint32_t y = 0; y < height; ++y) {
        unsigned char* row = b.data() + offset + (height - 1 - y) * rowBytes;
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t v = index(x, y);
            if (bits == 8) {
                row[x] = v;
            } else if (v) {
                // The leftmost pixel is the high bit: x = 10 sets 0x20 in byte 1. Zero pixels need
                // no write because the buffer starts cleared.
                row[x / 8] |= static_cast<unsigned char>(0x80u >> (x % 8));
            }
        }
    }
    return b;
}

std::vector<unsigned char> MakeBmp1(uint32_t width, uint32_t height,
                                    const std::function<bool(uint32_t, uint32_t)>& isBlack) {
    // The palette order makes index 0 black and 1 white, hence the inverted-looking result of the
    // callback.
    return MakeBmpIndexed(width, height, 1, {kBlack, kWhite},
                          [&](uint32_t x, uint32_t y) { return static_cast<uint8_t>(isBlack(x, y) ? 0 : 1); });
}

std::vector<unsigned char> MakeBmp8Gray(uint32_t width, uint32_t height,
                                        const std::function<uint8_t(uint32_t, uint32_t)>& level) {
    // Entry i is gray level i, so a pixel's index is its level.
    std::vector<Rgb> gray(256);
    for (int i = 0; i < 256; ++i) gray[i] = Rgb{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
    return MakeBmpIndexed(width, height, 8, gray, level);
}

// The view keeps a reference to bytes, so the vector must outlive it and stay unchanged. Every
// early return leaves valid() false.
BmpView::BmpView(const std::vector<unsigned char>& bytes) : mBytes(bytes) {
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return;
    mOffset = Get32(bytes, 10);
    const uint32_t infoSize = Get32(bytes, 14);
    mWidth = static_cast<int32_t>(Get32(bytes, 18));
    const int32_t height = static_cast<int32_t>(Get32(bytes, 22));
    mTopDown = height < 0;
    mHeight = mTopDown ? -height : height;
    mBits = bytes[28] | (bytes[29] << 8);
    // The field at 30 is the compression; only 0, plain rows, can be read here.
    if (mWidth <= 0 || mHeight <= 0 || Get32(bytes, 30) != 0) return;
    mRowBytes = RowBytesOf(static_cast<uint32_t>(mWidth), mBits);
    if (mBits <= 8) {
        uint32_t entries = Get32(bytes, 46);
        // A count of zero means the full palette for the depth, such as 16 entries for 4 bits.
        if (entries == 0) entries = 1u << mBits;
        for (uint32_t i = 0; i < entries; ++i) {
            // The palette starts after the info header, whose stated size may be more than 40.
            const size_t at = 14 + infoSize + 4 * i;
            if (at + 3 > bytes.size()) return;
            mPalette.push_back(Rgb{bytes[at + 2], bytes[at + 1], bytes[at]});
        }
    }
    // Computed in 64 bits so that a large height cannot wrap the sum and pass the check.
    mValid = static_cast<uint64_t>(mOffset) + static_cast<uint64_t>(mRowBytes) * mHeight <= bytes.size();
}

uint32_t BmpView::rowOffset(uint32_t y) const {
    const uint32_t stored = mTopDown ? y : static_cast<uint32_t>(mHeight) - 1 - y;
    return mOffset + stored * mRowBytes;
}

// Neither the coordinates nor valid() is checked; the caller must stay inside a valid picture.
uint8_t BmpView::indexAt(uint32_t x, uint32_t y) const {
    const unsigned char* row = mBytes.data() + rowOffset(y);
    if (mBits == 8) return row[x];
    // The even pixel of each pair sits in the high four bits.
    if (mBits == 4) return (row[x / 2] >> ((x % 2) ? 0 : 4)) & 0x0F;
    return (row[x / 8] >> (7 - x % 8)) & 1;
}

Rgb BmpView::at(uint32_t x, uint32_t y, bool swapped) const {
    const unsigned char* row = mBytes.data() + rowOffset(y);
    if (mBits == 24 || mBits == 32) {
        const unsigned char* p = row + x * (mBits / 8);
        return swapped ? Rgb{p[0], p[1], p[2]} : Rgb{p[2], p[1], p[0]};
    }
    const uint8_t i = indexAt(x, y);
    // An index beyond the palette reads as black.
    return i < mPalette.size() ? mPalette[i] : Rgb{};
}

}  // namespace tyxo::test
