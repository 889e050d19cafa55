// The cached configuration of the connected printer: nine plain records that the
// printer model fills from replies and the COM classes read; no logic, no lock.
#pragma once

#include <cstdint>
#include <string>

namespace tyxo {

struct DevInfoStruct {
    std::string vendor;           // cut at its first blank
    std::string model;
    std::string serialNumber;     // names the action-id file
    std::string headNumber;       // print-head serial number
    std::string oemCode;
    std::string firmwareVersion;
    std::string transportType;    // "USB" or "ENET"
    std::string lcdText;
    int32_t headResistance = -1;
    uint8_t dualSided = 0;        // 1 when the model prints both sides
    uint8_t preFeedState = 255;   // 1 on, 0 off
    uint8_t atmMode = 255;        // low byte of an ATMModeEnum value
    uint16_t sensors = 0;         // as the two bytes lie in the extended status block
    double monoBias = 0.0;
    int32_t cardCount = -1;
    int32_t panelCount = -1;
    int32_t printOptimizationMode = 0;  // PrintOptimizationModeEnum: Quality 0, Speed 1

    bool operator==(const DevInfoStruct&) const = default;
};

struct RibbonInfoStruct {
    std::string description;      // "YMCKO", "HALF", "Unknown", ...
    std::string oemCode;
    std::string mainBoardVersion;
    int32_t type = -1;
    int32_t initialSize = -1;
    int32_t panelsRemaining = -1;

    bool operator==(const RibbonInfoStruct&) const = default;
};

struct NetworkInfoStruct {
    uint8_t dhcp = 0;
    std::string ipAddress;
    std::string subnetMask;
    std::string gateway;
    std::string macAddress;
    std::string firmwareVersion;  // of the network module

    bool operator==(const NetworkInfoStruct&) const = default;
};

struct MagEncoderInfoStruct {
    uint8_t present = 0;
    std::string coercivity;       // "hico" or "loco"
    std::string format;           // "iso" or "jis"
    std::string headPlacement;    // "front" or "back"

    bool operator==(const MagEncoderInfoStruct&) const = default;
};

struct OCPMessageStruct {
    int32_t displayMode = 18;     // OCPDisplayModeEnum: Normal 18, Blink 19, Scroll 21
    std::string message;

    bool operator==(const OCPMessageStruct&) const = default;
};

struct SmartCardInfoStruct {
    uint8_t internalEncoder = 0;
    uint8_t externalEncoder = 0;
    int32_t offset = 0;

    bool operator==(const SmartCardInfoStruct&) const = default;
};

// -1 (0xFFFF) means "not read from the printer".
struct CardOffsetInfoStruct {
    int16_t xOffsetFront = 0;
    int16_t xOffsetBack = 0;
    int16_t yOffsetFront = 0;
    int16_t yOffsetBack = 0;
    int16_t endOfPrintOffsetFront = 0;
    int16_t endOfPrintOffsetBack = 0;

    bool operator==(const CardOffsetInfoStruct&) const = default;
};

struct LcdInfoStruct {
    int16_t contrast = 0;
    int16_t brightness = 0;

    bool operator==(const LcdInfoStruct&) const = default;
};

struct CleaningInfoStruct {
    int32_t cardPathThreshold = 0;  // the "CLNCARD" count
    int32_t secondThreshold = 0;    // second number of the "%CLN" reply
    int32_t thirdThreshold = 0;     // first number of the "%CLN" reply

    bool operator==(const CleaningInfoStruct&) const = default;
};

class ConfigurationVariables {
public:
    ConfigurationVariables();
    ConfigurationVariables(const ConfigurationVariables& other);
    ConfigurationVariables& operator=(const ConfigurationVariables& other) = default;
    virtual ~ConfigurationVariables();

    // Kept for Close: a reopened Job starts from what the last connection left.
    void ResetConfigVars();

    void ClearDevInfoStruct();
    void ClearRibbonInfoStruct();
    void ClearNetworkInfoStruct();
    void ClearMagEncoderInfoStruct();
    void ClearOCPMessageStruct();
    void ClearSmartCardInfoStruct();
    void ClearCardOffsetInfoStruct();
    void ClearLcdInfoStruct();
    void ClearCleaningInfoStruct();

    DevInfoStruct devInfo;
    RibbonInfoStruct ribbonInfo;
    NetworkInfoStruct networkInfo;
    MagEncoderInfoStruct magEncoderInfo;
    OCPMessageStruct ocpMessage;
    SmartCardInfoStruct smartCardInfo;
    CardOffsetInfoStruct cardOffsetInfo;
    LcdInfoStruct lcdInfo;
    CleaningInfoStruct cleaningInfo;
};

}  // namespace tyxo
