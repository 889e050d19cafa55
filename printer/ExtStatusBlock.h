// The printer's 124-byte extended status block (reply to ESC "?XS" CR), laid out byte
// for byte as the printer sends it; multi-byte numbers are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tyxo {

struct ExtStatusBlock {
    static constexpr std::size_t kSize = 124;

    uint8_t unused0[7];
    uint8_t preFeedState;        // 7
    uint8_t atmMode;             // 8
    uint8_t ribbonType;          // 9
    uint8_t unused10[2];
    uint8_t alarmCode;           // 12: the printer's own error number
    uint8_t unused13;
    uint8_t sensors[2];          // 14: kept as the two bytes lie
    uint8_t panelsRemaining[2];  // 16
    uint8_t initialSize[2];      // 18
    uint8_t unused20[4];
    uint8_t cardCount[4];        // 24
    uint8_t panelCount[4];       // 28
    char ribbonOem[4];           // 32
    char lcdText[88];            // 36

    // Copies the first kSize bytes of a reply that holds at least that many.
    static ExtStatusBlock FromBytes(const uint8_t* bytes);

    uint16_t sensorBits() const;  // in the host's order of the two bytes
    int32_t panelsRemainingValue() const;
    int32_t initialSizeValue() const;
    int32_t cardCountValue() const;
    int32_t panelCountValue() const;
    std::string ribbonOemText() const;
    std::string lcdTextValue() const;
};

static_assert(sizeof(ExtStatusBlock) == ExtStatusBlock::kSize);
static_assert(offsetof(ExtStatusBlock, preFeedState) == 7);
static_assert(offsetof(ExtStatusBlock, atmMode) == 8);
static_assert(offsetof(ExtStatusBlock, ribbonType) == 9);
static_assert(offsetof(ExtStatusBlock, alarmCode) == 12);
static_assert(offsetof(ExtStatusBlock, sensors) == 14);
static_assert(offsetof(ExtStatusBlock, panelsRemaining) == 16);
static_assert(offsetof(ExtStatusBlock, initialSize) == 18);
static_assert(offsetof(ExtStatusBlock, cardCount) == 24);
static_assert(offsetof(ExtStatusBlock, panelCount) == 28);
static_assert(offsetof(ExtStatusBlock, ribbonOem) == 32);
static_assert(offsetof(ExtStatusBlock, lcdText) == 36);

}  // namespace tyxo
