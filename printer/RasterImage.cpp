// Raster's image preparation with GDI+ and GDI: a client bitmap becomes a card image,
// landscape 1024 x 640 at 300 dpi, mirrored for the head, in its print type's bit depth.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>
#include <wrl/client.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

#include "core/DebugTrace.h"
#include "core/PanelFormat.h"
#include "core/StatusCodes.h"
#include "printer/JobRegistry.h"
#include "printer/Raster.h"

namespace tyxo {

namespace {

using Microsoft::WRL::ComPtr;

constexpr char kSource[] = "Raster";
constexpr float kCardDpi = static_cast<float>(panel::kCardDpi);
constexpr uint32_t kMaxEncodedBytes = 256u * 1024u * 1024u;

// GDI+ for the length of one operation.
class GdiplusSession {
public:
    GdiplusSession() {
        Gdiplus::GdiplusStartupInput input;
        mStarted = Gdiplus::GdiplusStartup(&mToken, &input, nullptr) == Gdiplus::Ok;
        if (!mStarted) DebugTrace("Raster - GdiplusStartup failed");
    }
    ~GdiplusSession() {
        if (mStarted) Gdiplus::GdiplusShutdown(mToken);
    }
    GdiplusSession(const GdiplusSession&) = delete;
    GdiplusSession& operator=(const GdiplusSession&) = delete;
    bool started() const { return mStarted; }

private:
    ULONG_PTR mToken = 0;
    bool mStarted = false;
};

// A movable global memory block, freed on every way out.
class GlobalBlock {
public:
    explicit GlobalBlock(SIZE_T size) : mBlock(size ? ::GlobalAlloc(GMEM_MOVEABLE, size) : nullptr) {}
    ~GlobalBlock() {
        if (mBlock) ::GlobalFree(mBlock);
    }
    GlobalBlock(const GlobalBlock&) = delete;
    GlobalBlock& operator=(const GlobalBlock&) = delete;
    HGLOBAL get() const { return mBlock; }

private:
    HGLOBAL mBlock;
};

uint32_t ReadLE32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

int BitsPerPixelOf(const std::vector<unsigned char>& data, uint32_t length) {
    return length >= 30 && data.size() >= 30 ? data[28] : 0;
}

// An image loaded from BMP bytes, with the block it was read from kept alive beside it.
struct LoadedImage {
    std::unique_ptr<GlobalBlock> block;
    std::unique_ptr<Gdiplus::Image> image;
};

// Pixel-row blocks of decoded and turned images, kept for the next image (three at most, of
// card size or so): a fresh block that large is new memory from the system each time, and the first
// touch of its pages costs more than the copy of the rows into it.
class RowBlocks {
public:
    static std::vector<unsigned char> take(size_t bytes) {
        std::vector<unsigned char> block;
        {
            std::lock_guard<std::mutex> guard(sLock);
            if (!sKept.empty()) {
                block = std::move(sKept.back());
                sKept.pop_back();
            }
        }
        block.resize(bytes);
        return block;
    }
    static void give(std::vector<unsigned char>& block) {
        if (block.capacity() == 0 || block.capacity() > kMostKeptBytes) return;
        std::lock_guard<std::mutex> guard(sLock);
        if (sKept.size() < kKept) sKept.push_back(std::move(block));
    }

private:
    static constexpr size_t kKept = 3;
    static constexpr size_t kMostKeptBytes = 4u * 1024u * 1024u;
    static inline std::mutex sLock;
    static inline std::vector<std::vector<unsigned char>> sKept;
};

// The three bytes (blue, green, red) of each palette entry of an indexed bitmap of 1 or 8
// bits; false for any other format or a palette that cannot be read.
bool PaletteColours(Gdiplus::Bitmap& bitmap, uint32_t bits, std::vector<unsigned char>& bgr) {
    const INT size = bitmap.GetPaletteSize();
    if (size < static_cast<INT>(sizeof(Gdiplus::ColorPalette))) return false;
    std::vector<unsigned char> memory(static_cast<size_t>(size));
    auto* palette = reinterpret_cast<Gdiplus::ColorPalette*>(memory.data());
    if (bitmap.GetPalette(palette, size) != Gdiplus::Ok) return false;
    // An index past the palette reads as black.
    bgr.assign(3u << bits, 0);
    for (UINT i = 0; i < palette->Count && i < (1u << bits); ++i) {
        const Gdiplus::Color c(palette->Entries[i]);
        bgr[3 * i] = c.GetB();
        bgr[3 * i + 1] = c.GetG();
        bgr[3 * i + 2] = c.GetR();
    }
    return true;
}

// Copies the top-left w x h pixels of an indexed bitmap of 1 or 8 bits into 24-bit rows,
// each index looked up in the palette; false when the bitmap is of another kind.
bool ExpandIndexed(Gdiplus::Bitmap& source, uint32_t w, uint32_t h, const std::function<unsigned char*(uint32_t)>& row) {
    const Gdiplus::PixelFormat format = source.GetPixelFormat();
    const uint32_t bits = format == PixelFormat1bppIndexed ? 1 : (format == PixelFormat8bppIndexed ? 8 : 0);
    std::vector<unsigned char> bgr;
    if (bits == 0 || !PaletteColours(source, bits, bgr)) return false;
    Gdiplus::Rect part(0, 0, static_cast<INT>(w), static_cast<INT>(h));
    Gdiplus::BitmapData pixels{};
    if (source.LockBits(&part, Gdiplus::ImageLockModeRead, format, &pixels) != Gdiplus::Ok) return false;
    for (uint32_t y = 0; y < h; ++y) {
        const unsigned char* in = static_cast<const unsigned char*>(pixels.Scan0) + static_cast<ptrdiff_t>(y) * pixels.Stride;
        unsigned char* out = row(y);
        if (bits == 8) {
            for (uint32_t x = 0; x < w; ++x, out += 3) std::memcpy(out, &bgr[3u * in[x]], 3);
        } else {
            for (uint32_t x = 0; x < w; ++x, out += 3) std::memcpy(out, &bgr[3u * ((in[x / 8] >> (7 - x % 8)) & 1u)], 3);
        }
    }
    source.UnlockBits(&pixels);
    return true;
}

// The image's pixels copied unscaled onto a new white 24-bit bitmap of the given size at
// (0, 0), what lies outside cut off, transparent pixels laid over the white: what drawing it
// at its own pixel size does, without GDI+'s drawing, which is slow under Wine. An indexed
// image is looked up in its palette here, row by row: GDI+'s own conversion goes pixel by
// pixel under Wine.
std::unique_ptr<Gdiplus::Bitmap> CopyOnto(Gdiplus::Bitmap& source, uint32_t width, uint32_t height) {
    auto canvas = std::make_unique<Gdiplus::Bitmap>(static_cast<INT>(width), static_cast<INT>(height),
                                                    PixelFormat24bppRGB);
    if (canvas->GetLastStatus() != Gdiplus::Ok) return nullptr;
    Gdiplus::Rect all(0, 0, static_cast<INT>(width), static_cast<INT>(height));
    Gdiplus::BitmapData target{};
    if (canvas->LockBits(&all, Gdiplus::ImageLockModeWrite, PixelFormat24bppRGB, &target) != Gdiplus::Ok)
        return nullptr;
    auto targetRow = [&](uint32_t row) { return static_cast<unsigned char*>(target.Scan0) + static_cast<ptrdiff_t>(row) * target.Stride; };
    const uint32_t w = std::min<uint32_t>(width, source.GetWidth());
    const uint32_t h = std::min<uint32_t>(height, source.GetHeight());
    // Only what the image does not cover is painted white.
    for (uint32_t row = 0; row < height; ++row) {
        const uint32_t covered = row < h ? w : 0;
        std::memset(targetRow(row) + static_cast<size_t>(covered) * 3, 0xFF, static_cast<size_t>(width - covered) * 3);
    }
    bool copied = true;
    if (w > 0 && h > 0 && !ExpandIndexed(source, w, h, targetRow)) {
        const bool alpha = Gdiplus::IsAlphaPixelFormat(source.GetPixelFormat()) != FALSE;
        Gdiplus::Rect part(0, 0, static_cast<INT>(w), static_cast<INT>(h));
        Gdiplus::BitmapData pixels{};
        copied = source.LockBits(&part, Gdiplus::ImageLockModeRead, alpha ? PixelFormat32bppARGB : PixelFormat24bppRGB,
                                 &pixels) == Gdiplus::Ok;
        if (copied) {
            for (uint32_t row = 0; row < h; ++row) {
                const unsigned char* in = static_cast<const unsigned char*>(pixels.Scan0) + static_cast<ptrdiff_t>(row) * pixels.Stride;
                unsigned char* out = targetRow(row);
                if (!alpha) {
                    std::memcpy(out, in, static_cast<size_t>(w) * 3);
                    continue;
                }
                for (uint32_t x = 0; x < w; ++x, in += 4, out += 3) {
                    const unsigned a = in[3];
                    for (int c = 0; c < 3; ++c) out[c] = static_cast<unsigned char>((in[c] * a + 255u * (255u - a) + 127u) / 255u);
                }
            }
            source.UnlockBits(&pixels);
        }
    }
    canvas->UnlockBits(&target);
    if (!copied) return nullptr;
    canvas->SetResolution(kCardDpi, kCardDpi);
    return canvas;
}

// A quarter turn clockwise, or a mirror left to right or top to bottom, of a 24-bit bitmap,
// made row by row into a new bitmap; null for any other turn or format (GDI+ then does it:
// under Wine it goes pixel by pixel through a second copy).
std::unique_ptr<Gdiplus::Bitmap> Turn24(Gdiplus::Bitmap& source, int rotateFlipType, std::vector<unsigned char>& rows) {
    if (source.GetPixelFormat() != PixelFormat24bppRGB) return nullptr;
    if (rotateFlipType != Raster::kRotate90 && rotateFlipType != Raster::kMirrorLeftRight &&
        rotateFlipType != Raster::kMirrorTopBottom)
        return nullptr;
    const uint32_t w = source.GetWidth(), h = source.GetHeight();
    const bool quarter = rotateFlipType == Raster::kRotate90;
    const uint32_t outW = quarter ? h : w, outH = quarter ? w : h;
    // The new bitmap is made on rows of its own: GDI+ would take fresh memory for them.
    const size_t stride = (static_cast<size_t>(outW) * 3 + 3) & ~static_cast<size_t>(3);
    rows = RowBlocks::take(stride * outH);
    auto turned = std::make_unique<Gdiplus::Bitmap>(static_cast<INT>(outW), static_cast<INT>(outH),
                                                    static_cast<INT>(stride), PixelFormat24bppRGB, rows.data());
    if (turned->GetLastStatus() != Gdiplus::Ok) return nullptr;
    Gdiplus::Rect from(0, 0, static_cast<INT>(w), static_cast<INT>(h));
    Gdiplus::Rect to(0, 0, static_cast<INT>(outW), static_cast<INT>(outH));
    Gdiplus::BitmapData in{}, out{};
    if (source.LockBits(&from, Gdiplus::ImageLockModeRead, PixelFormat24bppRGB, &in) != Gdiplus::Ok) return nullptr;
    if (turned->LockBits(&to, Gdiplus::ImageLockModeWrite, PixelFormat24bppRGB, &out) != Gdiplus::Ok) {
        source.UnlockBits(&in);
        return nullptr;
    }
    auto inRow = [&](uint32_t y) { return static_cast<const unsigned char*>(in.Scan0) + static_cast<ptrdiff_t>(y) * in.Stride; };
    auto outRow = [&](uint32_t y) { return static_cast<unsigned char*>(out.Scan0) + static_cast<ptrdiff_t>(y) * out.Stride; };
    if (rotateFlipType == Raster::kMirrorTopBottom) {
        for (uint32_t y = 0; y < h; ++y) std::memcpy(outRow(y), inRow(h - 1 - y), static_cast<size_t>(w) * 3);
    } else if (rotateFlipType == Raster::kMirrorLeftRight) {
        for (uint32_t y = 0; y < h; ++y) {
            const unsigned char* p = inRow(y) + static_cast<size_t>(w) * 3;
            unsigned char* q = outRow(y);
            for (uint32_t x = 0; x < w; ++x, q += 3) {
                p -= 3;
                std::memcpy(q, p, 3);
            }
        }
    } else {
        // Turned clockwise: the source's column x, read bottom to top, is row x of the result.
        // Done in bands of source rows, so that the rows being read stay in the cache.
        constexpr uint32_t kBand = 32;
        for (uint32_t top = 0; top < h; top += kBand) {
            const uint32_t bottom = std::min(h, top + kBand);
            for (uint32_t x = 0; x < w; ++x) {
                unsigned char* q = outRow(x) + static_cast<size_t>(h - bottom) * 3;
                for (uint32_t y = bottom; y-- > top; q += 3) std::memcpy(q, inRow(y) + static_cast<size_t>(x) * 3, 3);
            }
        }
    }
    turned->UnlockBits(&out);
    source.UnlockBits(&in);
    // The new bitmap keeps GDI+'s own resolution, as the bitmap of GDI+'s turn does here.
    return turned;
}

// The byte with its eight bits in the other order.
unsigned char ReversedBits(unsigned char b) {
    static const auto table = [] {
        std::array<unsigned char, 256> t{};
        for (unsigned v = 0; v < 256; ++v) {
            unsigned r = 0;
            for (unsigned bit = 0; bit < 8; ++bit) r |= ((v >> bit) & 1u) << (7 - bit);
            t[v] = static_cast<unsigned char>(r);
        }
        return t;
    }();
    return table[b];
}

// An indexed bitmap of 1 or 8 bits mirrored left to right into a new one with its palette;
// null for any other format.
std::unique_ptr<Gdiplus::Bitmap> MirrorIndexed(Gdiplus::Bitmap& source) {
    const Gdiplus::PixelFormat format = source.GetPixelFormat();
    if (format != PixelFormat1bppIndexed && format != PixelFormat8bppIndexed) return nullptr;
    const uint32_t w = source.GetWidth(), h = source.GetHeight();
    const INT paletteSize = source.GetPaletteSize();
    if (paletteSize < static_cast<INT>(sizeof(Gdiplus::ColorPalette))) return nullptr;
    std::vector<unsigned char> paletteMemory(static_cast<size_t>(paletteSize));
    auto* palette = reinterpret_cast<Gdiplus::ColorPalette*>(paletteMemory.data());
    if (source.GetPalette(palette, paletteSize) != Gdiplus::Ok) return nullptr;
    auto mirrored = std::make_unique<Gdiplus::Bitmap>(static_cast<INT>(w), static_cast<INT>(h), format);
    if (mirrored->GetLastStatus() != Gdiplus::Ok || mirrored->SetPalette(palette) != Gdiplus::Ok) return nullptr;
    Gdiplus::Rect all(0, 0, static_cast<INT>(w), static_cast<INT>(h));
    Gdiplus::BitmapData in{}, out{};
    if (source.LockBits(&all, Gdiplus::ImageLockModeRead, format, &in) != Gdiplus::Ok) return nullptr;
    if (mirrored->LockBits(&all, Gdiplus::ImageLockModeWrite, format, &out) != Gdiplus::Ok) {
        source.UnlockBits(&in);
        return nullptr;
    }
    const bool eight = format == PixelFormat8bppIndexed;
    for (uint32_t y = 0; y < h; ++y) {
        const unsigned char* p = static_cast<const unsigned char*>(in.Scan0) + static_cast<ptrdiff_t>(y) * in.Stride;
        unsigned char* q = static_cast<unsigned char*>(out.Scan0) + static_cast<ptrdiff_t>(y) * out.Stride;
        if (eight) {
            for (uint32_t x = 0; x < w; ++x) q[x] = p[w - 1 - x];
            continue;
        }
        if (w % 8 == 0) {
            // Whole bytes: each is the bit-reversal of its counterpart from the other end.
            const uint32_t bytes = w / 8;
            for (uint32_t i = 0; i < bytes; ++i) q[i] = ReversedBits(p[bytes - 1 - i]);
            continue;
        }
        std::memset(q, 0, (w + 7) / 8);
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t from = w - 1 - x;
            if ((p[from / 8] >> (7 - from % 8)) & 1u) q[x / 8] |= static_cast<unsigned char>(0x80u >> (x % 8));
        }
    }
    mirrored->UnlockBits(&out);
    source.UnlockBits(&in);
    mirrored->SetResolution(source.GetHorizontalResolution(), source.GetVerticalResolution());
    return mirrored;
}

}  // namespace

