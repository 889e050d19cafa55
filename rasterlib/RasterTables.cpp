// Strict readers of the parameter and LUT files: fixed line counts, fixed names in a fixed
// order, bounded numbers. A file that differs in any of these is refused whole.
#include "rasterlib/RasterTables.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace tyxo::rasterlib {

namespace {

// The index is the panel number (enum PanelNumber), the row in ProcessParams::panel and the
// panel's place in the file at once. Names and enum must therefore keep one order: index 10 is
// "O2" and PanelO2.
const char* const kPanelNames[kPanelCount] = {"Y",  "M",  "C",  "Kd", "K",      "Kdiff",  "Khalf", "Kp", "Kwt",
                                              "O",  "O2", "Kt", "Km", "Kdiffm", "Khalfm", "Kpm",   "Ktm"};

// The accepted values of one parameter, both bounds included; InRange applies them.
struct ParamRange {
    const char* name;
    double low;
    double high;
    bool whole;  // only whole numbers make sense
};

// The order is that of enum PanelParam, since the index found here is the column later read as
// Scale, Bias and so on. Scale stays above zero because the tone curve uses 1/scale as an
// exponent: 0.05 gives 20.
const ParamRange kPanelParams[kPanelParamCount] = {
    {"Scale", 0.05, 4.0, false},  {"Bias", -1.0, 1.0, false}, {"Sharp", 0.0, 10.0, false},
    {"Noise", 0.0, 10.0, false},  {"Erosion", 0.0, 10.0, false}, {"HGF", 0.0, 100.0, false},
    {"HLF", 0.0, 100.0, false},   {"SGF", 0.0, 100.0, false}, {"SLF", 0.0, 100.0, false},
    {"Spread", 0.0, 1.0, false},  {"Kernel", 0.0, 16.0, true},
};

const ParamRange kGlobalParams[kGlobalParamCount] = {
    {"ParasiticResistance", 0.0, 100000.0, false}, {"WrinkleDarkThreshold", 0.0, 255.0, false},
    {"WrinkleSizeThreshold", 0.0, 10000.0, false}, {"WrinkleAppliedScale", 0.0, 10.0, false},
    {"WrinkleXfactor", 0.0, 100.0, false},         {"pixelBlendUnsharpRadius", 0.0, 100.0, false},
    {"pixelBlendUnsharpAmount", 0.0, 10.0, false},
};

// Unlike std::isdigit, this depends on no locale and is defined for negative char values.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Splits text into exactly `count` lines, each ended by LF or CR LF; only printable ASCII
// and TAB may appear inside a line, and nothing may follow the last line end.
bool SplitLines(std::string_view text, int count, std::vector<std::string_view>& lines) {
    lines.clear();
    size_t start = 0;
    while (start < text.size()) {
        // Checked before another line is scanned, so an overlong file stops here and the vector
        // never exceeds count.
        if (static_cast<int>(lines.size()) == count) return false;
        size_t end = start;
        while (end < text.size() && text[end] != '\n') {
            unsigned char c = static_cast<unsigned char>(text[end]);
            // A CR passes only directly before LF; a lone CR, or the first of two, is refused.
            bool lastBeforeLf = c == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
            // The unsigned value puts bytes from 0x80 up above 0x7E, so a UTF-8 byte order mark
            // fails at its first byte.
            if (!lastBeforeLf && c != '\t' && (c < 0x20 || c > 0x7E)) return false;
            ++end;
        }
        if (end == text.size()) return false;  // last line without its line end
        // Drops the CR of a CR LF. The test end > start keeps the look-back inside this line; with
        // an LF as the very first byte, end - 1 would wrap around.
        size_t lineEnd = (end > start && text[end - 1] == '\r') ? end - 1 : end;
        // The lines are views into text, not copies, so text must outlive them.
        lines.push_back(text.substr(start, lineEnd - start));
        start = end + 1;
    }
    return static_cast<int>(lines.size()) == count;
}

// A decimal such as -0.125000: optional minus, 1 to 7 digits, optional point and 1 to 9 digits.
bool ParseDecimal(std::string_view field, double& value) {
    // Parsed by hand, so the decimal point doesn't follow the C locale. A plus sign, blanks,
    // exponents and "nan" are refused, and value is written only on success.
    size_t i = 0;
    bool negative = false;
    if (i < field.size() && field[i] == '-') {
        negative = true;
        ++i;
    }
    double whole = 0.0;
    size_t digits = 0;
    while (i < field.size() && IsDigit(field[i])) {
        whole = whole * 10.0 + (field[i] - '0');
        ++i;
        ++digits;
    }
    // Leading zeros count as digits, so 00000001 is refused, as are "-" and ".5". An endless run
    // of digits also ends here, before its sum is used.
    if (digits == 0 || digits > 7) return false;
    double fraction = 0.0;
    if (i < field.size() && field[i] == '.') {
        ++i;
        // The weight of the next digit: 0.125 adds up as 1 x 0.1, 2 x 0.01 and 5 x 0.001.
        double scale = 0.1;
        size_t fractionDigits = 0;
        while (i < field.size() && IsDigit(field[i])) {
            fraction += (field[i] - '0') * scale;
            scale /= 10.0;
            ++i;
            ++fractionDigits;
        }
        // A point needs digits after it, so "1." fails. The six decimals FormatProcessParams
        // writes fit the limit.
        if (fractionDigits == 0 || fractionDigits > 9) return false;
    }
    // Whatever is left over refuses the field, as in "1e3" or "1.2.3".
    if (i != field.size()) return false;
    value = negative ? -(whole + fraction) : whole + fraction;
    return true;
}

// An unsigned decimal of 1 to 5 digits, at most `high`.
bool ParseUnsigned(std::string_view field, uint32_t high, uint32_t& value) {
    // Five digits give at most 99999, so the sum can't overflow before it is compared with high.
    // Leading zeros are allowed: 00255 is 255.
    if (field.empty() || field.size() > 5) return false;
    uint32_t result = 0;
    for (char c : field) {
        if (!IsDigit(c)) return false;
        result = result * 10 + static_cast<uint32_t>(c - '0');
    }
    if (result > high) return false;
    value = result;
    return true;
}

// Splits a line at single separators into exactly `count` non-empty fields.
bool SplitFields(std::string_view line, char separator, int count, std::string_view* fields) {
    size_t start = 0;
    for (int i = 0; i < count; ++i) {
        size_t end = line.find(separator, start);
        // A field before the last must end at a separator; the last must have none after it, so
        // both missing and extra fields fail, as does a trailing separator.
        if (i + 1 < count) {
            if (end == std::string_view::npos) return false;
        } else {
            if (end != std::string_view::npos) return false;
            end = line.size();
        }
        // Two separators in a row, or one at the start of the line, would make an empty field.
        if (end == start) return false;
        fields[i] = line.substr(start, end - start);
        start = end + 1;
    }
    return true;
}

bool InRange(const ParamRange& range, double value) {
    // NaN would pass both comparisons, as each is false for it, hence the isfinite test.
    if (!std::isfinite(value) || value < range.low || value > range.high) return false;
    return !range.whole || value == std::floor(value);
}

}  // namespace

