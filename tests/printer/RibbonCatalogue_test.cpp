// Ribbon type codes to descriptions and panel counts, for every code family.
#include "printer/RibbonCatalogue.h"

#include <gtest/gtest.h>

namespace tyxo {
namespace {

// Runs RibbonCatalogue::Identify over a table of ribbon codes and compares the four fields of the
// record it may change. Each row becomes one test: the record is seeded with the row's OEM text
// and two fixed sizes, passed to Identify, then compared with the row's expected values. The seeds
// 321 and 77 are no type's default in the table, so finding one afterwards shows that the field
// was left alone.
constexpr int32_t kBlockInitial = 321;   // what the block said
constexpr int32_t kBlockRemaining = 77;

// One row: the first four members are the input, the other four the record expected afterwards.
// The code alone does not fix the result: code 2 with MSTR on a Tyxo31 is MASTER with both sizes
// 0, while code 2 with ABCD on a Tyxo32 is YMCKO with 200.
struct Case {
    uint32_t code;
    const char* model;
    bool extended;
    const char* oem;
    const char* description;
    int32_t initialSize;
    int32_t panelsRemaining;
    const char* oemAfter;
};

class RibbonCatalogueTable : public ::testing::TestWithParam<Case> {};

TEST_P(RibbonCatalogueTable, IdentifiesTheRibbon) {
    const Case& c = GetParam();
    RibbonCatalogue::Ribbon ribbon;
    // The OEM text goes in and comes out through the same field: code 0 with MSTR returns MONO and
    // KLDA, but code 62 returns MONO and keeps MSTR.
    ribbon.oemCode = c.oem;
    ribbon.initialSize = kBlockInitial;
    ribbon.panelsRemaining = kBlockRemaining;
    RibbonCatalogue::Identify(c.code, c.model, c.extended, ribbon);
    EXPECT_EQ(ribbon.description, c.description) << "code " << c.code;
    // Code 70 on a Tyxo11C shows both outcomes: 100 without the extended commands, the seeded 321
    // with them.
    EXPECT_EQ(ribbon.initialSize, c.initialSize) << "code " << c.code;
    EXPECT_EQ(ribbon.panelsRemaining, c.panelsRemaining) << "code " << c.code;
    EXPECT_EQ(ribbon.oemCode, c.oemAfter) << "code " << c.code;
}

// Without the extended commands the initial size is the type's default; with them the
// block's value stays unless the row writes one.
INSTANTIATE_TEST_SUITE_P(
    Codes, RibbonCatalogueTable,
    ::testing::Values(
        Case{0, "Tyxo31", false, "ABCD", "MONO", 0, kBlockRemaining, "ABCD"},
        Case{1, "Tyxo31", true, "ABCD", "MONO", 0, kBlockRemaining, "ABCD"},
        Case{0, "Tyxo31", true, "MSTR", "MONO", 0, kBlockRemaining, "KLDA"},
        Case{2, "Tyxo31", true, "MSTR", "MASTER", 0, 0, "MSTR"},
        Case{50, "Tyxo32", false, "MSTR", "MASTER", 0, 0, "MSTR"},
        Case{2, "Tyxo32", false, "ABCD", "YMCKO", 200, kBlockRemaining, "ABCD"},
        Case{70, "Tyxo11C", false, "ABCD", "YMCKO", 100, kBlockRemaining, "ABCD"},
        Case{70, "Tyxo11C", true, "ABCD", "YMCKO", kBlockInitial, kBlockRemaining, "ABCD"},
        Case{5, "Tyxo31", false, "", "YMCKOK", 165, kBlockRemaining, ""},
        Case{51, "Tyxo31", true, "", "YMCKOK", kBlockInitial, kBlockRemaining, ""},
        Case{16, "Tyxo31", false, "", "KDO", 500, kBlockRemaining, ""},
        Case{54, "Tyxo31", false, "", "KDO", 500, kBlockRemaining, ""},
        Case{17, "Tyxo31", false, "", "KRO", 500, kBlockRemaining, ""},
        Case{53, "Tyxo31", false, "", "KRO", 500, kBlockRemaining, ""},
        Case{30, "Tyxo31", false, "", "HALF", 500, kBlockRemaining, ""},
        Case{52, "Tyxo11", false, "", "HALF", 400, kBlockRemaining, ""},
        Case{64, "Tyxo31", false, "", "HALF", 500, kBlockRemaining, ""},
        Case{71, "Tyxo31", true, "", "HALF", kBlockInitial, kBlockRemaining, ""},
        Case{57, "Tyxo31", true, "", "MONO", 0, kBlockRemaining, ""},
        Case{58, "Tyxo31", false, "", "MONO", 0, kBlockRemaining, ""},
        Case{62, "Tyxo31", true, "MSTR", "MONO", 0, kBlockRemaining, "MSTR"},
        Case{63, "Tyxo31", true, "", "MONO", 0, kBlockRemaining, ""},
        Case{65, "Tyxo31", false, "", "YMCKO", 280, kBlockRemaining, ""},
        Case{66, "Tyxo31", false, "", "YMCKOK", 230, kBlockRemaining, ""},
        Case{67, "Tyxo31", false, "", "KRO", 700, kBlockRemaining, ""},
        Case{68, "Tyxo31", false, "", "KDO", 700, kBlockRemaining, ""},
        Case{3, "Tyxo31", true, "", "Unknown", 0, kBlockRemaining, ""},
        Case{55, "Tyxo31", true, "", "Unknown", 0, kBlockRemaining, ""},
        Case{72, "Tyxo31", false, "", "Unknown", 0, kBlockRemaining, ""},
        Case{255, "Tyxo31", true, "", "Unknown", 0, kBlockRemaining, ""}));

}  // namespace
}  // namespace tyxo
