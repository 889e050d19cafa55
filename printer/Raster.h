// Card rasterization: writes out and loads the raster library "Tyxo3Raster.dll" with its
// parameter and LUT files, prepares client bitmaps as card images, and turns card images
// into the job record's panel buffers. No operation throws; failures are false or an Error.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Error.h"
#include "core/JobVariables.h"
#include "rasterlib/Tyxo3Raster.h"

namespace Gdiplus {
class Bitmap;
class Image;
}  // namespace Gdiplus

namespace tyxo {

class ConfigurationVariables;
class JobRegistry;
class T3Prn;
struct DecodedImage;
struct GraphicsData;

// The library's entry points, in the order the library is asked for them.
struct RasterEntryPoints {
    KLDSetLUTSFilePathsFn KLDSetLUTSFilePaths = nullptr;
    KLDResetAllUserScalesBiasesFn KLDResetAllUserScalesBiases = nullptr;
    KLDSetUserScaleBiasFn KLDSetUserScaleBias = nullptr;
    KLDWriteProcessParamsFn KLDWriteProcessParams = nullptr;
    KLDReadProcessParamsFn KLDReadProcessParams = nullptr;
    KLDImageGrayScaleFn KLDImageGrayScale = nullptr;
    KLDHalfToneMonoFn KLDHalfToneMono = nullptr;
    KLDConvert1BPPTo1ByteFn KLDConvert1BPPTo1Byte = nullptr;
    KLDRasterize1Fn KLDRasterize1 = nullptr;
    KLDRasterize2Fn KLDRasterize2 = nullptr;
    KLDRasterizeKdFn KLDRasterizeKd = nullptr;
    KLDRasterizeKrFn KLDRasterizeKr = nullptr;
    KLDRasterizeOFn KLDRasterizeO = nullptr;
    KLDFreeMemoryFn KLDFreeMemory = nullptr;
};

// The parameter file and the two tables chosen for a ribbon and a print-optimization mode.
struct RasterFileChoice {
    std::string processParams;
    std::string colourLut;
    std::string dyeBlackLut;
};

// One call of the library's per-panel adjustment.
struct ScaleBiasCall {
    int32_t panel;
    double scale;
    double bias;
};

class Raster {
public:
    static constexpr char kLibraryFile[] = "Tyxo3Raster.dll";
    static constexpr char kLibraryResourceType[] = "BINARY";
    static constexpr char kTextResourceType[] = "TEXTFILE";

    // GDI+ rotate-and-flip types and pixel formats used on card images.
    static constexpr int kRotate90 = 1;          // Rotate90FlipNone
    static constexpr int kMirrorLeftRight = 4;   // RotateNoneFlipX, the back side
    static constexpr int kMirrorTopBottom = 6;   // Rotate180FlipX, the front side
    static constexpr int32_t kFormat24bppRGB = 0x21808;
    static constexpr int32_t kFormat1bppIndexed = 0x30101;
    static constexpr int32_t kFormat8bppIndexed = 0x30803;

    Raster();
    ~Raster();
    Raster(const Raster&) = delete;
    Raster& operator=(const Raster&) = delete;

    void setPrinter(T3Prn* printer) { this->printer = printer; }
    // The graphics table FormatImage works on (the printer model's registry).
    void setGraphicsTable(JobRegistry* registry) { mGraphics = registry; }

    // --- Write-out and loading ---
    // The library is loaded only when the file's bytes equal the carried copy; a file that
    // differs is written anew first, and one that can be neither matched nor replaced is
    // not loaded. True when this object has the library's entry points.
    bool ExtractDllResource(uint16_t resourceId, const std::string& path, bool overwrite);
    // True when the text file is in place; an existing file stays unless overwrite is set.
    bool ExtractFileResource(uint16_t resourceId, const std::string& path, bool overwrite);
    bool IsLibraryLoaded() const { return mHasLibrary; }
    const RasterEntryPoints& EntryPoints() const { return mEntry; }

    // The library's tables and user scales and biases are one per process, shared by every
    // Raster of every Job: the caller keeps other Jobs out of a side's sequence.

    // --- Tables and parameters ---
    static RasterFileChoice ChooseParameterFiles(const std::string& ribbon, bool qualityFiles,
                                                 int32_t printOptimizationMode);
    bool LoadParameterFiles(ConfigurationVariables config, bool qualityFiles);
    bool LoadLuts(const std::string& folder, const std::string& colourLut, const std::string& dyeBlackLut);
    bool LoadProcessParams(const std::string& folder, const std::string& file);
    bool ResetAllUserScalesBiases();
    static std::vector<ScaleBiasCall> UserScaleBiasCalls(int32_t panel, double scale, double bias);
    bool SetUserScaleBias(int32_t panel, double scale, double bias);

