// The printer's two binary reply blocks, built byte by byte at their documented offsets
// (independently of the SDK's own layout structs), for parser tests.
#pragma once

#include <cstdint>
#include <string>

namespace tyxo::test {

struct StatusBlockFields {
    uint8_t preFeedState = 0;
    uint8_t atmMode = 0;
    uint8_t ribbonType = 2;
    uint8_t alarmNumber = 0;
    uint8_t sensors[2] = {0x12, 0x34};
    uint16_t panelsRemaining = 150;
    uint16_t initialSize = 200;
    uint32_t cardCount = 1234;
    uint32_t panelCount = 5678;
    std::string ribbonOem = "KLDA";
    std::string lcdText = "READY";
};

struct DeviceInfoBlockFields {
    uint8_t boardMajor = 2;
    uint8_t boardMinor = 0x1A;
    int8_t monoBias = -3;
    int16_t xFront = 5, xBack = -6, yFront = 7, yBack = -8, endOfPrintFront = 9;
    uint16_t smartCardOffset = 120;
    uint16_t optionsA = 0x0001;
    uint16_t optionsB = 0x0000;
    uint16_t headResistance = 1450;
    uint8_t coercivity = 1;
    uint8_t format = 1;
    std::string oemCode = "ORVN";
    std::string model = "Tyxo32C";
    std::string firmware = "01.99.02";
    std::string vendor = "Orvane Technologies";
    std::string serialNumber = "S3A0001";
    std::string headSerial = "HD-7781";
};

// 124 bytes.
std::string BuildStatusBlock(const StatusBlockFields& fields);
// 184 bytes.
std::string BuildDeviceInfoBlock(const DeviceInfoBlockFields& fields);

}  // namespace tyxo::test
