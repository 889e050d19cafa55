// The checks a Job runs before it builds a job: a layer's print type against the printer's
// firmware, model and ribbon, its image's bit depth, the magnetic encoding type against the
// encoder, and the three magnetic tracks against their lengths and character sets.
#include "printer/Helpers.h"

#include <array>
#include <type_traits>

#include "core/ConfigurationVariables.h"
#include "core/DebugTrace.h"
#include "core/Error.h"
#include "core/JobVariables.h"
#include "core/StatusCodes.h"
#include "core/StringConversion.h"
#include "core/StringFormat.h"

namespace tyxo {
namespace {

constexpr uint32_t kColor = 0, kMonoK = 2, kOverlay = 3, kGrayDye = 5, kMonoWhite = 6, kMonoWhiteHigh = 7,
                   kMonoKHigh = 8;
constexpr int16_t kIso = 0, kJis = 1;
constexpr int16_t kLowCo = 0;

constexpr struct {
    uint32_t printType;
    const char* name;
} kPrintTypeNames[] = {
    {kColor, "Color"},         {kMonoK, "MonoK"},         {kOverlay, "Overlay"},     {kGrayDye, "GrayDye"},
    {kMonoWhite, "MonoWhite"}, {kMonoWhiteHigh, "MonoWhiteHigh"}, {kMonoKHigh, "MonoKHigh"},
};

// The words of the ribbon's lowercase description that let a print type print on it; a type
// not listed prints on any ribbon.
struct RibbonFit {
    uint32_t printType;
    std::array<const char*, 5> words;
};
constexpr RibbonFit kRibbonFits[] = {
    {kColor, {"ymc", "half"}},
    {kMonoK, {"ymck", "ymcuvk", "mono", "kro", "half"}},
    {kOverlay, {"ymcko", "kro", "kdo", "half"}},
    {kMonoWhite, {"mono"}},
    {kMonoWhiteHigh, {"mono"}},
    {kMonoKHigh, {"mono"}},
};

// The high-resolution mono types: only with the extended commands, and not on the models "31".
bool IsHighMono(uint32_t printType) { return printType == kMonoWhiteHigh || printType == kMonoKHigh; }

// The bit depth each tested print type's image must have: the low byte of the bit-count field
// of the bitmap information header, at this offset of the BMP file.
constexpr size_t kBitCountOffset = 28;
constexpr struct {
    uint32_t printType;
    uint8_t bits;
    const char* message;
} kBitDepths[] = {
    {kColor, 24, "Invalid image bit count, printType of %s must be 24 bits per pixel."},
    {kGrayDye, 8, "Invalid image bit count, printType of %s must be 8 bits per pixel."},
    {kMonoK, 1, "Invalid image bit count, printType of %s must be 1 bit per pixel."},
    {kOverlay, 1, "Invalid image bit count, printType of %s must be 1 bit per pixel."},
};

constexpr struct {
    int16_t encodingType;
    const char* format;  // what the encoder's format text must contain
    const char* message;
} kEncodings[] = {
    {kIso, "iso", "Invalid magnetic encoding type: ISO."},
    {kJis, "jis", "Invalid magnetic encoding type: JIS."},
};

// Track 1: the blank to "_" without "?" and the backslash; tracks 2 and 3: "0" to ">".
constexpr char kAlphanumericSet[] = " !\"#$%&'()*+,-./0123456789:;<=>@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_";
constexpr char kNumericSet[] = "0123456789:;<=>";
struct TrackRule {
    size_t isoLength;
    size_t jisLength;
    const char* alphabet;
    const char* lengthMessage;
    const char* dataMessage;
};
constexpr TrackRule kTracks[] = {
    {76, 69, kAlphanumericSet, "Track 1 data length (%d) is invalid.", "Track 1 data is invalid."},
    {37, 37, kNumericSet, "Track 2 data length (%d) is invalid.", "Track 2 data is invalid."},
    {104, 104, kNumericSet, "Track 3 data length (%d) is invalid.", "Track 3 data is invalid."},
};

bool Contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Every character's code is in the alphabet; a code above 0xFF is in none.
template <typename Text>
bool AllIn(const Text& text, const std::string& alphabet) {
    using Code = std::make_unsigned_t<typename Text::value_type>;
    for (const auto c : text) {
        const Code code = static_cast<Code>(c);
        if (code > 0xFF || alphabet.find(static_cast<char>(code)) == std::string::npos) return false;
    }
    return true;
}

// The tracks as the client sent them, so that no character is mistaken for the one its low
// byte names; the accepted ones are stored narrowed.
void CheckTracks(const std::array<std::wstring, 3>& tracks, const ConfigurationVariables* config,
                 JobVariables* job, const char* methodName, Error& error) {
    const bool jis = job != nullptr && job->jobVarsInfo.magEncodingType == kJis;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const size_t limit = jis ? kTracks[i].jisLength : kTracks[i].isoLength;
        if (tracks[i].size() > limit) {
            const std::string text = FormatString(kTracks[i].lengthMessage, static_cast<int>(tracks[i].size()));
            error.set(__FILE__, __LINE__, methodName, status::InvalidArgument, Retry, text.c_str());
            return;
        }
    }
    const std::string format = config != nullptr ? config->magEncoderInfo.format : std::string();
    // A JIS job reaches here only on an encoder whose format names "jis"; its tracks are
    // checked and stored as an ISO job's are, else it would run with nothing to encode.
    if (!Contains(format, "iso") && !(jis && Contains(format, "jis"))) return;
    std::array<std::string*, 3> stored = {nullptr, nullptr, nullptr};
    if (job != nullptr) stored = {&job->jobVarsInfo.track1, &job->jobVarsInfo.track2, &job->jobVarsInfo.track3};
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (tracks[i].empty()) continue;
        if (!AllIn(tracks[i], kTracks[i].alphabet)) {
            error.set(__FILE__, __LINE__, methodName, status::InvalidArgument, Retry, kTracks[i].dataMessage);
            return;
        }
        if (stored[i] != nullptr) *stored[i] = NarrowString(tracks[i]);
    }
}

}  // namespace

