// The printer configuration record: construction, copying and clearing record by record.
#include "core/ConfigurationVariables.h"

#include "core/DebugTrace.h"

namespace tyxo {

// The first five records start at their cleared values (the member initialisers), so that
// no reader meets an undefined number before the first refresh; the last four start at 0.
ConfigurationVariables::ConfigurationVariables() {
    DebugTrace("ConfigurationVariables::ConfigurationVariables");
}

ConfigurationVariables::ConfigurationVariables(const ConfigurationVariables& other)
    : devInfo(other.devInfo),
      ribbonInfo(other.ribbonInfo),
      networkInfo(other.networkInfo),
      magEncoderInfo(other.magEncoderInfo),
      ocpMessage(other.ocpMessage),
      smartCardInfo(other.smartCardInfo),
      cardOffsetInfo(other.cardOffsetInfo),
      lcdInfo(other.lcdInfo),
      cleaningInfo(other.cleaningInfo) {
    DebugTrace("ConfigurationVariables::ConfigurationVariables - copy");
}

ConfigurationVariables::~ConfigurationVariables() {
    DebugTrace("ConfigurationVariables::~ConfigurationVariables");
}

void ConfigurationVariables::ResetConfigVars() { DebugTrace("ConfigurationVariables::ResetConfigVars"); }

void ConfigurationVariables::ClearDevInfoStruct() {
    DebugTrace("ConfigurationVariables::ClearDevInfoStruct");
    const int32_t keptMode = devInfo.printOptimizationMode;
    devInfo = DevInfoStruct{};
    devInfo.printOptimizationMode = keptMode;
}

void ConfigurationVariables::ClearRibbonInfoStruct() {
    DebugTrace("ConfigurationVariables::ClearRibbonInfoStruct");
    ribbonInfo = RibbonInfoStruct{};
}

void ConfigurationVariables::ClearNetworkInfoStruct() {
    DebugTrace("ConfigurationVariables::ClearNetworkInfoStruct");
    networkInfo = NetworkInfoStruct{};
}

void ConfigurationVariables::ClearMagEncoderInfoStruct() {
    DebugTrace("ConfigurationVariables::ClearMagEncoderInfoStruct");
    magEncoderInfo = MagEncoderInfoStruct{};
}

void ConfigurationVariables::ClearOCPMessageStruct() {
    DebugTrace("ConfigurationVariables::ClearOCPMessageStruct");
    ocpMessage = OCPMessageStruct{};
}

void ConfigurationVariables::ClearSmartCardInfoStruct() {
    DebugTrace("ConfigurationVariables::ClearSmartCardInfoStruct");
    smartCardInfo.internalEncoder = 0;
    smartCardInfo.externalEncoder = 0;
    smartCardInfo.offset = -1;
}

void ConfigurationVariables::ClearCardOffsetInfoStruct() {
    DebugTrace("ConfigurationVariables::ClearCardOffsetInfoStruct");
    cardOffsetInfo.xOffsetFront = -1;
    cardOffsetInfo.xOffsetBack = -1;
    cardOffsetInfo.yOffsetFront = -1;
    cardOffsetInfo.yOffsetBack = -1;
    cardOffsetInfo.endOfPrintOffsetFront = -1;
    cardOffsetInfo.endOfPrintOffsetBack = -1;
}

void ConfigurationVariables::ClearLcdInfoStruct() {
    DebugTrace("ConfigurationVariables::ClearLcdInfoStruct");
    lcdInfo.contrast = -1;
    lcdInfo.brightness = -1;
}

void ConfigurationVariables::ClearCleaningInfoStruct() {
    DebugTrace("ConfigurationVariables::ClearCleaningInfoStruct");
    cleaningInfo.cardPathThreshold = -1;
    cleaningInfo.secondThreshold = -1;
    cleaningInfo.thirdThreshold = -1;
}

}  // namespace tyxo