    // --- Rasterizing into a side's panel buffers ---
    bool RasterizeColorData(float yOffset, const unsigned char* image, uint32_t imageLength,
                            JobImageDataStruct& yellow, JobImageDataStruct& magenta, JobImageDataStruct& cyan,
                            int32_t* halfPanelOffset, const std::string& ribbon);
    bool RasterizeMonoData(int32_t printType, const std::string& ribbon, double monoBias, int32_t monoConvType,
                           float yOffset, int16_t blackIntensity, uint32_t width, uint32_t height,
                           const unsigned char* image, uint32_t imageLength, JobImageDataStruct& black,
                           int32_t& monoStart, int32_t& monoEnd);
    bool RasterizeOverlayData(const std::string& ribbon, float yOffset, const unsigned char* image,
                              uint32_t imageLength, JobImageDataStruct& overlay);
    static int32_t calculateHalfPanelOffset(const std::string& ribbon, int32_t left, int32_t right);
    static int32_t getPanelType(const std::string& ribbon, int32_t printType, int32_t monoConvType, bool kdo,
                                uint8_t& useAdjPrevMethod);
    // Rows of exactly width gray bytes as 24-bit pixels of three equal bytes.
    static std::vector<unsigned char> convert8bppTo24bpp(const unsigned char* gray, uint32_t width, uint32_t height);
    // The columns of a one-byte-per-pixel card image that hold black (0): start is the
    // first, end one past the last, so end - start columns are printed; 0 and 1024 when none.
    static void ScanMonoExtent(const unsigned char* oneByte, int32_t& monoStart, int32_t& monoEnd);

    // --- Image preparation ---
    void FormatImage(uint32_t index, Error& error, const char* method);
    void FormatImage(GraphicsData& entry, Error& error, const char* method);
    bool rotateImage(std::vector<unsigned char>& data, uint32_t& length, int rotateFlipType);
    bool resizeImage(int32_t printType, std::vector<unsigned char>& data, uint32_t& length, uint32_t width,
                     uint32_t height);
    bool convert24bpp(std::vector<unsigned char>& data, uint32_t& length, int32_t pixelFormat);
    void convertBPP(Gdiplus::Bitmap*& bitmap, int bitsPerPixel);
    // data is the whole BMP file of length bytes; false when its rows would run past it.
    bool convertToRGB(unsigned char* data, uint32_t length, int bitsPerPixel, uint32_t width, uint32_t height);
    void loadImageFromData(HGLOBAL block, const unsigned char* data, uint32_t length, int& status,
                           Gdiplus::Image*& image);
    bool imageToArray(Gdiplus::Image* image, std::vector<unsigned char>& data, uint32_t& length);
    static int getEncoderClsid(const wchar_t* mimeType, CLSID* clsid);
    // True when the image is already a card image of that format: the depth, and for 1 and
    // 8 bits the palette the rasterizer reads (black then white; 256 gray levels).
    static bool HasCardFormat(const std::vector<unsigned char>& data, uint32_t length, int32_t pixelFormat);

    T3Prn* printer = nullptr;
    float yOffset = 0.0f;

private:
    // Only ExtractDllResource loads, with the file it has just compared still held open.
    bool loadRasterLibrary(const std::string& path);
    // BMP bytes to a bitmap and back; plain BMPs without a codec run, anything else through
    // loadImageFromData and imageToArray.
    bool encodeImage(Gdiplus::Bitmap* bitmap, std::vector<unsigned char>& data, uint32_t& length);
    bool decodeImage(const std::vector<unsigned char>& data, uint32_t length, DecodedImage& decoded);
    bool convertDepth(std::unique_ptr<Gdiplus::Bitmap>& bitmap, int32_t pixelFormat);
    void releaseLibrary();
    // The library's 1-bit halftone of a gray card (its buffer, for KLDFreeMemory), or null.
    uint8_t* grayDyeToHalfToneMono(const unsigned char* gray, uint32_t width, uint32_t height, uint32_t& length);
    bool fail(const char* what) const;

    JobRegistry* mGraphics = nullptr;
    RasterEntryPoints mEntry;
    bool mHasLibrary = false;
};

}  // namespace tyxo
