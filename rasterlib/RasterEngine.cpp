// Colour separation, dye and resin black, overlay and mono halftoning on card-sized images.
// Every panel goes through a per-level table, so one pass over the pixels does the work.
#include "rasterlib/RasterEngine.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/PanelFormat.h"

namespace tyxo::rasterlib {

namespace {

using namespace tyxo::panel;

// Holds the lock for reading until the end of the scope, early returns included. An SRW lock is
// not recursive, so a thread holding one of these guards must not take the same lock again.
class SharedLock {
public:
    explicit SharedLock(SRWLOCK& lock) : mLock(lock) { ::AcquireSRWLockShared(&mLock); }
    ~SharedLock() { ::ReleaseSRWLockShared(&mLock); }
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

private:
    SRWLOCK& mLock;
};

// The writer's counterpart: it waits until the readers are gone and keeps new ones out while
// tables or parameters are replaced.
class ExclusiveLock {
public:
    explicit ExclusiveLock(SRWLOCK& lock) : mLock(lock) { ::AcquireSRWLockExclusive(&mLock); }
    ~ExclusiveLock() { ::ReleaseSRWLockExclusive(&mLock); }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

private:
    SRWLOCK& mLock;
};

// ResinBlack uses this as its gate, so a new resin panel has to be listed here before it can be
// rendered.
bool IsResinPanel(int32_t panel) {
    switch (panel) {
        case PanelK: case PanelKdiff: case PanelKhalf: case PanelKp: case PanelKwt: case PanelKt:
        case PanelKm: case PanelKdiffm: case PanelKhalfm: case PanelKpm: case PanelKtm:
            return true;
        default:
            return false;
    }
}

// Integer luma with weights that add up to 1000; the 500 rounds to nearest. White gives (255000 +
// 500) / 1000 = 255, so the result always fits a byte.
uint8_t GrayOf(const uint8_t* rgb) {
    return static_cast<uint8_t>((rgb[0] * 299u + rgb[1] * 587u + rgb[2] * 114u + 500u) / 1000u);
}

const uint8_t kBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

// The Bayer matrix of size n (2, 4 or 8) is the top-left n x n corner of the 8 x 8 one,
// ranked anew; its thresholds lie strictly between 0 and 255 so that no ink never prints
// and full ink always does.
void BayerThresholds(int n, std::vector<double>& thresholds) {
    thresholds.assign(static_cast<size_t>(n) * n, 0.0);
    const int step = 8 / n;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // Dividing by the square of the step turns the corner values into ranks 0 to n*n - 1.
            // For n = 2 the step is 4, and 0, 32, 48, 16 become 0, 2, 3, 1, with thresholds
            // 31.875, 159.375, 223.125 and 95.625.
            int rank = kBayer8[y][x] / (step * step);
            thresholds[static_cast<size_t>(y) * n + x] = (rank + 0.5) * 255.0 / (n * n);
        }
}

}  // namespace

// The one shared engine is built on first use; C++ makes that initialisation safe when several
// threads arrive together.
RasterEngine& RasterEngine::Instance() {
    static RasterEngine engine;
    return engine;
}

// Scale 1 and bias 0 are neutral, so until a user adjustment is set the loaded parameters apply
// unchanged.
RasterEngine::RasterEngine() {
    for (int i = 0; i < kPanelCount; ++i) {
        mUserScale[i] = 1.0;
        mUserBias[i] = 0.0;
    }
}

void RasterEngine::BuildTone(double scale, double bias, ToneTable& table) {
    // Level 0 is kept out of the formula so that a positive bias cannot put ink on blank areas.
    table.level[0] = 0;
    const double exponent = 1.0 / scale;
    for (int d = 1; d < kLutLevels; ++d) {
        double v = 255.0 * std::pow(d / 255.0, exponent) + bias * 255.0;
        v = std::floor(v + 0.5);
        table.level[d] = static_cast<uint8_t>(v < 0.0 ? 0.0 : (v > 255.0 ? 255.0 : v));
    }
}

