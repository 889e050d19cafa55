// The exports of "Tyxo3Raster.dll": argument checks and buffer handling around the engine.
// Buffers handed out come from this module's heap and go back through KLDFreeMemory.
#define TYXO3RASTER_BUILD
#include "rasterlib/Tyxo3Raster.h"

#include <malloc.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "core/PanelFormat.h"
#include "rasterlib/RasterEngine.h"

using tyxo::rasterlib::ChromaExtent;
using tyxo::rasterlib::RasterEngine;
namespace panel = tyxo::panel;

namespace {

constexpr int32_t kDone = 1;
constexpr int32_t kFailed = 0;
// Bounds the halftone result: rows of at most 1024 bytes times 8192 rows make 8 MiB, so its size
// fits the 32-bit length.
constexpr int32_t kMaxHalfToneSide = 8192;
constexpr uint32_t kMaxGrayPixels = 64u * 1024u * 1024u;

// Panel-sized blocks given back are kept for the next panels, a few of them: a block this
// large is fresh memory from the system every time, and the first touch of its pages costs
// more than filling them.
class PanelPool {
public:
    // Frees only the blocks lying in the pool; those handed to callers are not tracked here.
    ~PanelPool() {
        for (size_t i = 0; i < mCount; ++i) std::free(mKept[i]);
    }
    // Gives the block returned last, or a new one; null when memory runs out. The contents are
    // whatever the last user left, so the taker must write every byte it hands on. The inner
    // braces end the lock before malloc.
    uint8_t* take() {
        {
            ExclusiveSection guard(mLock);
            if (mCount > 0) return mKept[--mCount];
        }
        return static_cast<uint8_t*>(std::malloc(panel::kPanelBytes));
    }
    // Frees the block, or keeps it when it is panel-sized and there is room.
    void give(void* block) {
        if (block == nullptr) return;
        // The size comes from the heap itself, so the caller needn't tell it, but the block must
        // be from this module's malloc. A gray or halftone result that happens to have the panel's
        // size is kept too.
        if (_msize(block) == panel::kPanelBytes) {
            ExclusiveSection guard(mLock);
            if (mCount < kKept) {
                mKept[mCount++] = static_cast<uint8_t*>(block);
                return;
            }
        }
        // Reached for other sizes and for a full pool, with the lock already released.
        std::free(block);
    }

private:
    // Releases the lock on every way out, including the returns inside the guarded blocks. An SRW
    // lock can't be taken twice by one thread, so nothing under the guard may call take or give.
    class ExclusiveSection {
    public:
        explicit ExclusiveSection(SRWLOCK& lock) : mLock(lock) { ::AcquireSRWLockExclusive(&mLock); }
        ~ExclusiveSection() { ::ReleaseSRWLockExclusive(&mLock); }
        ExclusiveSection(const ExclusiveSection&) = delete;
        ExclusiveSection& operator=(const ExclusiveSection&) = delete;

    private:
        SRWLOCK& mLock;
    };
    static constexpr size_t kKept = 4;  // the most one rasterization holds at once, and one more
    SRWLOCK mLock = SRWLOCK_INIT;
    uint8_t* mKept[kKept] = {};
    // The first mCount entries of mKept are owned by the pool; entries beyond are stale pointers
    // that must not be used.
    size_t mCount = 0;
};

PanelPool gPanelPool;

// A panel-sized buffer, released unless handed to the caller.
class PanelBuffer {
public:
    // The pool may give null, so users test get() before writing.
    PanelBuffer() : mBytes(gPanelPool.take()) {}
    // After release() this passes null, which give ignores.
    ~PanelBuffer() { gPanelPool.give(mBytes); }
    // A copy would give the same block back twice, and two later panels would then share it.
    PanelBuffer(const PanelBuffer&) = delete;
    PanelBuffer& operator=(const PanelBuffer&) = delete;
    uint8_t* get() const { return mBytes; }
    // Ownership passes to the caller, who returns the block through KLDFreeMemory.
    uint8_t* release() {
        uint8_t* bytes = mBytes;
        mBytes = nullptr;
        return bytes;
    }

private:
    uint8_t* mBytes;
};

}  // namespace

