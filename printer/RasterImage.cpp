// Raster's image preparation with GDI+ and GDI: a client bitmap becomes a card image,
// landscape 1024 x 640 at 300 dpi, mirrored for the head, in its print type's bit depth.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>
#include <wrl/client.h>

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

// GDI objects and device contexts of convertBPP.
struct GdiObjectDeleter {
    void operator()(HGDIOBJ object) const {
        if (object) ::DeleteObject(object);
    }
};
using UniqueGdiObject = std::unique_ptr<std::remove_pointer_t<HGDIOBJ>, GdiObjectDeleter>;
struct DcDeleter {
    void operator()(HDC dc) const {
        if (dc) ::DeleteDC(dc);
    }
};
using UniqueDc = std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter>;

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

// Redraws an image into a new 24-bit bitmap of its own size, pixel for pixel.
std::unique_ptr<Gdiplus::Bitmap> RedrawAs24bpp(Gdiplus::Image& image) {
    const UINT width = image.GetWidth();
    const UINT height = image.GetHeight();
    auto canvas = std::make_unique<Gdiplus::Bitmap>(static_cast<INT>(width), static_cast<INT>(height),
                                                    PixelFormat24bppRGB);
    if (canvas->GetLastStatus() != Gdiplus::Ok) return nullptr;
    Gdiplus::Graphics graphics(canvas.get());
    if (graphics.GetLastStatus() != Gdiplus::Ok) return nullptr;
    graphics.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
    graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
    graphics.Clear(Gdiplus::Color(255, 255, 255));
    // The explicit size keeps GDI+ from scaling by the image's resolution.
    if (graphics.DrawImage(&image, Gdiplus::Rect(0, 0, static_cast<INT>(width), static_cast<INT>(height)), 0, 0,
                           static_cast<INT>(width), static_cast<INT>(height), Gdiplus::UnitPixel) != Gdiplus::Ok)
        return nullptr;
    return canvas;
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

bool Raster::rotateImage(std::vector<unsigned char>& data, uint32_t& length, int rotateFlipType) {
    DebugTrace("Raster::rotateImage - length:%u, type:%d", length, rotateFlipType);
    try {
        GdiplusSession gdiplus;
        if (!gdiplus.started() || length == 0 || length > data.size()) return false;
        GlobalBlock block(length);
        Gdiplus::Image* loaded = nullptr;
        int status = 0;
        loadImageFromData(block.get(), data.data(), length, status, loaded);
        std::unique_ptr<Gdiplus::Image> image(loaded);
        if (!image || status != Gdiplus::Ok) return fail("rotateImage - the image cannot be loaded");
        std::unique_ptr<Gdiplus::Bitmap> bitmap(static_cast<Gdiplus::Bitmap*>(image.release()));
        // Wine's GDI+ refuses to rotate or flip 1-bit images; an indexed image is turned into
        // 24-bit first (on Windows the result is the same), the bit depth step comes later.
        if (Gdiplus::IsIndexedPixelFormat(bitmap->GetPixelFormat())) {
            std::unique_ptr<Gdiplus::Bitmap> redrawn = RedrawAs24bpp(*bitmap);
            if (!redrawn) return fail("rotateImage - cannot redraw the indexed image");
            bitmap = std::move(redrawn);
        }
        bitmap->SetResolution(kCardDpi, kCardDpi);
        Gdiplus::Status rotated = bitmap->RotateFlip(static_cast<Gdiplus::RotateFlipType>(rotateFlipType));
        if (rotated != Gdiplus::Ok) {
            DebugTrace("Raster::rotateImage - RotateFlip failed, status:%d", static_cast<int>(rotated));
            return false;
        }
        return imageToArray(bitmap.get(), data, length);
    } catch (...) {
        return fail("rotateImage - exception");
    }
}

bool Raster::resizeImage(int32_t printType, std::vector<unsigned char>& data, uint32_t& length, uint32_t width,
                         uint32_t height) {
    DebugTrace("Raster::resizeImage - printType:%d, length:%u, to %ux%u", printType, length, width, height);
    try {
        GdiplusSession gdiplus;
        if (!gdiplus.started() || length == 0 || length > data.size() || width == 0 || height == 0) return false;
        GlobalBlock block(length);
        Gdiplus::Image* loaded = nullptr;
        int status = 0;
        loadImageFromData(block.get(), data.data(), length, status, loaded);
        std::unique_ptr<Gdiplus::Image> image(loaded);
        if (!image || status != Gdiplus::Ok) return fail("resizeImage - the image cannot be loaded");
        Gdiplus::Bitmap canvas(static_cast<INT>(width), static_cast<INT>(height), PixelFormat24bppRGB);
        if (canvas.GetLastStatus() != Gdiplus::Ok) return fail("resizeImage - no canvas");
        {
            Gdiplus::Graphics graphics(&canvas);
            if (graphics.GetLastStatus() != Gdiplus::Ok) return fail("resizeImage - no graphics");
            graphics.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
            graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
            if (graphics.Clear(Gdiplus::Color(255, 255, 255)) != Gdiplus::Ok) return fail("resizeImage - clear");
            // Unscaled at the top-left corner; what lies outside the card is cut off. The
            // explicit size keeps GDI+ from scaling by the image's resolution.
            const INT w = static_cast<INT>(image->GetWidth());
            const INT h = static_cast<INT>(image->GetHeight());
            if (graphics.DrawImage(image.get(), Gdiplus::Rect(0, 0, w, h), 0, 0, w, h, Gdiplus::UnitPixel) !=
                Gdiplus::Ok)
                return fail("resizeImage - draw");
        }
        canvas.SetResolution(kCardDpi, kCardDpi);
        return imageToArray(&canvas, data, length);
    } catch (...) {
        return fail("resizeImage - exception");
    }
}

void Raster::convertBPP(Gdiplus::Bitmap*& bitmap, int bitsPerPixel) {
    DebugTrace("Raster::convertBPP - bits:%d", bitsPerPixel);
    try {
        if (bitmap == nullptr || (bitsPerPixel != 1 && bitsPerPixel != 8)) throw Error(kSource, kUnexpected, Fatal, "");
        const INT width = static_cast<INT>(bitmap->GetWidth());
        const INT height = static_cast<INT>(bitmap->GetHeight());
        HBITMAP source = nullptr;
        if (bitmap->GetHBITMAP(Gdiplus::Color(255, 255, 255), &source) != Gdiplus::Ok || source == nullptr)
            throw Error(kSource, kUnexpected, Fatal, "");
        UniqueGdiObject sourceBitmap(source);

        // The GDI bitmap's colours, on white, as 24-bit rows.
        BITMAPINFO rgbInfo{};
        rgbInfo.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        rgbInfo.bmiHeader.biWidth = width;
        rgbInfo.bmiHeader.biHeight = height;
        rgbInfo.bmiHeader.biPlanes = 1;
        rgbInfo.bmiHeader.biBitCount = 24;
        rgbInfo.bmiHeader.biCompression = BI_RGB;
        const size_t rgbStride = (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
        std::vector<unsigned char> rgb(rgbStride * static_cast<size_t>(height));
        HDC screen = ::GetDC(nullptr);
        UniqueDc dc(::CreateCompatibleDC(screen));
        if (screen) ::ReleaseDC(nullptr, screen);
        if (!dc || ::GetDIBits(dc.get(), static_cast<HBITMAP>(sourceBitmap.get()), 0, static_cast<UINT>(height), rgb.data(), &rgbInfo,
                               DIB_RGB_COLORS) != height)
            throw Error(kSource, kUnexpected, Fatal, "");

        // The target: one plane, black and white or 256 grays. Each pixel takes the nearest
        // palette colour, worked out here: GDI's own matching goes through a table of 32
        // levels per colour, which would leave a gray-dye layer 32 of its 256 levels.
        const int entries = bitsPerPixel == 1 ? 2 : 256;
        std::vector<unsigned char> header(sizeof(BITMAPINFOHEADER) + entries * sizeof(RGBQUAD), 0);
        auto* info = reinterpret_cast<BITMAPINFO*>(header.data());
        info->bmiHeader = rgbInfo.bmiHeader;
        info->bmiHeader.biBitCount = static_cast<WORD>(bitsPerPixel);
        info->bmiHeader.biSizeImage = 0;
        info->bmiHeader.biClrUsed = static_cast<DWORD>(entries);
        for (int i = 0; i < entries; ++i) {
            const BYTE level = static_cast<BYTE>(bitsPerPixel == 1 ? i * 255 : i);
            info->bmiColors[i] = RGBQUAD{level, level, level, 0};
        }
        const size_t stride = ((static_cast<size_t>(width) * bitsPerPixel + 31) / 32) * 4;
        std::vector<unsigned char> bits(stride * static_cast<size_t>(height), 0);
        for (INT row = 0; row < height; ++row) {
            const unsigned char* in = rgb.data() + static_cast<size_t>(row) * rgbStride;
            unsigned char* out = bits.data() + static_cast<size_t>(row) * stride;
            for (INT x = 0; x < width; ++x, in += 3) {
                const unsigned sum = in[0] + in[1] + in[2];
                if (bitsPerPixel == 8)
                    out[x] = static_cast<unsigned char>((sum + 1) / 3);
                else if (sum > 382)  // nearer to white than to black
                    out[x / 8] |= static_cast<unsigned char>(0x80u >> (x % 8));
            }
        }

        // A bitmap made on these bits refers to them; the clone owns its own copy.
        std::unique_ptr<Gdiplus::Bitmap> onBits(Gdiplus::Bitmap::FromBITMAPINFO(info, bits.data()));
        if (!onBits || onBits->GetLastStatus() != Gdiplus::Ok) throw Error(kSource, kUnexpected, Fatal, "");
        const Gdiplus::PixelFormat format = bitsPerPixel == 1 ? PixelFormat1bppIndexed : PixelFormat8bppIndexed;
        std::unique_ptr<Gdiplus::Bitmap> result(onBits->Clone(0, 0, width, height, format));
        if (!result || result->GetLastStatus() != Gdiplus::Ok) throw Error(kSource, kUnexpected, Fatal, "");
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
        if (!gdiplus.started() || length == 0 || length > data.size()) return false;
        GlobalBlock block(length);
        Gdiplus::Image* loaded = nullptr;
        int status = 0;
        loadImageFromData(block.get(), data.data(), length, status, loaded);
        std::unique_ptr<Gdiplus::Image> image(loaded);
        if (!image || status != Gdiplus::Ok) return fail("convert24bpp - the image cannot be loaded");
        Gdiplus::Bitmap* bitmap = static_cast<Gdiplus::Bitmap*>(image.release());
        std::unique_ptr<Gdiplus::Bitmap> owner(bitmap);
        if (pixelFormat == kFormat1bppIndexed || pixelFormat == kFormat8bppIndexed) {
            owner.release();
            try {
                convertBPP(bitmap, pixelFormat == kFormat1bppIndexed ? 1 : 8);
            } catch (...) {
                owner.reset(bitmap);
                return fail("convert24bpp - conversion failed");
            }
            owner.reset(bitmap);
        }
        return imageToArray(owner.get(), data, length);
    } catch (...) {
        return fail("convert24bpp - exception");
    }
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

        if (entry.height > entry.width) {
            if (!rotateImage(entry.imageData, entry.length, kRotate90)) return failWith(__LINE__, "Image rotation error.");
            std::swap(entry.width, entry.height);
        }
        if (entry.width == panel::kCardWidth && entry.height == panel::kCardHeight) {
            if ((entry.printType == 2 || entry.printType == 5) &&
                !resizeImage(entry.printType, entry.imageData, entry.length, panel::kCardWidth, panel::kCardHeight))
                return failWith(__LINE__, "Redraw mono image error.");
        } else {
            if (!resizeImage(entry.printType, entry.imageData, entry.length, panel::kCardWidth, panel::kCardHeight))
                return failWith(__LINE__, "Resize image error.");
            entry.width = panel::kCardWidth;
            entry.height = panel::kCardHeight;
        }
        const int mirror = entry.side == 0 ? kMirrorTopBottom : kMirrorLeftRight;
        if (!rotateImage(entry.imageData, entry.length, mirror)) return failWith(__LINE__, "Image rotation error.");

        // Every black kind is rasterized as 1-bit data and gray dye as 8-bit gray, so each is
        // brought to exactly that form (depth and palette) whatever the steps above left.
        int32_t target = 0;
        switch (entry.printType) {
            case 2: case 3: case 6: case 7: case 8: target = kFormat1bppIndexed; break;
            case 5: target = kFormat8bppIndexed; break;
            default: break;
        }
        if (target != 0 && !HasCardFormat(entry.imageData, entry.length, target) &&
            (!convert24bpp(entry.imageData, entry.length, target) ||
             !HasCardFormat(entry.imageData, entry.length, target)))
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
