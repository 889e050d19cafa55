// Field values of the extended device-information block.
#include "printer/ExtDeviceInfoBlock.h"

#include "printer/BigEndian.h"

#include <cstdio>
#include <cstring>

namespace tyxo {

// Turns a raw reply into a block with one memory copy and decodes fields only when asked: numbers
// are joined high byte first, texts end at their first NUL. The block keeps the bytes as received,
// so the accessors can be called in any order and decode afresh each time. The copy needs no
// alignment of the reply, and the block doesn't point back into it.
ExtDeviceInfoBlock ExtDeviceInfoBlock::FromBytes(const uint8_t* bytes) {
    ExtDeviceInfoBlock block;
    std::memcpy(&block, bytes, kSize);
    return block;
}

std::string ExtDeviceInfoBlock::boardVersionText() const {
    char text[16];
    // Minor prints in lower-case hexadecimal without padding: bytes 2 and 0x1A give "2.1a". The
    // longest result, "255.ff", fits with its NUL.
    std::snprintf(text, sizeof text, "%d.%x", boardVersionMajor, boardVersionMinor);
    return text;
}

// The cast takes the 16 bits as signed: bytes FF F6 read as 65526 and become -10.
int16_t ExtDeviceInfoBlock::xOffsetFrontValue() const { return static_cast<int16_t>(ReadBigEndian16(xOffsetFront)); }
int16_t ExtDeviceInfoBlock::xOffsetBackValue() const { return static_cast<int16_t>(ReadBigEndian16(xOffsetBack)); }
int16_t ExtDeviceInfoBlock::yOffsetFrontValue() const { return static_cast<int16_t>(ReadBigEndian16(yOffsetFront)); }
int16_t ExtDeviceInfoBlock::yOffsetBackValue() const { return static_cast<int16_t>(ReadBigEndian16(yOffsetBack)); }
int16_t ExtDeviceInfoBlock::endOfPrintFrontValue() const {
    return static_cast<int16_t>(ReadBigEndian16(endOfPrintFront));
}
uint16_t ExtDeviceInfoBlock::smartCardOffsetValue() const { return ReadBigEndian16(smartCardOffset); }
uint16_t ExtDeviceInfoBlock::optionBitsAValue() const { return ReadBigEndian16(optionBitsA); }
uint16_t ExtDeviceInfoBlock::optionBitsBValue() const { return ReadBigEndian16(optionBitsB); }
uint16_t ExtDeviceInfoBlock::headResistanceValue() const { return ReadBigEndian16(headResistance); }
std::string ExtDeviceInfoBlock::oemCodeText() const { return FieldText(oemCode); }
std::string ExtDeviceInfoBlock::modelText() const { return FieldText(model); }
std::string ExtDeviceInfoBlock::firmwareVersionText() const { return FieldText(firmwareVersion); }
std::string ExtDeviceInfoBlock::vendorText() const { return FieldText(vendor); }
std::string ExtDeviceInfoBlock::serialNumberText() const { return FieldText(serialNumber); }
std::string ExtDeviceInfoBlock::headSerialNumberText() const { return FieldText(headSerialNumber); }

}  // namespace tyxo