// BMP bytes decoded; the block the decoder reads from outlives the bitmap.
struct DecodedImage {
    DecodedImage() = default;
    DecodedImage(const DecodedImage&) = delete;
    DecodedImage& operator=(const DecodedImage&) = delete;
    ~DecodedImage() {
        bitmap.reset();  // the bitmap lets go of the rows before they are kept for another image
        RowBlocks::give(pixels);
        RowBlocks::give(turned);
    }

    std::unique_ptr<GlobalBlock> block;
    std::vector<unsigned char> pixels;  // the pixel rows a plain BMP's bitmap is made on
    std::vector<unsigned char> turned;  // the rows of the last turn's bitmap
    std::unique_ptr<Gdiplus::Bitmap> bitmap;
};

namespace {

// keepPalette: an image already at its final depth is mirrored as it is, palette and all.
bool RotateBitmap(DecodedImage& image, int rotateFlipType, bool keepPalette = false) {
    std::unique_ptr<Gdiplus::Bitmap>& bitmap = image.bitmap;
    if (keepPalette && rotateFlipType == Raster::kMirrorLeftRight) {
        if (std::unique_ptr<Gdiplus::Bitmap> mirrored = MirrorIndexed(*bitmap)) {
            mirrored->SetResolution(kCardDpi, kCardDpi);
            bitmap = std::move(mirrored);
            return true;
        }
    }
    // Wine's GDI+ refuses to rotate or flip 1-bit images; an indexed image is turned into
    // 24-bit first (on Windows the result is the same), the bit-depth step comes later.
    if (Gdiplus::IsIndexedPixelFormat(bitmap->GetPixelFormat())) {
        std::unique_ptr<Gdiplus::Bitmap> redrawn = CopyOnto(*bitmap, bitmap->GetWidth(), bitmap->GetHeight());
        if (!redrawn) return false;
        bitmap = std::move(redrawn);
    }
    bitmap->SetResolution(kCardDpi, kCardDpi);
    std::vector<unsigned char> rows;
    if (std::unique_ptr<Gdiplus::Bitmap> turned = Turn24(*bitmap, rotateFlipType, rows)) {
        bitmap = std::move(turned);
        // The bitmap before may have been made on the last turn's rows: they are free now.
        RowBlocks::give(image.turned);
        image.turned = std::move(rows);
        return true;
    }
    RowBlocks::give(rows);
    const Gdiplus::Status rotated = bitmap->RotateFlip(static_cast<Gdiplus::RotateFlipType>(rotateFlipType));
    if (rotated != Gdiplus::Ok) DebugTrace("Raster - RotateFlip failed, status:%d", static_cast<int>(rotated));
    return rotated == Gdiplus::Ok;
}

bool ResizeBitmap(std::unique_ptr<Gdiplus::Bitmap>& bitmap, uint32_t width, uint32_t height) {
    // A 24-bit image of the size already is what the copy would give.
    if (bitmap->GetPixelFormat() == PixelFormat24bppRGB && bitmap->GetWidth() == width &&
        bitmap->GetHeight() == height) {
        bitmap->SetResolution(kCardDpi, kCardDpi);
        return true;
    }
    std::unique_ptr<Gdiplus::Bitmap> canvas = CopyOnto(*bitmap, width, height);
    if (!canvas) return false;
    bitmap = std::move(canvas);
    return true;
}

constexpr double kMetresPerInch = 0.0254;

Gdiplus::PixelFormat PlainFormatOf(uint32_t bits) {
    switch (bits) {
        case 1: return PixelFormat1bppIndexed;
        case 8: return PixelFormat8bppIndexed;
        case 24: return PixelFormat24bppRGB;
        default: return 0;
    }
}

uint32_t BitsOfFormat(Gdiplus::PixelFormat format) {
    switch (format) {
        case PixelFormat1bppIndexed: return 1;
        case PixelFormat8bppIndexed: return 8;
        case PixelFormat24bppRGB: return 24;
        default: return 0;
    }
}

// An uncompressed BMP of 1, 8 or 24 bits, the form every client bitmap and every card image
// has, becomes a GDI+ bitmap on a copy of its rows with no decoder run; false for any other
// file (the decoder then reads it). Every size is checked against the file's length.
bool DecodePlainBmp(const std::vector<unsigned char>& data, uint32_t length, DecodedImage& decoded) {
    if (length < 54 || data.size() < length || data[0] != 'B' || data[1] != 'M') return false;
    const unsigned char* b = data.data();
    const uint32_t offset = ReadLE32(b + 10);
    const uint32_t infoSize = ReadLE32(b + 14);
    const int32_t width = static_cast<int32_t>(ReadLE32(b + 18));
    const int32_t signedHeight = static_cast<int32_t>(ReadLE32(b + 22));
    const uint32_t planes = b[26] | (b[27] << 8);
    const uint32_t bits = b[28] | (b[29] << 8);
    const Gdiplus::PixelFormat format = PlainFormatOf(bits);
    if (infoSize < 40 || infoSize > 124 || planes != 1 || format == 0 || ReadLE32(b + 30) != BI_RGB) return false;
    if (width <= 0 || width > 32768 || signedHeight == 0 || signedHeight < -32768 || signedHeight > 32768) return false;
    const uint32_t height = static_cast<uint32_t>(signedHeight < 0 ? -signedHeight : signedHeight);
    const uint64_t stride = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
    const uint32_t maxEntries = bits <= 8 ? (1u << bits) : 0;
    uint32_t entries = bits <= 8 ? ReadLE32(b + 46) : 0;
    if (bits <= 8 && entries == 0) entries = maxEntries;
    if (entries > maxEntries) return false;
    const uint64_t paletteAt = 14ull + infoSize;
    if (paletteAt + 4ull * entries > offset || offset > length || stride * height > length - offset) return false;

    // Rows top-down with a positive stride: Wine's GDI+ mishandles bitmaps of negative stride.
    decoded.pixels = RowBlocks::take(stride * height);
    const bool bottomUp = signedHeight > 0;
    for (uint32_t row = 0; row < height; ++row)
        std::memcpy(decoded.pixels.data() + row * stride, b + offset + (bottomUp ? height - 1 - row : row) * stride,
                    stride);
    decoded.bitmap = std::make_unique<Gdiplus::Bitmap>(width, static_cast<INT>(height), static_cast<INT>(stride),
                                                       format, decoded.pixels.data());
    if (decoded.bitmap->GetLastStatus() != Gdiplus::Ok) return false;
    if (maxEntries != 0) {
        // Indexes past a short palette read as black, never past the palette.
        std::vector<unsigned char> memory(sizeof(Gdiplus::ColorPalette) + maxEntries * sizeof(Gdiplus::ARGB), 0);
        auto* palette = reinterpret_cast<Gdiplus::ColorPalette*>(memory.data());
        palette->Flags = 0;
        palette->Count = maxEntries;
        for (uint32_t i = 0; i < maxEntries; ++i) {
            const unsigned char* quad = b + paletteAt + 4 * i;
            palette->Entries[i] = i < entries ? Gdiplus::Color::MakeARGB(255, quad[2], quad[1], quad[0])
                                              : Gdiplus::Color::MakeARGB(255, 0, 0, 0);
        }
        if (decoded.bitmap->SetPalette(palette) != Gdiplus::Ok) return false;
    }
    const uint32_t xPpm = ReadLE32(b + 38), yPpm = ReadLE32(b + 42);
    if (xPpm > 0 && yPpm > 0)
        decoded.bitmap->SetResolution(static_cast<Gdiplus::REAL>(xPpm * kMetresPerInch),
                                      static_cast<Gdiplus::REAL>(yPpm * kMetresPerInch));
    return true;
}

void Put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// A 1-, 8- or 24-bit bitmap written as an uncompressed bottom-up BMP, or mirrored top to
// bottom (its rows stored in the other order); false for any other pixel format (the
// encoder then writes it).
bool EncodePlainBmp(Gdiplus::Bitmap& bitmap, std::vector<unsigned char>& data, uint32_t& length,
                    bool mirrorTopBottom = false) {
    const Gdiplus::PixelFormat format = bitmap.GetPixelFormat();
    const uint32_t bits = BitsOfFormat(format);
    if (bits == 0) return false;
    const uint32_t width = bitmap.GetWidth(), height = bitmap.GetHeight();
    std::vector<Gdiplus::ARGB> colours;
    if (bits <= 8) {
        const INT size = bitmap.GetPaletteSize();
        if (size < static_cast<INT>(sizeof(Gdiplus::ColorPalette))) return false;
        std::vector<unsigned char> memory(static_cast<size_t>(size));
        auto* palette = reinterpret_cast<Gdiplus::ColorPalette*>(memory.data());
        if (bitmap.GetPalette(palette, size) != Gdiplus::Ok || palette->Count == 0 || palette->Count > (1u << bits))
            return false;
        colours.assign(palette->Entries, palette->Entries + palette->Count);
    }
    const uint64_t stride = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
    const uint64_t offset = 14 + 40 + 4ull * colours.size();
    const uint64_t total = offset + stride * height;
    if (total > kMaxEncodedBytes) return false;
    Gdiplus::Rect all(0, 0, static_cast<INT>(width), static_cast<INT>(height));
    Gdiplus::BitmapData pixels{};
    if (bitmap.LockBits(&all, Gdiplus::ImageLockModeRead, format, &pixels) != Gdiplus::Ok) return false;
    // Written over the caller's bytes in place when they are about the size (the decoded
    // image never points into them): a fresh block this large costs more to touch than to
    // fill. A much smaller result gets a block of its own, so that no spare room is kept.
    std::vector<unsigned char> fresh;
    const bool inPlace = data.capacity() >= total && data.capacity() / 2 <= total;
    std::vector<unsigned char>& out = inPlace ? data : fresh;
    out.resize(static_cast<size_t>(total));
    unsigned char* p = out.data();
    std::memset(p, 0, static_cast<size_t>(offset));
    p[0] = 'B';
    p[1] = 'M';
    Put32(p + 2, static_cast<uint32_t>(total));
    Put32(p + 10, static_cast<uint32_t>(offset));
    Put32(p + 14, 40);
    Put32(p + 18, width);
    Put32(p + 22, height);
    p[26] = 1;
    p[28] = static_cast<unsigned char>(bits);
    Put32(p + 34, static_cast<uint32_t>(stride * height));
    Put32(p + 38, static_cast<uint32_t>(bitmap.GetHorizontalResolution() / kMetresPerInch + 0.5));
    Put32(p + 42, static_cast<uint32_t>(bitmap.GetVerticalResolution() / kMetresPerInch + 0.5));
    Put32(p + 46, static_cast<uint32_t>(colours.size()));
    for (size_t i = 0; i < colours.size(); ++i) {
        const Gdiplus::Color c(colours[i]);
        p[54 + 4 * i] = c.GetB();
        p[54 + 4 * i + 1] = c.GetG();
        p[54 + 4 * i + 2] = c.GetR();
    }
    const size_t rowBytes = (static_cast<size_t>(width) * bits + 7) / 8;
    for (uint32_t row = 0; row < height; ++row) {
        unsigned char* at = p + offset + (mirrorTopBottom ? row : height - 1 - row) * stride;
        std::memcpy(at, static_cast<const unsigned char*>(pixels.Scan0) + static_cast<ptrdiff_t>(row) * pixels.Stride,
                    rowBytes);
        std::memset(at + rowBytes, 0, static_cast<size_t>(stride) - rowBytes);
    }
    bitmap.UnlockBits(&pixels);
    if (!inPlace) data.swap(fresh);
    length = static_cast<uint32_t>(total);
    return true;
}

}  // namespace