// Joins the loaded parameters with the user's adjustment: scales multiply, biases add. It takes no
// lock itself, so the caller must already hold mLock.
bool RasterEngine::ToneOf(int32_t panel, ToneTable& table) const {
    if (!mParamsLoaded || panel < 0 || panel >= kPanelCount) return false;
    double scale = mParams.panel[panel][Scale] * mUserScale[panel];
    double bias = mParams.panel[panel][Bias] + mUserBias[panel];
    // Written as a negation so that NaN is refused along with zero and negative scales.
    if (!(scale > 0.0)) return false;
    BuildTone(scale, bias, table);
    return true;
}

// Both files are read and parsed into locals before the lock is taken. A failure in either leaves
// the tables in use untouched, and readers never wait for the disk or see one new table beside one
// old.
bool RasterEngine::LoadLuts(const char* colourLutPath, const char* dyeBlackLutPath) {
    std::string colourText, dyeBlackText;
    ColourLut colour;
    DyeBlackLut dyeBlack;
    if (!RasterTables::ReadWholeFile(colourLutPath, kMaxLutFileBytes, colourText) ||
        !RasterTables::ReadWholeFile(dyeBlackLutPath, kMaxLutFileBytes, dyeBlackText) ||
        !RasterTables::ParseColourLut(colourText, colour) || !RasterTables::ParseDyeBlackLut(dyeBlackText, dyeBlack))
        return false;
    ExclusiveLock lock(mLock);
    mColourLut = colour;
    mDyeBlackLut = dyeBlack;
    mLutsLoaded = true;
    return true;
}

bool RasterEngine::ReadParams(const char* path) {
    std::string text;
    ProcessParams params;
    if (!RasterTables::ReadWholeFile(path, kMaxParamFileBytes, text) ||
        !RasterTables::ParseProcessParams(text, params))
        return false;
    // As in LoadLuts, only a fully parsed set reaches the members, and the lock covers no more
    // than the copy.
    ExclusiveLock lock(mLock);
    mParams = params;
    mParamsLoaded = true;
    return true;
}

bool RasterEngine::WriteParams(const char* path) {
    std::string text;
    {
        // The text is formatted under the lock and written after its release, so slow file access
        // does not hold up a writer. The user's scale and bias are not part of what is saved.
        SharedLock lock(mLock);
        if (!mParamsLoaded) return false;
        text = RasterTables::FormatProcessParams(mParams);
    }
    return RasterTables::WriteWholeFile(path, text);
}

void RasterEngine::ResetUserScaleBias() {
    ExclusiveLock lock(mLock);
    for (int i = 0; i < kPanelCount; ++i) {
        mUserScale[i] = 1.0;
        mUserBias[i] = 0.0;
    }
}

// Values outside the limits are refused, not clamped, and the previous pair stays. A positive user
// scale also means it cannot turn a valid loaded scale negative.
bool RasterEngine::SetUserScaleBias(int32_t panel, double scale, double bias) {
    if (panel < 0 || panel >= kPanelCount || !std::isfinite(scale) || !std::isfinite(bias) || scale < 0.01 ||
        scale > 100.0 || bias < -10.0 || bias > 10.0)
        return false;
    ExclusiveLock lock(mLock);
    mUserScale[panel] = scale;
    mUserBias[panel] = bias;
    return true;
}

