// The raster library's input files: the 194-line parameter file and the two LUT files.
// Every reader checks the whole form before it hands anything back; nothing is half taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tyxo::rasterlib {

inline constexpr int kPanelCount = 17;        // Y M C Kd K Kdiff Khalf Kp Kwt O O2 Kt Km Kdiffm Khalfm Kpm Ktm
inline constexpr int kPanelParamCount = 11;   // Scale Bias Sharp Noise Erosion HGF HLF SGF SLF Spread Kernel
inline constexpr int kGlobalParamCount = 7;
inline constexpr int kParamFileLines = kPanelCount * kPanelParamCount + kGlobalParamCount;  // 194
inline constexpr int kLutLevels = 256;
inline constexpr uint32_t kDyeBlackLutMax = 16320;  // 64 steps per density level
inline constexpr size_t kMaxParamFileBytes = 64 * 1024;
inline constexpr size_t kMaxLutFileBytes = 64 * 1024;

enum PanelParam : int { Scale, Bias, Sharp, Noise, Erosion, HGF, HLF, SGF, SLF, Spread, Kernel };

// Panel numbers of the parameter file, as the caller passes them.
enum PanelNumber : int {
    PanelY, PanelM, PanelC, PanelKd, PanelK, PanelKdiff, PanelKhalf, PanelKp, PanelKwt, PanelO,
    PanelO2, PanelKt, PanelKm, PanelKdiffm, PanelKhalfm, PanelKpm, PanelKtm
};

struct ProcessParams {
    double panel[kPanelCount][kPanelParamCount] = {};
    double global[kGlobalParamCount] = {};
};

struct ColourLut {  // per ink level: the density to print on each colour panel
    uint8_t yellow[kLutLevels] = {};
    uint8_t magenta[kLutLevels] = {};
    uint8_t cyan[kLutLevels] = {};
};

struct DyeBlackLut {  // per gray level (0 black): the dye-black density in 1/64 steps
    uint16_t level[kLutLevels] = {};
};

class RasterTables {
public:
    static const char* PanelName(int panel);
    static const char* PanelParamName(int param);
    static const char* GlobalParamName(int param);

    // Reads a whole file of at most limit bytes; false when missing, larger or unreadable.
    static bool ReadWholeFile(const char* path, size_t limit, std::string& text);
    static bool WriteWholeFile(const char* path, const std::string& text);

    static bool ParseProcessParams(std::string_view text, ProcessParams& params);
    static std::string FormatProcessParams(const ProcessParams& params);
    static bool ParseColourLut(std::string_view text, ColourLut& lut);
    static bool ParseDyeBlackLut(std::string_view text, DyeBlackLut& lut);
};

}  // namespace tyxo::rasterlib