int Raster::getEncoderClsid(const wchar_t* mimeType, CLSID* clsid) {
    UINT count = 0, size = 0;
    if (Gdiplus::GetImageEncodersSize(&count, &size) != Gdiplus::Ok || size == 0) return -1;
    std::vector<unsigned char> buffer(size);
    auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    if (Gdiplus::GetImageEncoders(count, size, encoders) != Gdiplus::Ok) return -1;
    for (UINT i = 0; i < count; ++i) {
        if (encoders[i].MimeType != nullptr && std::wcscmp(encoders[i].MimeType, mimeType) == 0) {
            *clsid = encoders[i].Clsid;
            return static_cast<int>(i);
        }
    }
    return -1;
}

void Raster::loadImageFromData(HGLOBAL block, const unsigned char* data, uint32_t length, int& status,
                               Gdiplus::Image*& image) {
    DebugTrace("Raster::loadImageFromData - length:%u", length);
    image = nullptr;
    status = Gdiplus::InvalidParameter;
    if (block == nullptr || data == nullptr || length == 0 || ::GlobalSize(block) < length) return;
    void* target = ::GlobalLock(block);
    if (target == nullptr) return;
    std::memcpy(target, data, length);
    ::GlobalUnlock(block);
    ComPtr<IStream> stream;
    if (FAILED(::CreateStreamOnHGlobal(block, FALSE, &stream))) return;  // the block outlives the stream
    image = Gdiplus::Bitmap::FromStream(stream.Get());
    status = image ? image->GetLastStatus() : Gdiplus::OutOfMemory;
}

