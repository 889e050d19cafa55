// What the simulated printer is and how it stands: identity, options and encoders, ribbon,
// doors and sensors, counters, offsets, panel and cleaning settings. Tests set it; the
// printer's replies (the version and status texts, the two binary blocks, the settings it
// keeps) are made from it, and its setting commands change it.
#pragma once

#include <cstdint>
#include <string>

namespace tyxo::sim {

struct CannedReply;

struct PrinterState {
    // Identity.
    std::string model = "Tyxo3-32";
    std::string firmware = "02.00.00";
    std::string serialNumber;  // the printer's numbered serial after a reset; may be empty
    std::string vendor = "Orvane Technologies";
    std::string oemCode = "ORVN";
    std::string headSerial = "HD0000001";
    uint8_t boardMajor = 2;
    uint8_t boardMinor = 0x10;

    // Options and encoders.
    bool magEncoder = true;
    bool magHighCoercivity = true;
    bool magIso = true;
    bool magHeadFront = true;
    bool contactEncoder = false;     // the internal smart-card encoder
    bool contactlessEncoder = false; // the external smart-card encoder
    bool smartCardSensorBlocked = false;

    // Ribbon and feeder.
    uint8_t ribbonType = 2;
    std::string ribbonOem = "KLDA";
    uint16_t ribbonPanelsRemaining = 180;
    uint16_t ribbonInitialSize = 200;
    uint8_t preFeed = 0;
    uint8_t atmMode = 0;

    // Condition: the "?STAT" words and the status block's alarm byte.
    bool doorOpen = false;
    bool feederDoorOpen = false;
    uint8_t ribbonCondition = 0;  // 1 invalid, 2 out, 3 motion error
    bool outOfCards = false;
    uint8_t errorNumber = 0;      // the printer's own error number
    // Sensor bits of "VK 115", last character bit 0: doors closed, magnetic sensor clear.
    std::string sensorBits = "00000000000000000000001001000001";
    uint8_t sensorBytes[2] = {0x02, 0x41};
    // "!L" in its fixed columns.
    std::string sensorValues = "035 128 000 24,1 100 110 120 130 140";

    // Counters.
    uint32_t cardCount = 1000;
    uint32_t panelCount = 5000;

    // Settings the printer keeps.
    int16_t xOffsetFront = 0, xOffsetBack = 0, yOffsetFront = 0, yOffsetBack = 0;
    int16_t endOfPrintFront = 0, endOfPrintBack = 0;
    int8_t monoBias = 0;
    uint16_t headResistance = 1200;
    uint16_t smartCardOffset = 0;
    int32_t printOptimizationMode = 0;
    int16_t lcdContrast = 50;
    int16_t lcdBrightness = 50;
    std::string lcdText = "READY";
    int32_t cleanCount = 5000;        // "CLNCARD"
    int32_t cleanSecond = 5000;       // second number of "%CLN"
    int32_t cleanThird = 1000;        // first number of "%CLN"

    // Firmware: the NAK number the printer refuses every image with (an image for another
    // model, say); 0 refuses only a damaged one.
    int firmwareRefusal = 0;

    // The 124-byte and 184-byte blocks, as the printer sends them.
    std::string statusBlock() const;
    std::string deviceInfoBlock() const;
    // The reply to one command frame (the text between ESC and CR) when the state makes
    // it; false for a command the state has nothing to do with.
    bool answer(const std::string& text, CannedReply& reply);
};

}  // namespace tyxo::sim
