// The printer's 184-byte extended device-information block (reply to ESC "?DI" CR),
// laid out byte for byte as the printer sends it; multi-byte numbers are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tyxo {

// A memory image of the reply: the fields lie in the order and width of the bytes received, so
// FromBytes can fill the whole struct with one copy. This works because each field is made of
// single bytes, which leaves the compiler no reason to insert padding. Single-byte fields can be
// read directly, while the accessors join the two-byte numbers and cut the texts. The assertions
// below the struct hold the layout at compile time.
struct ExtDeviceInfoBlock {
    static constexpr std::size_t kSize = 184;

    uint8_t unused0[4];
    uint8_t boardVersionMajor;     // 4
    uint8_t boardVersionMinor;     // 5: shown in hexadecimal
    // Signed in place, so it needs no accessor: byte 0xFF reads as -1.
    int8_t monoBias;               // 6
    uint8_t unused7;
    // Kept as two bytes, high byte first; a uint16_t here would read swapped on a little-endian
    // host.
    uint8_t xOffsetFront[2];       // 8
    uint8_t xOffsetBack[2];        // 10
    uint8_t yOffsetFront[2];       // 12
    uint8_t yOffsetBack[2];        // 14
    uint8_t endOfPrintFront[2];    // 16
    uint8_t smartCardOffset[2];    // 18
    uint8_t optionBitsA[2];        // 20: bit 0 magnetic encoder, bit 3 internal smart-card encoder
    uint8_t optionBitsB[2];        // 22: bit 1 external smart-card encoder
    uint8_t headResistance[2];     // 24
    uint8_t magCoercivity;         // 26: 0 low, otherwise high
    uint8_t magFormat;             // 27: 0 JIS, otherwise ISO
    // The text fields have a fixed width and may be full with no NUL, so read them through the
    // accessors and not as C strings.
    char oemCode[4];               // 28
    char model[24];                // 32
    char firmwareVersion[16];      // 56
    char vendor[32];               // 72
    char serialNumber[16];         // 104
    char headSerialNumber[64];     // 120

    // The first two masks apply to optionBitsAValue(), the third to optionBitsBValue(). They fit
    // the decoded number, not the raw bytes: bytes 00 09 decode to 0x0009, which has both the
    // magnetic and the internal smart-card bit set.
    static constexpr uint16_t kMagEncoderBit = 0x0001;
    static constexpr uint16_t kInternalSmartCardBit = 0x0008;
    static constexpr uint16_t kExternalSmartCardBit = 0x0002;

    // Copies the first kSize bytes of a reply that holds at least that many.
    static ExtDeviceInfoBlock FromBytes(const uint8_t* bytes);

    std::string boardVersionText() const;  // "%d.%x"
    int16_t xOffsetFrontValue() const;
    int16_t xOffsetBackValue() const;
    int16_t yOffsetFrontValue() const;
    int16_t yOffsetBackValue() const;
    int16_t endOfPrintFrontValue() const;
    uint16_t smartCardOffsetValue() const;
    uint16_t optionBitsAValue() const;
    uint16_t optionBitsBValue() const;
    uint16_t headResistanceValue() const;
    std::string oemCodeText() const;
    std::string modelText() const;
    std::string firmwareVersionText() const;
    std::string vendorText() const;
    std::string serialNumberText() const;
    std::string headSerialNumberText() const;
};

// FromBytes copies kSize bytes over the struct, so the two sizes must agree; the last field ends
// at 120 + 64 = 184.
static_assert(sizeof(ExtDeviceInfoBlock) == ExtDeviceInfoBlock::kSize);
// A field that changes width moves those after it and stops the build here. The unused gaps are
// covered through the field that follows them.
static_assert(offsetof(ExtDeviceInfoBlock, boardVersionMajor) == 4);
static_assert(offsetof(ExtDeviceInfoBlock, monoBias) == 6);
static_assert(offsetof(ExtDeviceInfoBlock, xOffsetFront) == 8);
static_assert(offsetof(ExtDeviceInfoBlock, xOffsetBack) == 10);
static_assert(offsetof(ExtDeviceInfoBlock, yOffsetFront) == 12);
static_assert(offsetof(ExtDeviceInfoBlock, yOffsetBack) == 14);
static_assert(offsetof(ExtDeviceInfoBlock, endOfPrintFront) == 16);
static_assert(offsetof(ExtDeviceInfoBlock, smartCardOffset) == 18);
static_assert(offsetof(ExtDeviceInfoBlock, optionBitsA) == 20);
static_assert(offsetof(ExtDeviceInfoBlock, optionBitsB) == 22);
static_assert(offsetof(ExtDeviceInfoBlock, headResistance) == 24);
static_assert(offsetof(ExtDeviceInfoBlock, magCoercivity) == 26);
static_assert(offsetof(ExtDeviceInfoBlock, magFormat) == 27);
static_assert(offsetof(ExtDeviceInfoBlock, oemCode) == 28);
static_assert(offsetof(ExtDeviceInfoBlock, model) == 32);
static_assert(offsetof(ExtDeviceInfoBlock, firmwareVersion) == 56);
static_assert(offsetof(ExtDeviceInfoBlock, vendor) == 72);
static_assert(offsetof(ExtDeviceInfoBlock, serialNumber) == 104);
static_assert(offsetof(ExtDeviceInfoBlock, headSerialNumber) == 120);

}  // namespace tyxo