bool Raster::imageToArray(Gdiplus::Image* image, std::vector<unsigned char>& data, uint32_t& length) {
    DebugTrace("Raster::imageToArray");
    CLSID bmpEncoder;
    if (image == nullptr || getEncoderClsid(L"image/bmp", &bmpEncoder) < 0) return fail("imageToArray - no BMP encoder");
    ComPtr<IStream> stream;
    if (FAILED(::CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return fail("imageToArray - no stream");
    Gdiplus::Status saved = image->Save(stream.Get(), &bmpEncoder, nullptr);
    if (saved != Gdiplus::Ok) {
        DebugTrace("Raster::imageToArray - Save failed, status:%d", static_cast<int>(saved));
        return false;
    }
    STATSTG stat{};
    if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)) || stat.cbSize.QuadPart == 0 ||
        stat.cbSize.QuadPart > kMaxEncodedBytes)
        return fail("imageToArray - no encoded bytes");
    std::vector<unsigned char> bytes(static_cast<size_t>(stat.cbSize.QuadPart), 0);
    LARGE_INTEGER start{};
    ULONG read = 0;
    if (FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr)) ||
        FAILED(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read)) || read == 0)
        return fail("imageToArray - cannot read the encoded bytes");
    bytes.resize(read);
    data.swap(bytes);
    length = read;
    return true;
}