std::string Helpers::GetPrintTypeName(uint32_t printType) {
    for (const auto& row : kPrintTypeNames) {
        if (row.printType == printType) return row.name;
    }
    return "Unknown";
}

void Helpers::ValidatePrintType(const std::string& printTypeName, uint32_t printType, const char* methodName,
                                Error& error) {
    DebugTrace("Helpers::ValidatePrintType - printType:%u", printType);
    static const ConfigurationVariables kNoRecord;
    const ConfigurationVariables& config = mConfigVars != nullptr ? *mConfigVars : kNoRecord;
    if (IsHighMono(printType) && !printerSupportsExtCmds()) {
        const std::string text =
            FormatString("Selected printType '%s' is not valid with current printer firmware: '%s'.\n",
                         printTypeName.c_str(), config.devInfo.firmwareVersion.c_str());
        error.set(__FILE__, __LINE__, methodName, status::InvalidArgument, Fatal, text.c_str());
        return;
    }
    const RibbonFit* fit = nullptr;
    for (const RibbonFit& row : kRibbonFits) {
        if (row.printType == printType) fit = &row;
    }
    if (fit == nullptr) return;

    const std::string& description = config.ribbonInfo.description;
    const std::string ribbon = Lower(description);
    bool fits = false;
    if (!ribbon.empty() && ribbon != "unknown") {
        for (const char* word : fit->words) fits = fits || (word != nullptr && Contains(ribbon, word));
    }
    if (fits && IsHighMono(printType) && Contains(config.devInfo.model, "31")) {
        const std::string text = FormatString("Selected printType '%s' is not valid with printer model '%s'.\n",
                                              printTypeName.c_str(), config.devInfo.model.c_str());
        error.set(__FILE__, __LINE__, methodName, status::InvalidArgument, Fatal, text.c_str());
        return;
    }
    if (!fits) {
        const std::string text =
            FormatString("Selected printType '%s' is not valid with installed '%s' ribbon.\n", printTypeName.c_str(),
                         description.empty() ? "Unknown" : description.c_str());
        error.set(__FILE__, __LINE__, methodName, status::InvalidMedia, Fatal, text.c_str());
    }
}