// This and the next four exports only turn the engine's answer into 1 or 0; locking is left to the
// engine's members.
TYXO3RASTER_API int32_t KLDSetLUTSFilePaths(const char* colourLutPath, const char* dyeBlackLutPath) {
    return RasterEngine::Instance().LoadLuts(colourLutPath, dyeBlackLutPath) ? kDone : kFailed;
}

TYXO3RASTER_API int32_t KLDReadProcessParams(const char* path) {
    return RasterEngine::Instance().ReadParams(path) ? kDone : kFailed;
}

TYXO3RASTER_API int32_t KLDWriteProcessParams(const char* path) {
    return RasterEngine::Instance().WriteParams(path) ? kDone : kFailed;
}

TYXO3RASTER_API int32_t KLDResetAllUserScalesBiases() {
    RasterEngine::Instance().ResetUserScaleBias();
    return kDone;
}

TYXO3RASTER_API int32_t KLDSetUserScaleBias(int32_t panelNumber, double scale, double bias) {
    return RasterEngine::Instance().SetUserScaleBias(panelNumber, scale, bias) ? kDone : kFailed;
}

// The pattern of the panel exports: check the arguments, clear the results, fill a pooled buffer,
// then hand it over. Refused arguments leave the results untouched; a later failure leaves them
// null and 0.
TYXO3RASTER_API int32_t KLDRasterize1(const uint8_t* rgbPixels, float* /*yOffset*/, uint8_t** yellow,
                                      void* /*reserved*/, uint32_t* length, uint8_t enable, uint8_t* hasInk,
                                      uint8_t /*reserved1*/, int32_t /*reserved2*/, int32_t /*reserved3*/,
                                      int32_t /*reserved4*/, int32_t /*centreColumn*/, int32_t* leftChroma,
                                      int32_t* rightChroma) {
    if (rgbPixels == nullptr || yellow == nullptr || length == nullptr || enable != 1) return kFailed;
    *yellow = nullptr;
    *length = 0;
    PanelBuffer out;
    if (out.get() == nullptr) return kFailed;
    ChromaExtent chroma;
    bool ink = false;
    // On failure the destructor of out takes the buffer back to the pool.
    if (!RasterEngine::Instance().Yellow(rgbPixels, out.get(), &chroma, &ink)) return kFailed;
    // These three results are optional and written only on success. Without colour ink both chroma
    // columns are -1.
    if (hasInk) *hasInk = ink ? 1 : 0;
    if (leftChroma) *leftChroma = chroma.left;
    if (rightChroma) *rightChroma = chroma.right;
    *yellow = out.release();
    *length = panel::kPanelBytes;
    return kDone;
}