// An unknown number gives an empty string rather than null, and the names live as long as the
// module. The two functions below do the same.
const char* RasterTables::PanelName(int panel) {
    return panel >= 0 && panel < kPanelCount ? kPanelNames[panel] : "";
}
const char* RasterTables::PanelParamName(int param) {
    return param >= 0 && param < kPanelParamCount ? kPanelParams[param].name : "";
}
const char* RasterTables::GlobalParamName(int param) {
    return param >= 0 && param < kGlobalParamCount ? kGlobalParams[param].name : "";
}

// Fills text only when the whole file was read; otherwise text keeps its contents. An empty file
// succeeds with empty text, which the parsers then refuse for its line count.
bool RasterTables::ReadWholeFile(const char* path, size_t limit, std::string& text) {
    if (path == nullptr || *path == '\0') return false;
    HANDLE file = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = false;
    LARGE_INTEGER size{};
    // The size is bounded before the buffer is allocated; limit must fit a DWORD for the cast in
    // the read below.
    if (::GetFileSizeEx(file, &size) && size.QuadPart >= 0 &&
        static_cast<unsigned long long>(size.QuadPart) <= limit) {
        std::string buffer(static_cast<size_t>(size.QuadPart), '\0');
        size_t done = 0;
        ok = true;
        // ReadFile may deliver less than asked, so reading goes on until the buffer is full. Zero
        // bytes mean the file ended before its reported size, which is a failure.
        while (done < buffer.size()) {
            DWORD got = 0;
            if (!::ReadFile(file, &buffer[done], static_cast<DWORD>(buffer.size() - done), &got, nullptr) ||
                got == 0) {
                ok = false;
                break;
            }
            done += got;
        }
        if (ok) text.swap(buffer);
    }
    ::CloseHandle(file);
    return ok;
}