bool Raster::encodeImage(Gdiplus::Bitmap* bitmap, std::vector<unsigned char>& data, uint32_t& length) {
    if (bitmap == nullptr) return false;
    return EncodePlainBmp(*bitmap, data, length) || imageToArray(bitmap, data, length);
}

bool Raster::decodeImage(const std::vector<unsigned char>& data, uint32_t length, DecodedImage& decoded) {
    if (length == 0 || length > data.size()) return false;
    if (DecodePlainBmp(data, length, decoded)) return true;
    decoded.pixels.clear();
    decoded.bitmap.reset();
    decoded.block = std::make_unique<GlobalBlock>(length);
    Gdiplus::Image* image = nullptr;
    int status = 0;
    loadImageFromData(decoded.block->get(), data.data(), length, status, image);
    decoded.bitmap.reset(static_cast<Gdiplus::Bitmap*>(image));  // decoded from a stream: a Bitmap
    if (!decoded.bitmap || status != Gdiplus::Ok) {
        DebugTrace("Raster - the image cannot be loaded, status:%d", status);
        return false;
    }
    return true;
}

bool Raster::rotateImage(std::vector<unsigned char>& data, uint32_t& length, int rotateFlipType) {
    DebugTrace("Raster::rotateImage - length:%u, type:%d", length, rotateFlipType);
    try {
        GdiplusSession gdiplus;
        DecodedImage decoded;
        if (!gdiplus.started() || !decodeImage(data, length, decoded)) return false;
        return RotateBitmap(decoded, rotateFlipType) && encodeImage(decoded.bitmap.get(), data, length);
    } catch (...) {
        return fail("rotateImage - exception");
    }
}