void Helpers::ValidateImageBpp(const uint8_t* image, size_t count, const std::string& printTypeName,
                               uint32_t printType, const char* methodName, Error& error) {
    DebugTrace("Helpers::ValidateImageBpp - printType:%u, bytes:%u", printType, static_cast<unsigned>(count));
    for (const auto& row : kBitDepths) {
        if (row.printType != printType) continue;
        // Bytes too few to hold the field cannot have the depth the type needs.
        const bool matches = image != nullptr && count > kBitCountOffset && image[kBitCountOffset] == row.bits;
        if (!matches) {
            const std::string text = FormatString(row.message, printTypeName.c_str());
            error.set(__FILE__, __LINE__, methodName, status::InvalidArgument, Retry, text.c_str());
        }
        return;
    }
}

void Helpers::validateMagEncoderType(int32_t encodingType, const char* methodName, Error& error) {
    DebugTrace("Helpers::validateMagEncoderType - encodingType:%d", encodingType);
    const std::string format = mConfigVars != nullptr ? mConfigVars->magEncoderInfo.format : std::string();
    for (const auto& row : kEncodings) {
        if (row.encodingType == encodingType && !Contains(format, row.format)) {
            error.set(__FILE__, __LINE__, methodName, status::InvalidArgument, Fatal, row.message);
        }
    }
}

void Helpers::ConvertTrackData(const std::wstring* track1, const std::wstring* track2, const std::wstring* track3,
                               const char* methodName, Error& error) {
    DebugTrace("Helpers::ConvertTrackData");
    try {
        const int16_t encodingType = mJobVars != nullptr ? mJobVars->jobVarsInfo.magEncodingType : kIso;
        if (encodingType != kIso && encodingType != kJis) return;
        std::array<std::wstring, 3> tracks = {track1 ? *track1 : std::wstring(), track2 ? *track2 : std::wstring(),
                                              track3 ? *track3 : std::wstring()};
        if (encodingType == kIso) {
            for (wchar_t& c : tracks[0]) {
                if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
            }
        }
        CheckTracks(tracks, mConfigVars, mJobVars, methodName, error);
        if (error.isSet()) return;
        if (encodingType == kJis && mJobVars != nullptr) mJobVars->jobVarsInfo.magCoercivity = kLowCo;
    } catch (const std::exception&) {
        DebugTrace("Helpers::ConvertTrackData - exception");
    }
}

void Helpers::validateMagData(const std::string& track1, const std::string& track2, const std::string& track3,
                              const char* methodName, Error& error) {
    DebugTrace("Helpers::validateMagData");
    CheckTracks({WidenString(track1), WidenString(track2), WidenString(track3)}, mConfigVars, mJobVars, methodName,
                error);
}

bool Helpers::isInCharacterSet(const std::string& text, const std::string& alphabet) { return AllIn(text, alphabet); }

bool Helpers::isMagDataMissing(int32_t dataSource, const std::string& track1, const std::string& track2,
                               const std::string& track3) {
    if (dataSource < 1 || dataSource > 7) return false;
    const std::array<const std::string*, 3> tracks = {&track1, &track2, &track3};
    for (size_t i = 0; i < tracks.size(); ++i) {
        if ((dataSource & (1 << i)) != 0 && !tracks[i]->empty()) return false;
    }
    return true;
}

}  // namespace tyxo