// Replaces an existing file, and share mode 0 keeps others from opening it meanwhile. A short
// write counts as failure.
bool RasterTables::WriteWholeFile(const char* path, const std::string& text) {
    if (path == nullptr || *path == '\0') return false;
    HANDLE file = ::CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
              written == text.size();
    ::CloseHandle(file);
    return ok;
}

// Walks the lines in the order panel, then parameter: "O2 Bias" is expected at index 10 x 11 + 1 =
// 111. Names must match exactly, including case.
bool RasterTables::ParseProcessParams(std::string_view text, ProcessParams& params) {
    std::vector<std::string_view> lines;
    if (!SplitLines(text, kParamFileLines, lines)) return false;
    ProcessParams parsed;
    int line = 0;
    for (int panel = 0; panel < kPanelCount; ++panel) {
        for (int param = 0; param < kPanelParamCount; ++param, ++line) {
            std::string_view fields[3];
            double value = 0.0;
            // The order of the tests matters: the fields are set only once SplitFields succeeds,
            // and value only once ParseDecimal does.
            if (!SplitFields(lines[line], ' ', 3, fields) || fields[0] != kPanelNames[panel] ||
                fields[1] != kPanelParams[param].name || !ParseDecimal(fields[2], value) ||
                !InRange(kPanelParams[param], value))
                return false;
            parsed.panel[panel][param] = value;
        }
    }
    for (int param = 0; param < kGlobalParamCount; ++param, ++line) {
        std::string_view fields[2];
        double value = 0.0;
        if (!SplitFields(lines[line], ' ', 2, fields) || fields[0] != kGlobalParams[param].name ||
            !ParseDecimal(fields[1], value) || !InRange(kGlobalParams[param], value))
            return false;
        parsed.global[param] = value;
    }
    // Copied only after the last line passed, so a refused file leaves the caller's parameters
    // alone.
    params = parsed;
    return true;
}

// Writes the form ParseProcessParams takes: same order, single spaces, CR LF after every line
// including the last. Values are rounded to six decimals.
std::string RasterTables::FormatProcessParams(const ProcessParams& params) {
    std::string text;
    // Ample for values in range: the longest name has 23 characters and the largest value,
    // 100000.000000, has 13.
    char line[128];
    for (int panel = 0; panel < kPanelCount; ++panel) {
        for (int param = 0; param < kPanelParamCount; ++param) {
            std::snprintf(line, sizeof line, "%s %s %.6f\r\n", kPanelNames[panel], kPanelParams[param].name,
                          params.panel[panel][param]);
            text += line;
        }
    }
    for (int param = 0; param < kGlobalParamCount; ++param) {
        std::snprintf(line, sizeof line, "%s %.6f\r\n", kGlobalParams[param].name, params.global[param]);
        text += line;
    }
    return text;
}

// The line index is the ink level: a 129th line of 120, 118 and 125, parted by tabs, sets
// yellow[128] to 120, magenta[128] to 118 and cyan[128] to 125. lut changes only when all 256
// lines pass.
bool RasterTables::ParseColourLut(std::string_view text, ColourLut& lut) {
    std::vector<std::string_view> lines;
    if (!SplitLines(text, kLutLevels, lines)) return false;
    ColourLut parsed;
    for (int level = 0; level < kLutLevels; ++level) {
        std::string_view fields[3];
        uint32_t y = 0, m = 0, c = 0;
        if (!SplitFields(lines[level], '\t', 3, fields) || !ParseUnsigned(fields[0], 255, y) ||
            !ParseUnsigned(fields[1], 255, m) || !ParseUnsigned(fields[2], 255, c))
            return false;
        parsed.yellow[level] = static_cast<uint8_t>(y);
        parsed.magenta[level] = static_cast<uint8_t>(m);
        parsed.cyan[level] = static_cast<uint8_t>(c);
    }
    lut = parsed;
    return true;
}

bool RasterTables::ParseDyeBlackLut(std::string_view text, DyeBlackLut& lut) {
    std::vector<std::string_view> lines;
    if (!SplitLines(text, kLutLevels, lines)) return false;
    DyeBlackLut parsed;
    for (int level = 0; level < kLutLevels; ++level) {
        uint32_t value = 0;
        // The line is a single field, so any blank or tab in it fails as a non-digit. The maximum,
        // 255 x 64 = 16320, fits the 16-bit entry.
        if (!ParseUnsigned(lines[level], kDyeBlackLutMax, value)) return false;
        parsed.level[level] = static_cast<uint16_t>(value);
    }
    lut = parsed;
    return true;
}

}  // namespace tyxo::rasterlib