// Renders the yellow panel and, in the same pass, finds the columns that carry colour on any of
// the three panels. That is why it needs the magenta and cyan tones too, and fails if one of them
// is unusable.
bool RasterEngine::Yellow(const uint8_t* rgb, uint8_t* out, ChromaExtent* chroma, bool* hasInk) {
    uint8_t yTab[kLutLevels], mTab[kLutLevels], cTab[kLutLevels];
    {
        SharedLock lock(mLock);
        ToneTable ty, tm, tc;
        if (!mLutsLoaded || !ToneOf(PanelY, ty) || !ToneOf(PanelM, tm) || !ToneOf(PanelC, tc)) return false;
        for (int k = 0; k < kLutLevels; ++k) {
            // Colour table and tone curve are folded into one local table, so the pixel loop costs
            // one lookup per panel and runs without the lock.
            yTab[k] = ty.level[mColourLut.yellow[k]];
            mTab[k] = tm.level[mColourLut.magenta[k]];
            cTab[k] = tc.level[mColourLut.cyan[k]];
        }
    }
    ChromaExtent extent;
    bool ink = false;
    for (uint32_t row = 0; row < kCardHeight; ++row) {
        const uint8_t* p = rgb + static_cast<size_t>(row) * kRgbRowBytes;
        uint8_t* o = out + static_cast<size_t>(row) * kCardWidth;
        for (uint32_t x = 0; x < kCardWidth; ++x, p += 3) {
            // Yellow is the complement of blue, the third byte of the pixel: blue 255 looks up
            // entry 0, blue 0 entry 255.
            uint8_t y = yTab[255 - p[2]];
            o[x] = y;
            // The extent grows for ink of any colour, while hasInk below counts yellow alone. With
            // ink in columns 100 to 300 it ends as left 100 and right 300, both inclusive.
            if ((y | mTab[255 - p[1]] | cTab[255 - p[0]]) != 0) {
                if (extent.left < 0 || static_cast<int32_t>(x) < extent.left) extent.left = static_cast<int32_t>(x);
                if (static_cast<int32_t>(x) > extent.right) extent.right = static_cast<int32_t>(x);
                ink |= y != 0;
            }
        }
    }
    if (chroma) *chroma = extent;
    if (hasInk) *hasInk = ink;
    return true;
}

// Either output may be null to skip that panel, but both tones must be valid even then.
bool RasterEngine::MagentaCyan(const uint8_t* rgb, uint8_t* magenta, uint8_t* cyan) {
    uint8_t mTab[kLutLevels], cTab[kLutLevels];
    {
        SharedLock lock(mLock);
        ToneTable tm, tc;
        if (!mLutsLoaded || !ToneOf(PanelM, tm) || !ToneOf(PanelC, tc)) return false;
        for (int k = 0; k < kLutLevels; ++k) {
            mTab[k] = tm.level[mColourLut.magenta[k]];
            cTab[k] = tc.level[mColourLut.cyan[k]];
        }
    }
    for (uint32_t i = 0; i < kPanelBytes; ++i) {
        const uint8_t* p = rgb + static_cast<size_t>(i) * 3;
        if (magenta) magenta[i] = mTab[255 - p[1]];
        if (cyan) cyan[i] = cTab[255 - p[0]];
    }
    return true;
}

// Reduces the input to two cases, below 128 and the rest, and sends each through the panel's tone
// curve. Unlike the colour panels it needs no loaded LUTs, only the parameters.
bool RasterEngine::Overlay(const uint8_t* oneByte, int32_t panel, uint8_t* out) {
    if (panel != PanelO && panel != PanelO2) return false;
    uint8_t tab[kLutLevels];
    {
        SharedLock lock(mLock);
        ToneTable tone;
        if (!ToneOf(panel, tone)) return false;
        // Dark pixels of the overlay image (and the static overlay's level 100) ask for varnish.
        for (int v = 0; v < kLutLevels; ++v) tab[v] = tone.level[v < 128 ? kFullInk : kNoInk];
    }
    for (uint32_t i = 0; i < kPanelBytes; ++i) out[i] = tab[oneByte[i]];
    return true;
}

bool RasterEngine::DyeBlack(const uint8_t* gray, uint8_t* out) {
    uint8_t tab[kLutLevels];
    {
        SharedLock lock(mLock);
        ToneTable tone;
        if (!mLutsLoaded || !ToneOf(PanelKd, tone)) return false;
        for (int v = 0; v < kLutLevels; ++v) {
            // Scales the table entry down by 64, rounding to nearest: 1000 becomes 1032 / 64 = 16.
            // Entries from 16352 up would round to 256, hence the clamp before indexing.
            uint32_t level = (mDyeBlackLut.level[v] + 32u) / 64u;
            tab[v] = tone.level[level > 255 ? 255 : level];
        }
    }
    for (uint32_t i = 0; i < kPanelBytes; ++i) out[i] = tab[gray[i]];
    return true;
}