// Makes any choice of magenta, cyan and overlay in one call: a null result pointer means that
// panel isn't wanted. At least one must be, and only the input of the wanted panels has to be
// given.
TYXO3RASTER_API int32_t KLDRasterize2(const uint8_t* rgbPixels, const uint8_t* overlayBytes, float* /*yOffset*/,
                                      uint8_t** magenta, uint8_t** cyan, uint8_t** overlay, uint32_t* length,
                                      int32_t mode) {
    if (length == nullptr || (mode != kKldModeStandard && mode != kKldModeSecondOverlay)) return kFailed;
    const bool wantColour = magenta != nullptr || cyan != nullptr;
    const bool wantOverlay = overlay != nullptr;
    if ((!wantColour && !wantOverlay) || (wantColour && rgbPixels == nullptr) ||
        (wantOverlay && overlayBytes == nullptr))
        return kFailed;
    if (magenta) *magenta = nullptr;
    if (cyan) *cyan = nullptr;
    if (overlay) *overlay = nullptr;
    *length = 0;
    // All three are taken whatever is wanted, and unused ones go back at the end. A null buffer
    // therefore matters only where its panel was asked for.
    PanelBuffer m, c, o;
    RasterEngine& engine = RasterEngine::Instance();
    if (wantColour) {
        if ((magenta && m.get() == nullptr) || (cyan && c.get() == nullptr)) return kFailed;
        // A colour not asked for is passed to the engine as null.
        if (!engine.MagentaCyan(rgbPixels, magenta ? m.get() : nullptr, cyan ? c.get() : nullptr)) return kFailed;
    }
    if (wantOverlay) {
        const int32_t panelNumber = mode == kKldModeSecondOverlay ? tyxo::rasterlib::PanelO2 : tyxo::rasterlib::PanelO;
        if (o.get() == nullptr || !engine.Overlay(overlayBytes, panelNumber, o.get())) return kFailed;
    }
    // Handed over only after both steps succeeded: if the overlay fails after magenta and cyan are
    // done, all pointers stay null and the buffers return to the pool.
    if (magenta) *magenta = m.release();
    if (cyan) *cyan = c.release();
    if (overlay) *overlay = o.release();
    *length = panel::kPanelBytes;
    return kDone;
}

TYXO3RASTER_API int32_t KLDRasterizeKd(const uint8_t* grayPixels, float* /*yOffset*/, uint8_t** dyeBlack,
                                       uint32_t* length, uint8_t enable) {
    if (grayPixels == nullptr || dyeBlack == nullptr || length == nullptr || enable != 1) return kFailed;
    *dyeBlack = nullptr;
    *length = 0;
    PanelBuffer out;
    // The engine is called only when there is a buffer to fill.
    if (out.get() == nullptr || !RasterEngine::Instance().DyeBlack(grayPixels, out.get())) return kFailed;
    *dyeBlack = out.release();
    *length = panel::kPanelBytes;
    return kDone;
}

// panelNumber isn't checked here; the engine refuses one out of its range, and that comes back as
// 0. hasInk may be null.
TYXO3RASTER_API int32_t KLDRasterizeKr(const uint8_t* oneBytePixels, float* /*yOffset*/, uint8_t** resinBlack,
                                       uint32_t* length, uint8_t* hasInk, uint8_t enable, int32_t panelNumber,
                                       uint8_t /*reserved1*/, int32_t /*reserved2*/, int32_t /*reserved3*/,
                                       int32_t /*reserved4*/, uint8_t useAdjPrevMethod, uint8_t /*reserved5*/) {
    if (oneBytePixels == nullptr || resinBlack == nullptr || length == nullptr || enable != 1 ||
        useAdjPrevMethod > 1)
        return kFailed;
    *resinBlack = nullptr;
    *length = 0;
    PanelBuffer out;
    bool ink = false;
    if (out.get() == nullptr || !RasterEngine::Instance().ResinBlack(oneBytePixels, panelNumber, out.get(), &ink))
        return kFailed;
    if (hasInk) *hasInk = ink ? 1 : 0;
    *resinBlack = out.release();
    *length = panel::kPanelBytes;
    return kDone;
}

// The engine gets no byte count, so the input's size has to be checked here; bytes beyond one
// panel are ignored. This export always uses PanelO, while PanelO2 is reached through
// KLDRasterize2.
TYXO3RASTER_API int32_t KLDRasterizeO(const uint8_t* oneBytePixels, uint32_t byteCount, float* /*yOffset*/,
                                      uint8_t** overlay, uint32_t* length) {
    if (oneBytePixels == nullptr || byteCount < panel::kPanelBytes || overlay == nullptr || length == nullptr)
        return kFailed;
    *overlay = nullptr;
    *length = 0;
    PanelBuffer out;
    if (out.get() == nullptr || !RasterEngine::Instance().Overlay(oneBytePixels, tyxo::rasterlib::PanelO, out.get()))
        return kFailed;
    *overlay = out.release();
    *length = panel::kPanelBytes;
    return kDone;
}

