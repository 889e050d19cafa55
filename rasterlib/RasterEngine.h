// The raster library's process-wide state (tables, parameters, user adjustments) and the
// pixel work behind its exports. One instance per process; every member takes its lock.
#pragma once

#include <windows.h>

#include <cstdint>

#include "rasterlib/RasterTables.h"

namespace tyxo::rasterlib {

// Per-level table of one panel: the density printed for an ink density.
struct ToneTable {
    uint8_t level[kLutLevels];
};

// Where colour ink lies: the leftmost and rightmost columns, -1 for both when none.
struct ChromaExtent {
    int32_t left = -1;
    int32_t right = -1;
};

class RasterEngine {
public:
    static RasterEngine& Instance();

    bool LoadLuts(const char* colourLutPath, const char* dyeBlackLutPath);
    bool ReadParams(const char* path);
    bool WriteParams(const char* path);
    void ResetUserScaleBias();
    bool SetUserScaleBias(int32_t panel, double scale, double bias);

    // Each writes one card-sized panel into `out` (core/PanelFormat.h); false when the
    // tables or parameters are not loaded or an argument is out of its range.
    bool Yellow(const uint8_t* rgb, uint8_t* out, ChromaExtent* chroma, bool* hasInk);
    bool MagentaCyan(const uint8_t* rgb, uint8_t* magenta, uint8_t* cyan);
    bool Overlay(const uint8_t* oneByte, int32_t panel, uint8_t* out);
    bool DyeBlack(const uint8_t* gray, uint8_t* out);
    bool ResinBlack(const uint8_t* oneByte, int32_t panel, uint8_t* out, bool* hasInk);
    // 1-bit halftone of width x height 24-bit pixels (rows of exactly width pixels) into
    // rows of rowBytes (bit 1 white); uses the halftone panel's Kernel and Spread.
    bool HalfTone(const uint8_t* rgb, int32_t height, int32_t width, uint32_t rowBytes, uint8_t* out);

    // The tone curve of a panel: ink density through the panel's scale (as an exponent 1/scale)
    // and bias (a fraction of full density added to any inked level), with the user's
    // adjustment; no ink stays no ink. Public for the library's own checks.
    static void BuildTone(double scale, double bias, ToneTable& table);

private:
    RasterEngine();
    bool ToneOf(int32_t panel, ToneTable& table) const;  // caller holds the lock

    mutable SRWLOCK mLock = SRWLOCK_INIT;
    bool mLutsLoaded = false;
    bool mParamsLoaded = false;
    ColourLut mColourLut;
    DyeBlackLut mDyeBlackLut;
    ProcessParams mParams;
    double mUserScale[kPanelCount];
    double mUserBias[kPanelCount];
};

}  // namespace tyxo::rasterlib