// The input is brightness, so it is inverted before the tone curve. With a neutral curve 127 maps
// to density 128 and prints, while 128 maps to 127 and stays blank.
bool RasterEngine::ResinBlack(const uint8_t* oneByte, int32_t panel, uint8_t* out, bool* hasInk) {
    if (!IsResinPanel(panel)) return false;
    uint8_t tab[kLutLevels];
    {
        SharedLock lock(mLock);
        ToneTable tone;
        if (!ToneOf(panel, tone)) return false;
        // Resin transfers whole dots: a pixel prints when its adjusted density reaches half.
        for (int v = 0; v < kLutLevels; ++v) tab[v] = tone.level[255 - v] >= 128 ? kFullInk : kNoInk;
    }
    // OR-ing the output bytes finds out whether anything printed without a branch in the loop.
    uint8_t any = 0;
    for (uint32_t i = 0; i < kPanelBytes; ++i) {
        out[i] = tab[oneByte[i]];
        any |= out[i];
    }
    if (hasInk) *hasInk = any != 0;
    return true;
}

// Packs the image to one bit per pixel, the leftmost in the top bit, where a cleared bit is a dot.
// Input rows are taken as tightly packed RGB; output rows are rowBytes apart, so rowBytes must be
// at least the width divided by 8, rounded up.
bool RasterEngine::HalfTone(const uint8_t* rgb, int32_t height, int32_t width, uint32_t rowBytes, uint8_t* out) {
    ToneTable tone;
    double kernel = 0.0, spread = 0.0;
    {
        SharedLock lock(mLock);
        if (!ToneOf(PanelKhalf, tone)) return false;
        kernel = mParams.panel[PanelKhalf][Kernel];
        spread = mParams.panel[PanelKhalf][Spread];
    }
    const size_t w = static_cast<size_t>(width);
    std::memset(out, 0xFF, rowBytes * static_cast<size_t>(height));  // all white
    auto inkAt = [&](int32_t row, size_t x) { return tone.level[255 - GrayOf(rgb + (row * w + x) * 3)]; };
    auto setDot = [&](int32_t row, size_t x) {
        // Pixel 10 lies in byte 1 under mask 0x20, so that byte is ANDed with 0xDF. Dots can only
        // be added to the white fill, never removed.
        out[static_cast<size_t>(row) * rowBytes + x / 8] &= static_cast<uint8_t>(~(0x80u >> (x % 8)));
    };
    if (kernel < 2.0) {
        // Error diffusion (Floyd and Steinberg), the share of the error carried on set by Spread.
        std::vector<double> current(w + 2, 0.0), next(w + 2, 0.0);
        for (int32_t row = 0; row < height; ++row) {
            for (size_t x = 0; x < w; ++x) {
                // Pixel x owns slot x + 1. The spare slot at each end takes the error pushed past
                // the row's edges, so the inner loop needs no bounds checks.
                double value = inkAt(row, x) + current[x + 1];
                bool dot = value >= 128.0;
                if (dot) setDot(row, x);
                // With Spread 1, a value of 200 prints and passes on -55, while 100 stays white
                // and passes on 100, of which 43.75 goes to the right-hand neighbour. A smaller
                // Spread discards part of the error.
                double error = (value - (dot ? 255.0 : 0.0)) * spread;
                current[x + 2] += error * 7.0 / 16.0;
                next[x] += error * 3.0 / 16.0;
                next[x + 1] += error * 5.0 / 16.0;
                next[x + 2] += error * 1.0 / 16.0;
            }
            // The errors gathered for the row below become current, and the old buffer must be
            // zeroed or its errors would be counted again.
            current.swap(next);
            std::fill(next.begin(), next.end(), 0.0);
        }
    } else {
        // Kernel picks the matrix size by range: from 2 up to 4 gives 2 x 2, from 4 up to 8 gives
        // 4 x 4, and larger values 8 x 8.
        const int n = kernel < 4.0 ? 2 : (kernel < 8.0 ? 4 : 8);
        std::vector<double> thresholds;
        BayerThresholds(n, thresholds);
        // The matrix repeats across the image. With n = 2 and a neutral tone, gray 200 means ink
        // 55, which exceeds only the 31.875 threshold, so one pixel in four prints.
        for (int32_t row = 0; row < height; ++row)
            for (size_t x = 0; x < w; ++x)
                if (inkAt(row, x) > thresholds[static_cast<size_t>(row % n) * n + x % n]) setDot(row, x);
    }
    return true;
}

}  // namespace tyxo::rasterlib