bool Raster::resizeImage(int32_t printType, std::vector<unsigned char>& data, uint32_t& length, uint32_t width,
                         uint32_t height) {
    DebugTrace("Raster::resizeImage - printType:%d, length:%u, to %ux%u", printType, length, width, height);
    try {
        GdiplusSession gdiplus;
        DecodedImage decoded;
        if (!gdiplus.started() || width == 0 || height == 0 || !decodeImage(data, length, decoded)) return false;
        return ResizeBitmap(decoded.bitmap, width, height) && encodeImage(decoded.bitmap.get(), data, length);
    } catch (...) {
        return fail("resizeImage - exception");
    }
}

void Raster::convertBPP(Gdiplus::Bitmap*& bitmap, int bitsPerPixel) {
    DebugTrace("Raster::convertBPP - bits:%d", bitsPerPixel);
    try {
        if (bitmap == nullptr || (bitsPerPixel != 1 && bitsPerPixel != 8))
            throw Error(kSource, status::Unexpected, Fatal, "");
        const uint32_t width = bitmap->GetWidth();
        const uint32_t height = bitmap->GetHeight();
        // A palette image of 1 or 8 bits: each index takes the level its colour gives, so
        // that no 24-bit copy is made.
        const Gdiplus::PixelFormat sourceFormat = bitmap->GetPixelFormat();
        const uint32_t sourceBits =
            sourceFormat == PixelFormat1bppIndexed ? 1 : (sourceFormat == PixelFormat8bppIndexed ? 8 : 0);
        std::vector<unsigned char> bgr;
        const bool indexed = sourceBits != 0 && PaletteColours(*bitmap, sourceBits, bgr);
        // Otherwise the image's colours on a white background, as 24-bit rows: a 24-bit
        // image is read as it stands.
        std::unique_ptr<Gdiplus::Bitmap> copy;
        if (!indexed && sourceFormat != PixelFormat24bppRGB) {
            copy = CopyOnto(*bitmap, width, height);
            if (!copy) throw Error(kSource, status::Unexpected, Fatal, "");
        }
        Gdiplus::Bitmap* onWhite = copy ? copy.get() : bitmap;
        const Gdiplus::PixelFormat format = bitsPerPixel == 1 ? PixelFormat1bppIndexed : PixelFormat8bppIndexed;
        auto result = std::make_unique<Gdiplus::Bitmap>(static_cast<INT>(width), static_cast<INT>(height), format);
        if (result->GetLastStatus() != Gdiplus::Ok) throw Error(kSource, status::Unexpected, Fatal, "");

        // One plane, black then white, or 256 grays (i, i, i).
        const UINT entries = bitsPerPixel == 1 ? 2 : 256;
        std::vector<unsigned char> paletteMemory(sizeof(Gdiplus::ColorPalette) + entries * sizeof(Gdiplus::ARGB));
        auto* palette = reinterpret_cast<Gdiplus::ColorPalette*>(paletteMemory.data());
        palette->Flags = bitsPerPixel == 1 ? 0 : Gdiplus::PaletteFlagsGrayScale;
        palette->Count = entries;
        for (UINT i = 0; i < entries; ++i) {
            const BYTE level = static_cast<BYTE>(bitsPerPixel == 1 ? i * 255 : i);
            palette->Entries[i] = Gdiplus::Color::MakeARGB(255, level, level, level);
        }
        if (result->SetPalette(palette) != Gdiplus::Ok) throw Error(kSource, status::Unexpected, Fatal, "");

        // Each pixel takes the nearest palette colour, worked out here: GDI's own matching
        // goes through a table of 32 levels per colour, which would leave a gray-dye layer 32
        // of its 256 levels, and drawing pixel by pixel through GDI+ is slow under Wine.
        Gdiplus::Rect all(0, 0, static_cast<INT>(width), static_cast<INT>(height));
        Gdiplus::BitmapData in{}, out{};
        if (onWhite->LockBits(&all, Gdiplus::ImageLockModeRead, indexed ? sourceFormat : PixelFormat24bppRGB, &in) !=
            Gdiplus::Ok)
            throw Error(kSource, status::Unexpected, Fatal, "");
        if (result->LockBits(&all, Gdiplus::ImageLockModeWrite, format, &out) != Gdiplus::Ok) {
            onWhite->UnlockBits(&in);
            throw Error(kSource, status::Unexpected, Fatal, "");
        }
        const size_t outRowBytes = bitsPerPixel == 1 ? (width + 7) / 8 : width;
        // The level of every palette index: the gray, or 1 for white.
        std::vector<unsigned char> levelOf(indexed ? (1u << sourceBits) : 0);
        for (size_t i = 0; i < levelOf.size(); ++i) {
            const unsigned sum = bgr[3 * i] + bgr[3 * i + 1] + bgr[3 * i + 2];
            levelOf[i] = static_cast<unsigned char>(bitsPerPixel == 8 ? (sum + 1) / 3 : (sum > 382 ? 1 : 0));
        }
        // A 1-bit image to 1 bit: each index's bit is the level of its colour, so a whole
        // byte is its own bits kept, turned over, or all one level.
        const bool bitsToBits = indexed && sourceBits == 1 && bitsPerPixel == 1;
        const unsigned char whereZero = bitsToBits && levelOf[0] != 0 ? 0xFF : 0x00;
        const unsigned char whereOne = bitsToBits && levelOf[1] != 0 ? 0xFF : 0x00;
        // The bits past the last pixel of a row stay clear.
        const unsigned char lastMask =
            width % 8 == 0 ? 0xFF : static_cast<unsigned char>(0xFF00u >> (width % 8));
        for (uint32_t row = 0; bitsToBits && row < height; ++row) {
            const unsigned char* p = static_cast<const unsigned char*>(in.Scan0) + static_cast<ptrdiff_t>(row) * in.Stride;
            unsigned char* q = static_cast<unsigned char*>(out.Scan0) + static_cast<ptrdiff_t>(row) * out.Stride;
            for (size_t i = 0; i < outRowBytes; ++i)
                q[i] = static_cast<unsigned char>((p[i] & whereOne) | (~p[i] & whereZero));
            if (outRowBytes > 0) q[outRowBytes - 1] &= lastMask;
        }
        for (uint32_t row = 0; indexed && !bitsToBits && row < height; ++row) {
            const unsigned char* p = static_cast<const unsigned char*>(in.Scan0) + static_cast<ptrdiff_t>(row) * in.Stride;
            unsigned char* q = static_cast<unsigned char*>(out.Scan0) + static_cast<ptrdiff_t>(row) * out.Stride;
            std::memset(q, 0, outRowBytes);
            for (uint32_t x = 0; x < width; ++x) {
                const unsigned index = sourceBits == 8 ? p[x] : (p[x / 8] >> (7 - x % 8)) & 1u;
                if (bitsPerPixel == 8)
                    q[x] = levelOf[index];
                else if (levelOf[index] != 0)
                    q[x / 8] |= static_cast<unsigned char>(0x80u >> (x % 8));
            }
        }
        for (uint32_t row = 0; !indexed && row < height; ++row) {
            const unsigned char* p = static_cast<const unsigned char*>(in.Scan0) + static_cast<ptrdiff_t>(row) * in.Stride;
            unsigned char* q = static_cast<unsigned char*>(out.Scan0) + static_cast<ptrdiff_t>(row) * out.Stride;
            if (bitsPerPixel == 8) {
                for (uint32_t x = 0; x < width; ++x, p += 3)
                    q[x] = static_cast<unsigned char>((p[0] + p[1] + p[2] + 1) / 3);
                continue;
            }
            // Eight pixels make a byte, each bit set when its pixel is nearer to white.
            for (uint32_t x = 0; x < width; x += 8) {
                const uint32_t count = std::min<uint32_t>(8, width - x);
                unsigned bits = 0;
                for (uint32_t k = 0; k < count; ++k, p += 3) bits |= (p[0] + p[1] + p[2] > 382 ? 0x80u : 0u) >> k;
                q[x / 8] = static_cast<unsigned char>(bits);
            }
        }
        result->UnlockBits(&out);
        onWhite->UnlockBits(&in);
        result->SetResolution(kCardDpi, kCardDpi);
        delete bitmap;
        bitmap = result.release();
    } catch (...) {
        DebugTrace("Raster::convertBPP - conversion failed, error:%lu", ::GetLastError());
        throw;
    }
}

