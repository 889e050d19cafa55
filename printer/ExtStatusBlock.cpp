// Field values of the extended status block.
#include "printer/ExtStatusBlock.h"

#include "printer/BigEndian.h"

#include <cstring>

namespace tyxo {

// Copies the reply into a block unchanged and decodes its numbers and texts on request.
ExtStatusBlock ExtStatusBlock::FromBytes(const uint8_t* bytes) {
    ExtStatusBlock block;
    std::memcpy(&block, bytes, kSize);
    return block;
}

uint16_t ExtStatusBlock::sensorBits() const {
    uint16_t value;
    // Copied without swapping, unlike the other numbers: on a little-endian host bytes 01 00 give
    // 1, not 256.
    std::memcpy(&value, sensors, sizeof value);
    return value;
}

// Two-byte counts widen to 0 to 65535, so they are never negative.
int32_t ExtStatusBlock::panelsRemainingValue() const { return ReadBigEndian16(panelsRemaining); }
int32_t ExtStatusBlock::initialSizeValue() const { return ReadBigEndian16(initialSize); }
int32_t ExtStatusBlock::cardCountValue() const { return static_cast<int32_t>(ReadBigEndian32(cardCount)); }
int32_t ExtStatusBlock::panelCountValue() const { return static_cast<int32_t>(ReadBigEndian32(panelCount)); }
std::string ExtStatusBlock::ribbonOemText() const { return FieldText(ribbonOem); }
std::string ExtStatusBlock::lcdTextValue() const { return FieldText(lcdText); }

}  // namespace tyxo
