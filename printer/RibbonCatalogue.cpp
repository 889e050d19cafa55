// Ribbon identification: one row per family of type codes.
#include "printer/RibbonCatalogue.h"

#include "core/DebugTrace.h"

#include <array>

namespace tyxo {

namespace {

// Turns a numeric ribbon code into a description and starting size, written into the caller's
// Ribbon. A table lookup picks a row, its effect adjusts the ribbon, and the default size is
// applied last when extended commands are unsupported. With extended commands, an initial size
// already in the ribbon survives unless the effect zeroes it.
enum class Effect {
    None,
    ZeroInitialSize,
    Mono,    // initial size 0; a master ribbon's OEM code "MSTR" reads as "KLDA"
    Colour,  // a master ribbon (OEM code "MSTR") is "MASTER" with no panel counts
};

struct Row {
    std::array<int16_t, 4> codes;  // -1 marks an unused place
    const char* description;
    int32_t defaultSize;
    int32_t defaultSizeModel11;    // default size when the model name contains "11"
    Effect effect;
};

constexpr const char kMasterOem[] = "MSTR";

constexpr std::array<Row, 11> kRows{{
    {{0, 1, -1, -1}, "MONO", 0, 0, Effect::Mono},
    {{2, 50, 70, -1}, "YMCKO", 200, 100, Effect::Colour},
    {{5, 51, -1, -1}, "YMCKOK", 165, 165, Effect::None},
    {{16, 54, -1, -1}, "KDO", 500, 500, Effect::None},
    {{17, 53, -1, -1}, "KRO", 500, 500, Effect::None},
    {{30, 52, 64, 71}, "HALF", 500, 400, Effect::None},
    {{57, 58, 62, 63}, "MONO", 0, 0, Effect::ZeroInitialSize},
    {{65, -1, -1, -1}, "YMCKO", 280, 280, Effect::None},
    {{66, -1, -1, -1}, "YMCKOK", 230, 230, Effect::None},
    {{67, -1, -1, -1}, "KRO", 700, 700, Effect::None},
    {{68, -1, -1, -1}, "KDO", 700, 700, Effect::None},
}};

constexpr Row kUnknown{{-1, -1, -1, -1}, "Unknown", 0, 0, Effect::ZeroInitialSize};

// Scans rows in order, so the first match wins; the returned reference stays valid because the
// rows have static storage.
const Row& FindRow(uint32_t code) {
    for (const Row& row : kRows)
        for (int16_t c : row.codes)
            if (c >= 0 && static_cast<uint32_t>(c) == code) return row;
    return kUnknown;
}

}  // namespace

void RibbonCatalogue::Identify(uint32_t code, const std::string& model, bool supportsExtCmds,
                               Ribbon& ribbon) {
    DebugTrace("RibbonCatalogue::Identify - code:%u, supportsExtCmds:%d", code, supportsExtCmds);
    const Row& row = FindRow(code);
    ribbon.description = row.description;
    // Code 30 gives 400 for a model name containing "11" anywhere, otherwise 500.
    int32_t defaultSize =
        model.find("11") != std::string::npos ? row.defaultSizeModel11 : row.defaultSize;
    switch (row.effect) {
        case Effect::None: break;
        case Effect::ZeroInitialSize: ribbon.initialSize = 0; break;
        case Effect::Mono:
            ribbon.initialSize = 0;
            if (ribbon.oemCode == kMasterOem) ribbon.oemCode = "KLDA";
            break;
        case Effect::Colour:
            if (ribbon.oemCode == kMasterOem) {
                ribbon.description = "MASTER";
                // Cleared too, or the final assignment would put 200 or 100 back into initialSize.
                defaultSize = 0;
                ribbon.initialSize = 0;
                ribbon.panelsRemaining = 0;
            }
            break;
    }
    // Must follow the switch, since it overwrites any size set there.
    if (!supportsExtCmds) ribbon.initialSize = defaultSize;
}

}  // namespace tyxo