bool Raster::convert24bpp(std::vector<unsigned char>& data, uint32_t& length, int32_t pixelFormat) {
    DebugTrace("Raster::convert24bpp - length:%u, format:0x%x", length, static_cast<unsigned>(pixelFormat));
    try {
        GdiplusSession gdiplus;
        DecodedImage decoded;
        if (!gdiplus.started() || !decodeImage(data, length, decoded)) return false;
        if (!convertDepth(decoded.bitmap, pixelFormat)) return false;
        return encodeImage(decoded.bitmap.get(), data, length);
    } catch (...) {
        return fail("convert24bpp - exception");
    }
}

bool Raster::convertDepth(std::unique_ptr<Gdiplus::Bitmap>& bitmap, int32_t pixelFormat) {
    if (pixelFormat != kFormat1bppIndexed && pixelFormat != kFormat8bppIndexed) return true;  // left as it is
    Gdiplus::Bitmap* raw = bitmap.release();
    try {
        convertBPP(raw, pixelFormat == kFormat1bppIndexed ? 1 : 8);
    } catch (...) {
        bitmap.reset(raw);
        return fail("convert24bpp - conversion failed");
    }
    bitmap.reset(raw);
    return true;
}

bool Raster::convertToRGB(unsigned char* data, uint32_t length, int bitsPerPixel, uint32_t width, uint32_t height) {
    DebugTrace("Raster::convertToRGB - bits:%d, %ux%u", bitsPerPixel, width, height);
    if (data == nullptr || length < 14 || bitsPerPixel != 24) return false;
    const uint32_t offset = ReadLE32(data + 10);
    const uint64_t stride = (static_cast<uint64_t>(width) * bitsPerPixel / 8 + 3) & ~static_cast<uint64_t>(3);
    if (offset > length || stride * height > length - offset) return false;
    for (uint32_t row = 0; row < height; ++row) {
        unsigned char* p = data + offset + row * stride;
        for (uint32_t x = 0; x < width; ++x, p += 3) std::swap(p[0], p[2]);
    }
    return true;
}

