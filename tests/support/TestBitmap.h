// Small synthetic BMP files for image and raster tests: built pixel by pixel, and read
// back pixel by pixel through their palette, whatever their depth and row order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tyxo::test {

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kRed{255, 0, 0};
inline constexpr Rgb kGreen{0, 255, 0};
inline constexpr Rgb kBlue{0, 0, 255};

std::string ToString(const Rgb& colour);

// Colour of pixel (x, y), y = 0 the top row of the picture.
using PixelFunction = std::function<Rgb(uint32_t x, uint32_t y)>;

// A 24-bit BMP (B G R in the file, bottom-up unless topDown).
std::vector<unsigned char> MakeBmp24(uint32_t width, uint32_t height, const PixelFunction& pixel,
                                     bool topDown = false);
// A 32-bit BMP (B G R and an unused byte), which the plain reader leaves to the decoder.
std::vector<unsigned char> MakeBmp32(uint32_t width, uint32_t height, const PixelFunction& pixel);
// An indexed BMP of 1 or 8 bits with the given palette; index(x, y) picks the entry.
std::vector<unsigned char> MakeBmpIndexed(uint32_t width, uint32_t height, int bitsPerPixel,
                                          const std::vector<Rgb>& palette,
                                          const std::function<uint8_t(uint32_t x, uint32_t y)>& index);
// 1-bit with the palette black, white; black where isBlack(x, y).
std::vector<unsigned char> MakeBmp1(uint32_t width, uint32_t height,
                                    const std::function<bool(uint32_t x, uint32_t y)>& isBlack);
// 8-bit with a 256-level gray palette.
std::vector<unsigned char> MakeBmp8Gray(uint32_t width, uint32_t height,
                                        const std::function<uint8_t(uint32_t x, uint32_t y)>& level);

// A parsed BMP file.
class BmpView {
public:
    explicit BmpView(const std::vector<unsigned char>& bytes);
    bool valid() const { return mValid; }
    int32_t width() const { return mWidth; }
    int32_t height() const { return mHeight; }  // magnitude
    int bitsPerPixel() const { return mBits; }
    uint32_t pixelOffset() const { return mOffset; }
    uint32_t rowBytes() const { return mRowBytes; }
    const std::vector<Rgb>& palette() const { return mPalette; }
    // The colour of pixel (x, y), y = 0 the top row as displayed; for 24-bit data the
    // bytes are taken as B G R unless swapped (the rasterizer's R G B order).
    Rgb at(uint32_t x, uint32_t y, bool swapped = false) const;
    // The raw palette index of an indexed pixel.
    uint8_t indexAt(uint32_t x, uint32_t y) const;
    // The byte offset in the file of row `storedRow` as stored (0 the first stored row).
    uint32_t storedRowOffset(uint32_t storedRow) const { return mOffset + storedRow * mRowBytes; }

private:
    uint32_t rowOffset(uint32_t y) const;

    const std::vector<unsigned char>& mBytes;
    bool mValid = false;
    int32_t mWidth = 0;
    int32_t mHeight = 0;
    bool mTopDown = false;
    int mBits = 0;
    uint32_t mOffset = 0;
    uint32_t mRowBytes = 0;
    std::vector<Rgb> mPalette;
};

}  // namespace tyxo::test
