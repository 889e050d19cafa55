// The exports of the raster library "Tyxo3Raster.dll" and the pointer types its loader uses.
// Results are 1 for success and 0 for failure unless said otherwise.
#pragma once

#include <cstdint>

#if defined(TYXO3RASTER_BUILD)
#define TYXO3RASTER_API extern "C" __declspec(dllexport)
#else
#define TYXO3RASTER_API extern "C"
#endif

// Colour table (256 lines of yellow, magenta, cyan densities per ink level) and dye-black
// table (256 lines of one value, 64 steps per density level). Both or neither are taken.
TYXO3RASTER_API int32_t KLDSetLUTSFilePaths(const char* colourLutPath, const char* dyeBlackLutPath);
// The 194-line parameter file; a malformed file leaves the loaded parameters as they were.
TYXO3RASTER_API int32_t KLDReadProcessParams(const char* path);
// Writes the loaded parameters in the same form.
TYXO3RASTER_API int32_t KLDWriteProcessParams(const char* path);
TYXO3RASTER_API int32_t KLDResetAllUserScalesBiases();
// Panel 0 to 16; scale multiplies the panel's tone scale, bias adds to its density bias.
TYXO3RASTER_API int32_t KLDSetUserScaleBias(int32_t panel, double scale, double bias);

// Card-sized inputs: the caller guarantees the sizes of the card format (core/PanelFormat.h).
// Every returned buffer is one panel and is released with KLDFreeMemory.
TYXO3RASTER_API int32_t KLDRasterize1(const uint8_t* rgbPixels, float* yOffset, uint8_t** yellow,
                                      void* reserved, uint32_t* length, uint8_t enable,
                                      uint8_t* hasInk, uint8_t reserved1, int32_t reserved2,
                                      int32_t reserved3, int32_t reserved4, int32_t centreColumn,
                                      int32_t* leftChroma, int32_t* rightChroma);
TYXO3RASTER_API int32_t KLDRasterize2(const uint8_t* rgbPixels, const uint8_t* overlayBytes,
                                      float* yOffset, uint8_t** magenta, uint8_t** cyan,
                                      uint8_t** overlay, uint32_t* length, int32_t mode);
TYXO3RASTER_API int32_t KLDRasterizeKd(const uint8_t* grayPixels, float* yOffset, uint8_t** dyeBlack,
                                       uint32_t* length, uint8_t enable);
TYXO3RASTER_API int32_t KLDRasterizeKr(const uint8_t* oneBytePixels, float* yOffset,
                                       uint8_t** resinBlack, uint32_t* length, uint8_t* hasInk,
                                       uint8_t enable, int32_t panel, uint8_t reserved1,
                                       int32_t reserved2, int32_t reserved3, int32_t reserved4,
                                       uint8_t useAdjPrevMethod, uint8_t reserved5);
TYXO3RASTER_API int32_t KLDRasterizeO(const uint8_t* oneBytePixels, uint32_t byteCount,
                                      float* yOffset, uint8_t** overlay, uint32_t* length);

// Card-sized 1-bit pixel data (rows of 128 bytes, bit 0 black) to one byte per pixel
// (0 black, 255 white); byteCount must cover the card.
TYXO3RASTER_API int32_t KLDConvert1BPPTo1Byte(const uint8_t* bits, uint32_t byteCount,
                                              uint8_t** bytes, uint32_t* length, int32_t enable);
// 24-bit pixels in rows of exactly width pixels to 1-bit rows padded to 4 bytes (bit 0 black).
TYXO3RASTER_API uint8_t* KLDHalfToneMono(const uint8_t* rgbPixels, int32_t height, int32_t width,
                                         uint32_t* length);
// 24-bit pixels (R G B) to one gray byte per pixel.
TYXO3RASTER_API int32_t KLDImageGrayScale(const uint8_t* rgbPixels, uint32_t pixelCount,
                                          uint8_t** gray, uint32_t* length);
TYXO3RASTER_API void KLDFreeMemory(void* buffer);

// Overlay modes of KLDRasterize2: mode 10 takes the second overlay panel's parameters
// (the half- and third-panel ribbons).
inline constexpr int32_t kKldModeStandard = 9;
inline constexpr int32_t kKldModeSecondOverlay = 10;

using KLDSetLUTSFilePathsFn = decltype(&KLDSetLUTSFilePaths);
using KLDResetAllUserScalesBiasesFn = decltype(&KLDResetAllUserScalesBiases);
using KLDSetUserScaleBiasFn = decltype(&KLDSetUserScaleBias);
using KLDWriteProcessParamsFn = decltype(&KLDWriteProcessParams);
using KLDReadProcessParamsFn = decltype(&KLDReadProcessParams);
using KLDImageGrayScaleFn = decltype(&KLDImageGrayScale);
using KLDHalfToneMonoFn = decltype(&KLDHalfToneMono);
using KLDConvert1BPPTo1ByteFn = decltype(&KLDConvert1BPPTo1Byte);
using KLDRasterize1Fn = decltype(&KLDRasterize1);
using KLDRasterize2Fn = decltype(&KLDRasterize2);
using KLDRasterizeKdFn = decltype(&KLDRasterizeKd);
using KLDRasterizeKrFn = decltype(&KLDRasterizeKr);
using KLDRasterizeOFn = decltype(&KLDRasterizeO);
using KLDFreeMemoryFn = decltype(&KLDFreeMemory);