bool Raster::HasCardFormat(const std::vector<unsigned char>& data, uint32_t length, int32_t pixelFormat) {
    if (length < 54 || data.size() < length || data[0] != 'B' || data[1] != 'M') return false;
    const uint32_t infoSize = ReadLE32(data.data() + 14);
    const uint32_t bits = data[28] | (static_cast<uint32_t>(data[29]) << 8);
    const uint32_t compression = ReadLE32(data.data() + 30);
    if (infoSize < 40 || compression != BI_RGB) return false;
    if (pixelFormat == kFormat24bppRGB) return bits == 24;
    const uint32_t entries = pixelFormat == kFormat1bppIndexed ? 2 : (pixelFormat == kFormat8bppIndexed ? 256 : 0);
    if (entries == 0 || bits != (entries == 2 ? 1u : 8u)) return false;
    const uint32_t used = ReadLE32(data.data() + 46);
    if (used != 0 && used != entries) return false;
    const uint64_t palette = 14ull + infoSize;
    if (palette + 4ull * entries > length) return false;
    for (uint32_t i = 0; i < entries; ++i) {
        const unsigned char* quad = data.data() + palette + 4 * i;
        const unsigned char level = static_cast<unsigned char>(entries == 2 ? i * 255 : i);
        if (quad[0] != level || quad[1] != level || quad[2] != level) return false;
    }
    return true;
}

void Raster::FormatImage(uint32_t index, Error& error, const char* method) {
    DebugTrace("Raster::FormatImage - index:%u", index);
    GraphicsData* entry = mGraphics ? mGraphics->GetGraphicsData(index) : nullptr;
    if (entry == nullptr) {
        error = Error(kSource, __LINE__, method, status::Unexpected, Fatal, "Image processing error.");
        return;
    }
    FormatImage(*entry, error, method);
}

void Raster::FormatImage(GraphicsData& entry, Error& error, const char* method) {
    DebugTrace("Raster::FormatImage - side:%d, printType:%d, %ux%u, length:%u", entry.side, entry.printType,
               entry.width, entry.height, entry.length);
    auto failWith = [&](int line, const char* text) {
        error = Error(kSource, line, method, status::Unexpected, Fatal, text);
    };
    try {
        // A BMP stored top-down has a negative height; the card size is its magnitude.
        if (static_cast<int32_t>(entry.height) < 0) entry.height = 0u - entry.height;
        const bool mono = entry.printType == 2 || entry.printType == 5;

        // The steps below work on one decoded image, written back as BMP bytes at the end:
        // a decode and an encode for every step would cost more than the rest together.
        GdiplusSession gdiplus;
        DecodedImage decoded;
        if (!gdiplus.started() || !decodeImage(entry.imageData, entry.length, decoded)) {
            const bool portrait = entry.height > entry.width;
            const bool cardSized = (portrait ? entry.height : entry.width) == panel::kCardWidth &&
                                   (portrait ? entry.width : entry.height) == panel::kCardHeight;
            const char* text = portrait ? "Image rotation error."
                                        : (!cardSized ? "Resize image error."
                                                      : (mono ? "Redraw mono image error." : "Image rotation error."));
            return failWith(__LINE__, text);
        }
        std::unique_ptr<Gdiplus::Bitmap>& bitmap = decoded.bitmap;
        // The entry's size was read from the header's fields; the decoded image has the last word.
        entry.width = bitmap->GetWidth();
        entry.height = bitmap->GetHeight();
        const bool portrait = entry.height > entry.width;
        const bool cardSized = (portrait ? entry.height : entry.width) == panel::kCardWidth &&
                               (portrait ? entry.width : entry.height) == panel::kCardHeight;

        if (portrait) {
            if (!RotateBitmap(decoded, kRotate90)) return failWith(__LINE__, "Image rotation error.");
            std::swap(entry.width, entry.height);
        }
        // Every black kind is rasterized as 1-bit data and gray dye as 8-bit gray, so each is
        // brought to exactly that form (depth and palette) whatever the steps before left.
        int32_t target = 0;
        switch (entry.printType) {
            case 2: case 3: case 6: case 7: case 8: target = kFormat1bppIndexed; break;
            case 5: target = kFormat8bppIndexed; break;
            default: break;
        }
        if (cardSized) {
            // A palette image of the card's size goes straight to its depth: the redraw
            // onto 24 bits would give the depth step the same colours.
            const Gdiplus::PixelFormat format = bitmap->GetPixelFormat();
            const bool paletteAtSize = format == PixelFormat1bppIndexed || format == PixelFormat8bppIndexed;
            if (mono && !(paletteAtSize && target != 0) && !ResizeBitmap(bitmap, panel::kCardWidth, panel::kCardHeight))
                return failWith(__LINE__, "Redraw mono image error.");
        } else {
            if (!ResizeBitmap(bitmap, panel::kCardWidth, panel::kCardHeight))
                return failWith(__LINE__, "Resize image error.");
            entry.width = panel::kCardWidth;
            entry.height = panel::kCardHeight;
        }

        // The front's mirror, top to bottom, is the order its rows are written in when the
        // image ends as a plain BMP (the depth step does not move pixels); a flip by GDI+
        // costs a good part of a layer's time under Wine. Other images are flipped here.
        const bool front = entry.side == 0;
        const bool plainEnd = target != 0 || BitsOfFormat(bitmap->GetPixelFormat()) != 0;
        const bool mirrorOnWrite = front && plainEnd;
        // The depth step goes first: it works pixel by pixel, so the mirror that follows
        // moves the same pixels, fewer bytes of them.
        if (target != 0 && !convertDepth(bitmap, target)) return failWith(__LINE__, "Image conversion error.");
        if (!mirrorOnWrite && !RotateBitmap(decoded, front ? kMirrorTopBottom : kMirrorLeftRight, target != 0))
            return failWith(__LINE__, "Image rotation error.");
        const bool encoded = mirrorOnWrite ? EncodePlainBmp(*bitmap, entry.imageData, entry.length, true)
                                           : encodeImage(bitmap.get(), entry.imageData, entry.length);
        if (!encoded)
            return failWith(__LINE__, target != 0 ? "Image conversion error." : "Image rotation error.");
        if (target != 0 && !HasCardFormat(entry.imageData, entry.length, target))
            return failWith(__LINE__, "Image conversion error.");

        if (entry.printType == 0 &&
            (BitsPerPixelOf(entry.imageData, entry.length) != 24 ||
             !convertToRGB(entry.imageData.data(), entry.length, 24, entry.width, entry.height)))
            return failWith(__LINE__, "Image conversion error.");
    } catch (...) {
        failWith(__LINE__, "Image processing error.");
    }
}

}  // namespace tyxo