TYXO3RASTER_API int32_t KLDConvert1BPPTo1Byte(const uint8_t* bits, uint32_t byteCount, uint8_t** bytes,
                                              uint32_t* length, int32_t enable) {
    if (bits == nullptr || byteCount < panel::kMonoCardBytes || bytes == nullptr || length == nullptr || enable != 1)
        return kFailed;
    *bytes = nullptr;
    *length = 0;
    PanelBuffer out;
    if (out.get() == nullptr) return kFailed;
    uint8_t* o = out.get();
    // Writes eight bytes for each input byte, so a panel must hold kMonoCardBytes x 8. Input
    // beyond the card is ignored.
    for (uint32_t i = 0; i < panel::kMonoCardBytes; ++i) {
        const uint8_t b = bits[i];
        // The highest bit is the leftmost pixel: 0xA0 gives white, black, white and then five
        // black.
        for (int bit = 0; bit < 8; ++bit)
            *o++ = (b & (0x80u >> bit)) ? panel::kOneByteWhite : panel::kOneByteBlack;
    }
    *bytes = out.release();
    *length = panel::kPanelBytes;
    return kDone;
}

TYXO3RASTER_API uint8_t* KLDHalfToneMono(const uint8_t* rgbPixels, int32_t height, int32_t width, uint32_t* length) {
    // Cleared before the other checks, so a null return comes with length 0 whenever length was
    // given.
    if (length) *length = 0;
    if (rgbPixels == nullptr || length == nullptr || height < 1 || width < 1 || height > kMaxHalfToneSide ||
        width > kMaxHalfToneSide)
        return nullptr;
    // Rounds the row up to whole 32-bit words: width 33 gives 64 / 32 = 2 words, 8 bytes.
    const uint32_t rowBytes = ((static_cast<uint32_t>(width) + 31u) / 32u) * 4u;
    const size_t size = static_cast<size_t>(rowBytes) * static_cast<size_t>(height);
    // The size varies with the picture, so the pool isn't asked, but the heap is the same and
    // KLDFreeMemory takes this block too.
    auto* out = static_cast<uint8_t*>(std::malloc(size));
    if (out == nullptr) return nullptr;
    if (!RasterEngine::Instance().HalfTone(rgbPixels, height, width, rowBytes, out)) {
        std::free(out);
        return nullptr;
    }
    *length = static_cast<uint32_t>(size);
    return out;
}

TYXO3RASTER_API int32_t KLDImageGrayScale(const uint8_t* rgbPixels, uint32_t pixelCount, uint8_t** gray,
                                          uint32_t* length) {
    if (rgbPixels == nullptr || pixelCount == 0 || pixelCount > kMaxGrayPixels || gray == nullptr || length == nullptr)
        return kFailed;
    *gray = nullptr;
    *length = 0;
    auto* out = static_cast<uint8_t*>(std::malloc(pixelCount));
    if (out == nullptr) return kFailed;
    for (uint32_t i = 0; i < pixelCount; ++i) {
        const uint8_t* p = rgbPixels + static_cast<size_t>(i) * 3;
        // The usual luma weights for R, G and B in thousandths; adding 500 rounds to nearest. Pure
        // red gives (76245 + 500) / 1000 = 76, and white gives 255, so the cast loses nothing.
        out[i] = static_cast<uint8_t>((p[0] * 299u + p[1] * 587u + p[2] * 114u + 500u) / 1000u);
    }
    *gray = out;
    *length = pixelCount;
    return kDone;
}

// Takes any buffer these exports returned, and null does nothing. A panel-sized block may be
// handed out again by the next call, so the caller must not touch it afterwards.
TYXO3RASTER_API void KLDFreeMemory(void* buffer) { gPanelPool.give(buffer); }
