// Raster's image preparation with GDI+ and GDI: a client bitmap becomes a card image,
// landscape 1024 x 640 at 300 dpi, mirrored for the head, in its print type's bit depth.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/DebugTrace.h"
#include "core/PanelFormat.h"
#include "printer/JobRegistry.h"
#include "printer/Raster.h"

namespace tyxo {

namespace {

using Microsoft::WRL::ComPtr;

constexpr char kSource[] = "Raster";
constexpr int32_t kUnexpected = 65535;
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

// The image's pixels copied unscaled onto a new white 24-bit bitmap of the given size at
// (0, 0), what lies outside cut off, transparent pixels laid over the white: what drawing it
// at its own pixel size does, without GDI+'s drawing, which is slow under Wine.
std::unique_ptr<Gdiplus::Bitmap> CopyOnto(Gdiplus::Bitmap& source, uint32_t width, uint32_t height) {
    auto canvas = std::make_unique<Gdiplus::Bitmap>(static_cast<INT>(width), static_cast<INT>(height),
                                                    PixelFormat24bppRGB);
    if (canvas->GetLastStatus() != Gdiplus::Ok) return nullptr;
    Gdiplus::Rect all(0, 0, static_cast<INT>(width), static_cast<INT>(height));
    Gdiplus::BitmapData target{};
    if (canvas->LockBits(&all, Gdiplus::ImageLockModeWrite, PixelFormat24bppRGB, &target) != Gdiplus::Ok)
        return nullptr;
    auto targetRow = [&](uint32_t row) { return static_cast<unsigned char*>(target.Scan0) + row * target.Stride; };
    for (uint32_t row = 0; row < height; ++row) std::memset(targetRow(row), 0xFF, static_cast<size_t>(width) * 3);
    const uint32_t w = std::min<uint32_t>(width, source.GetWidth());
    const uint32_t h = std::min<uint32_t>(height, source.GetHeight());
    bool copied = true;
    if (w > 0 && h > 0) {
        const bool alpha = Gdiplus::IsAlphaPixelFormat(source.GetPixelFormat()) != FALSE;
        Gdiplus::Rect part(0, 0, static_cast<INT>(w), static_cast<INT>(h));
        Gdiplus::BitmapData pixels{};
        copied = source.LockBits(&part, Gdiplus::ImageLockModeRead, alpha ? PixelFormat32bppARGB : PixelFormat24bppRGB,
                                 &pixels) == Gdiplus::Ok;
        if (copied) {
            for (uint32_t row = 0; row < h; ++row) {
                const unsigned char* in = static_cast<const unsigned char*>(pixels.Scan0) + row * pixels.Stride;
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

}  // namespace

// BMP bytes decoded; the block the decoder reads from outlives the bitmap.
struct DecodedImage {
    std::unique_ptr<GlobalBlock> block;
    std::unique_ptr<Gdiplus::Bitmap> bitmap;
};

namespace {

bool RotateBitmap(std::unique_ptr<Gdiplus::Bitmap>& bitmap, int rotateFlipType) {
    // Wine's GDI+ refuses to rotate or flip 1-bit images; an indexed image is turned into
    // 24-bit first (on Windows the result is the same), the bit-depth step comes later.
    if (Gdiplus::IsIndexedPixelFormat(bitmap->GetPixelFormat())) {
        std::unique_ptr<Gdiplus::Bitmap> redrawn = CopyOnto(*bitmap, bitmap->GetWidth(), bitmap->GetHeight());
        if (!redrawn) return false;
        bitmap = std::move(redrawn);
    }
    bitmap->SetResolution(kCardDpi, kCardDpi);
    const Gdiplus::Status rotated = bitmap->RotateFlip(static_cast<Gdiplus::RotateFlipType>(rotateFlipType));
    if (rotated != Gdiplus::Ok) DebugTrace("Raster - RotateFlip failed, status:%d", static_cast<int>(rotated));
    return rotated == Gdiplus::Ok;
}

bool ResizeBitmap(std::unique_ptr<Gdiplus::Bitmap>& bitmap, uint32_t width, uint32_t height) {
    std::unique_ptr<Gdiplus::Bitmap> canvas = CopyOnto(*bitmap, width, height);
    if (!canvas) return false;
    bitmap = std::move(canvas);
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

bool Raster::decodeImage(const std::vector<unsigned char>& data, uint32_t length, DecodedImage& decoded) {
    if (length == 0 || length > data.size()) return false;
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
        return RotateBitmap(decoded.bitmap, rotateFlipType) && imageToArray(decoded.bitmap.get(), data, length);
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
        return ResizeBitmap(decoded.bitmap, width, height) && imageToArray(decoded.bitmap.get(), data, length);
    } catch (...) {
        return fail("resizeImage - exception");
    }
}

void Raster::convertBPP(Gdiplus::Bitmap*& bitmap, int bitsPerPixel) {
    DebugTrace("Raster::convertBPP - bits:%d", bitsPerPixel);
    try {
        if (bitmap == nullptr || (bitsPerPixel != 1 && bitsPerPixel != 8)) throw Error(kSource, kUnexpected, Fatal, "");
        const uint32_t width = bitmap->GetWidth();
        const uint32_t height = bitmap->GetHeight();
        // The image's colours on a white background, as 24-bit rows.
        std::unique_ptr<Gdiplus::Bitmap> onWhite = CopyOnto(*bitmap, width, height);
        if (!onWhite) throw Error(kSource, kUnexpected, Fatal, "");
        const Gdiplus::PixelFormat format = bitsPerPixel == 1 ? PixelFormat1bppIndexed : PixelFormat8bppIndexed;
        auto result = std::make_unique<Gdiplus::Bitmap>(static_cast<INT>(width), static_cast<INT>(height), format);
        if (result->GetLastStatus() != Gdiplus::Ok) throw Error(kSource, kUnexpected, Fatal, "");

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
        if (result->SetPalette(palette) != Gdiplus::Ok) throw Error(kSource, kUnexpected, Fatal, "");

        // Each pixel takes the nearest palette colour, worked out here: GDI's own matching
        // goes through a table of 32 levels per colour, which would leave a gray-dye layer 32
        // of its 256 levels, and drawing pixel by pixel through GDI+ is slow under Wine.
        Gdiplus::Rect all(0, 0, static_cast<INT>(width), static_cast<INT>(height));
        Gdiplus::BitmapData in{}, out{};
        if (onWhite->LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat24bppRGB, &in) != Gdiplus::Ok)
            throw Error(kSource, kUnexpected, Fatal, "");
        if (result->LockBits(&all, Gdiplus::ImageLockModeWrite, format, &out) != Gdiplus::Ok) {
            onWhite->UnlockBits(&in);
            throw Error(kSource, kUnexpected, Fatal, "");
        }
        const size_t outRowBytes = bitsPerPixel == 1 ? (width + 7) / 8 : width;
        for (uint32_t row = 0; row < height; ++row) {
            const unsigned char* p = static_cast<const unsigned char*>(in.Scan0) + row * in.Stride;
            unsigned char* q = static_cast<unsigned char*>(out.Scan0) + row * out.Stride;
            std::memset(q, 0, outRowBytes);
            for (uint32_t x = 0; x < width; ++x, p += 3) {
                const unsigned sum = p[0] + p[1] + p[2];
                if (bitsPerPixel == 8)
                    q[x] = static_cast<unsigned char>((sum + 1) / 3);
                else if (sum > 382)  // nearer to white than to black
                    q[x / 8] |= static_cast<unsigned char>(0x80u >> (x % 8));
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
        return imageToArray(decoded.bitmap.get(), data, length);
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
        error = Error(kSource, __LINE__, method, kUnexpected, Fatal, "Image processing error.");
        return;
    }
    FormatImage(*entry, error, method);
}

void Raster::FormatImage(GraphicsData& entry, Error& error, const char* method) {
    DebugTrace("Raster::FormatImage - side:%d, printType:%d, %ux%u, length:%u", entry.side, entry.printType,
               entry.width, entry.height, entry.length);
    auto failWith = [&](int line, const char* text) {
        error = Error(kSource, line, method, kUnexpected, Fatal, text);
    };
    try {
        // A BMP stored top-down has a negative height; the card size is its magnitude.
        if (static_cast<int32_t>(entry.height) < 0) entry.height = 0u - entry.height;
        const bool portrait = entry.height > entry.width;
        const uint32_t width = portrait ? entry.height : entry.width;
        const uint32_t height = portrait ? entry.width : entry.height;
        const bool cardSized = width == panel::kCardWidth && height == panel::kCardHeight;
        const bool mono = entry.printType == 2 || entry.printType == 5;

        // The steps below work on one decoded image, written back as BMP bytes at the end:
        // a decode and an encode for every step would cost more than the rest together.
        GdiplusSession gdiplus;
        DecodedImage decoded;
        if (!gdiplus.started() || !decodeImage(entry.imageData, entry.length, decoded)) {
            const char* text = portrait ? "Image rotation error."
                                        : (!cardSized ? "Resize image error."
                                                      : (mono ? "Redraw mono image error." : "Image rotation error."));
            return failWith(__LINE__, text);
        }
        std::unique_ptr<Gdiplus::Bitmap>& bitmap = decoded.bitmap;

        if (portrait) {
            if (!RotateBitmap(bitmap, kRotate90)) return failWith(__LINE__, "Image rotation error.");
            std::swap(entry.width, entry.height);
        }
        if (cardSized) {
            if (mono && !ResizeBitmap(bitmap, panel::kCardWidth, panel::kCardHeight))
                return failWith(__LINE__, "Redraw mono image error.");
        } else {
            if (!ResizeBitmap(bitmap, panel::kCardWidth, panel::kCardHeight))
                return failWith(__LINE__, "Resize image error.");
            entry.width = panel::kCardWidth;
            entry.height = panel::kCardHeight;
        }
        const int mirror = entry.side == 0 ? kMirrorTopBottom : kMirrorLeftRight;
        if (!RotateBitmap(bitmap, mirror)) return failWith(__LINE__, "Image rotation error.");

        // Every black kind is rasterized as 1-bit data and gray dye as 8-bit gray, so each is
        // brought to exactly that form (depth and palette) whatever the steps above left.
        int32_t target = 0;
        switch (entry.printType) {
            case 2: case 3: case 6: case 7: case 8: target = kFormat1bppIndexed; break;
            case 5: target = kFormat8bppIndexed; break;
            default: break;
        }
        if (target != 0 && !convertDepth(bitmap, target)) return failWith(__LINE__, "Image conversion error.");
        if (!imageToArray(bitmap.get(), entry.imageData, entry.length))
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
