// The printer model's feature operations: one per printer setting or action, each an
// open check, one or more command wrappers, parsing only after success, and the
// network check at the end. Parameters are formatted into strings of any length.
#include "printer/T3Prn.h"

#include "core/ConfigurationVariables.h"
#include "core/DebugTrace.h"
#include "core/Helpers.h"
#include "core/StringFormat.h"
#include "printer/XMLBuilder.h"

#include <cstdlib>

namespace tyxo {

namespace {

void SetError(Error& error, int line, int32_t code) { error.set("T3Prn", line, "", code, Fatal, ""); }

int16_t AsOffset(const std::string& reply) { return static_cast<int16_t>(std::atoi(reply.c_str())); }

}  // namespace

void T3Prn::SaveData(CommandStatus& status, Error& error) {
    DebugTrace("T3Prn::SaveData");
    error.reset();
    if (!checkOpen(error, __LINE__)) return;
    saveData(status, error, true);
}

void T3Prn::SetHeadResistance(uint32_t resistance, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::SetHeadResistance - resistance:%u", resistance);
    error.reset();
    if (!checkOpen(error, __LINE__)) return;
    setHeadResistance(std::to_string(resistance), status, error, closeComm);
}

void T3Prn::GetHeadResistance(int32_t& resistance, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::GetHeadResistance");
    error.reset();
    if (!checkOpen(error, __LINE__)) return;
    std::string reply;
    getHeadResistance(reply, status, error, closeComm);
    if (error.isClear()) resistance = static_cast<int32_t>(std::atol(reply.c_str()));
}

void T3Prn::GetTotalCardCount(int32_t& count, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::GetTotalCardCount");
    error.reset();
    if (!checkOpen(error, __LINE__)) return;
    std::string reply;
    getCardCount(reply, status, error, closeComm);
    if (error.isClear()) count = static_cast<int32_t>(std::atol(reply.c_str()));
}

// ---------------------------------------------------------------- card offsets

void T3Prn::GetXOffset(bool front, CommandStatus& status, Error& error, bool closeComm, bool checkOpenFlag) {
    DebugTrace("T3Prn::GetXOffset - front:%d", front);
    error.reset();
    if (checkOpenFlag && !checkOpen(error, __LINE__)) return;
    std::string reply;
    getXOffset(front ? "+O" : "+OB", reply, status, error, closeComm);
    if (error.isClear()) (front ? mConfig->cardOffsetInfo.xOffsetFront : mConfig->cardOffsetInfo.xOffsetBack) = AsOffset(reply);
}

void T3Prn::SetXOffset(bool front, int16_t offset, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::SetXOffset - front:%d, offset:%d", front, offset);
    error.reset();
    if (!checkOpen(error, __LINE__)) return;
    setXOffset(front ? "+O" : "+OB", std::to_string(offset), status, error, closeComm);
}

void T3Prn::GetYOffset(bool front, CommandStatus& status, Error& error, bool closeComm, bool checkOpenFlag) {
    DebugTrace("T3Prn::GetYOffset - front:%d", front);
    error.reset();
    if (checkOpenFlag && !checkOpen(error, __LINE__)) return;
    std::string reply;
    getYOffset(front ? "+OY" : "+OYB", reply, status, error, closeComm);
    if (error.isClear()) (front ? mConfig->cardOffsetInfo.yOffsetFront : mConfig->cardOffsetInfo.yOffsetBack) = AsOffset(reply);
}

void T3Prn::SetYOffset(bool front, int16_t offset, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::SetYOffset - front:%d, offset:%d", front, offset);
    error.reset();
    if (!checkOpen(error, __LINE__)) return;
    setYOffset(front ? "+OY" : "+OYB", std::to_string(offset), status, error, closeComm);
}

void T3Prn::GetEndOfPrint(bool front, CommandStatus& status, Error& error, bool closeComm, bool checkOpenFlag) {
    DebugTrace("T3Prn::GetEndOfPrint - front:%d", front);
    error.reset();
    if (checkOpenFlag && !checkOpen(error, __LINE__)) return;
    std::string reply;
    getEXOffset(front ? "+EC" : "+ECB", reply, status, error, closeComm);
    if (error.isClear())
        (front ? mConfig->cardOffsetInfo.endOfPrintOffsetFront : mConfig->cardOffsetInfo.endOfPrintOffsetBack) = AsOffset(reply);
}

void T3Prn::SetEndOfPrint(bool front, int16_t offset, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::SetEndOfPrint - front:%d, offset:%d", front, offset);
    error.reset();
    if (!checkOpen(error, __LINE__)) return;
    setECOffset(front ? "+EC" : "+ECB", std::to_string(offset), status, error, closeComm);
}

void T3Prn::GetOffsets(CommandStatus& status, Error& error, bool checkOpenFlag) {
    DebugTrace("T3Prn::GetOffsets - checkOpenFlag:%d", checkOpenFlag);
    const bool dualSided = mConfig->devInfo.dualSided != 0;
    GetXOffset(true, status, error, false, checkOpenFlag);
    if (error.isClear() && dualSided) GetXOffset(false, status, error, false, checkOpenFlag);
    if (error.isClear()) GetYOffset(true, status, error, false, checkOpenFlag);
    if (error.isClear() && dualSided) GetYOffset(false, status, error, false, checkOpenFlag);
    if (error.isClear()) GetEndOfPrint(true, status, error, false, checkOpenFlag);
}

// ---------------------------------------------------------------- card handling

void T3Prn::MoveCard(int32_t direction, uint32_t steps, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::MoveCard - direction:%d, steps:%u", direction, steps);
    error.reset();
    if (!checkOpen(error, __LINE__)) return;
    moveCard(FormatString("MMM %u %d 0", steps, direction == 0 ? 1 : 0), status, error, closeComm);
}

void T3Prn::GetCardPreFeed(bool& state, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::GetCardPreFeed");
    error.reset();
    if (!checkOpen(error, __LINE__)) return;
    std::string reply;
    getPreFeedState(reply, status, error, closeComm);
    if (error.isClear()) state = !reply.empty() && reply[0] == '1';
    networkCheck(closeComm);
}

void T3Prn::SetCardPreFeed(bool state, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::SetCardPreFeed - state:%d", state);
    error.reset();
    if (!checkOpen(error, __LINE__)) return;
    setPreFeedState(state ? "1" : "0", status, error, closeComm);
}

void T3Prn::FlipCard(CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::FlipCard");
    error.reset();
    if (!checkOpen(error, __LINE__)) return;
    flipCard(status, error, closeComm);
}

void T3Prn::Reset(CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::Reset");
    error.reset();
    if (!checkOpen(error, __LINE__)) return;
    warmReset(status, error, closeComm);
}

void T3Prn::GetATMMode(int32_t& mode, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::GetATMMode");
    error.reset();
    if (!checkOpen(error, __LINE__)) return;
    std::string reply;
    getATMFeedMode(reply, status, error, closeComm);
    if (error.isClear()) mode = std::atoi(reply.c_str());
}

void T3Prn::SetATMMode(int32_t mode, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::SetATMMode - mode:%d", mode);
    error.reset();
    if (!checkOpen(error, __LINE__)) return;
    setATMFeedMode(std::to_string(mode), status, error, closeComm);
    // The job engine compares a job's card source with this cached mode.
    if (error.isClear() && mConfig) mConfig->devInfo.atmMode = static_cast<uint8_t>(mode);
}

// ---------------------------------------------------------------- imaging

void T3Prn::SetMonoBias(int16_t bias, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::SetMonoBias - bias:%d", bias);
    error.reset();
    if (!checkOpen(error, __LINE__)) return;
    setMonoBias(std::to_string(bias), status, error, closeComm);
}

void T3Prn::GetMonoBias(CommandStatus& status, Error& error, bool closeComm, bool checkOpenFlag) {
    DebugTrace("T3Prn::GetMonoBias");
    error.reset();
    if (checkOpenFlag && !checkOpen(error, __LINE__)) return;
    std::string reply;
    getMonoBias(reply, status, error, closeComm);
    if (error.isSet()) return;
    std::string word[1];
    uint32_t count = 0;
    Helpers::SplitString(reply, " ", word, 1, count);
    if (count == 0) {
        SetError(error, __LINE__, 65028);
        return;
    }
    mConfig->devInfo.monoBias = std::atof(word[0].c_str());
}

void T3Prn::GetPrintCount(std::string& text, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::GetPrintCount");
    error.reset();
    if (!checkOpen(error, __LINE__)) return;
    std::string reply;
    getPrintCount(reply, status, error, closeComm);
    if (error.isClear()) text = reply;
}

void T3Prn::GetPrintOptimizationMode(int32_t& mode, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::GetPrintOptimizationMode");
    error.reset();
    if (!checkOpen(error, __LINE__)) return;
    std::string reply;
    getPrintOptimizationMode(reply, status, error, closeComm);
    if (error.isSet()) return;
    mode = std::atoi(reply.c_str());
    mConfig->devInfo.printOptimizationMode = mode;
}

void T3Prn::SetPrintOptimizationMode(int32_t mode, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::SetPrintOptimizationMode - mode:%d", mode);
    error.reset();
    if (!checkOpen(error, __LINE__)) return;
    setPrintOptimizationMode(std::to_string(mode), status, error, false);
    if (error.isClear()) mConfig->devInfo.printOptimizationMode = mode;
    networkCheck(closeComm);
}

void T3Prn::SetMonoSize(const std::string& mode, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::SetMonoSize - mode:%s", mode.c_str());
    error.reset();
    if (!checkOpen(error, __LINE__)) return;
    setMonoSize(mode, status, error, closeComm);
}

void T3Prn::SetHalfPanelOffset(const std::string& front, const std::string& back, CommandStatus& status,
                               Error& error, bool closeComm) {
    DebugTrace("T3Prn::SetHalfPanelOffset - front:%s, back:%s", front.c_str(), back.c_str());
    error.reset();
    if (!checkOpen(error, __LINE__)) return;
    setHalfPanelOffset(front + " " + back, status, error, closeComm);
}

// ---------------------------------------------------------------- operator panel

void T3Prn::DisplayOCPMessage(CommandStatus& status, Error& error) {
    DebugTrace("T3Prn::DisplayOCPMessage");
    error.reset();
    if (!checkOpen(error, __LINE__)) return;
    const OCPMessageStruct& message = mConfig->ocpMessage;
    std::string text = FormatString("%d 1 %d %s", static_cast<int>(message.displayMode),
                                    static_cast<int>(message.message.size()), message.message.c_str());
    setOCPMessage(text, status, error, true);
}

void T3Prn::ClearOCPMessage(CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::ClearOCPMessage");
    error.reset();
    if (!checkOpen(error, __LINE__)) return;
    clearOCPMessage(status, error, closeComm);
}

void T3Prn::GetDisplayedOCPMessage(std::string& text, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::GetDisplayedOCPMessage");
    error.reset();
    if (!checkOpen(error, __LINE__)) return;
    getExtStatus(status, error, false);
    if (error.isClear()) text = mConfig->devInfo.lcdText;
    networkCheck(closeComm);
}

void T3Prn::GetDisplaySettings(CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::GetDisplaySettings - closeComm:%d", closeComm);
    error.reset();
    std::string reply;
    getLCDContrast(reply, status, error, closeComm);
    if (error.isSet()) return;
    mConfig->lcdInfo.contrast = AsOffset(reply);
    getLCDBrightness(reply, status, error, true);
    if (error.isClear()) mConfig->lcdInfo.brightness = AsOffset(reply);
}

// ---------------------------------------------------------------- smart card

void T3Prn::GetSmartCardConfiguration(CommandStatus& status, Error& error, bool closeComm, bool checkOpenFlag) {
    DebugTrace("T3Prn::GetSmartCardConfiguration");
    error.reset();
    if (checkOpenFlag && !checkOpen(error, __LINE__)) return;
    getExtDeviceInfo(status, error, false);
    std::string reply;
    if (error.isClear()) getSmartCardOffset(reply, status, error, closeComm);
    if (error.isClear()) mConfig->smartCardInfo.offset = static_cast<int32_t>(std::atol(reply.c_str()));
    networkCheck(closeComm);
}

void T3Prn::SetSmartCardOffset(uint32_t offset, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::SetSmartCardOffset - offset:%u", offset);
    error.reset();
    if (!checkOpen(error, __LINE__)) return;
    setSmartCardOffset(std::to_string(offset), status, error, closeComm);
}

// ---------------------------------------------------------------- configuration document

void T3Prn::GetConfiguration(std::string& xml, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::GetConfiguration - closeComm:%d", closeComm);
    error.reset();
    if (!checkOpen(error, __LINE__)) return;
    GetDeviceInfo(status, error, true, false);
    if (error.isClear()) GetOffsets(status, error, true);
    if (error.isClear()) GetSmartCardConfiguration(status, error, false, true);
    if (error.isClear()) GetNetworkParams(status, error, false);
    if (error.isClear()) GetDisplaySettings(status, error, false);
    if (error.isClear()) GetCleaningParams(status, error, closeComm);
    if (error.isClear()) {
        std::string document = mXMLBuilder ? mXMLBuilder->BuildConfiguration() : std::string();
        if (document.empty())
            SetError(error, __LINE__, 65535);
        else
            xml = document;
    }
    networkCheck(closeComm);
}

// ---------------------------------------------------------------- unused by the library

void T3Prn::LoadCard(CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::LoadCard");
    error.reset();
    if (checkOpen(error, __LINE__)) loadCard(status, error, closeComm);
}

void T3Prn::EjectCard(CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::EjectCard");
    error.reset();
    if (checkOpen(error, __LINE__)) ejectCard(status, error, closeComm);
}

void T3Prn::SynchCard(CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::SynchCard");
    error.reset();
    if (checkOpen(error, __LINE__)) synchCard(status, error, closeComm);
}

void T3Prn::SetMagEreMode(int32_t mode, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::SetMagEreMode - mode:%d", mode);
    error.reset();
    if (checkOpen(error, __LINE__)) setMagEreMode(std::to_string(mode), status, error, closeComm);
}

void T3Prn::SynchRibbon(CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::SynchRibbon");
    error.reset();
    if (checkOpen(error, __LINE__)) synchRibbon(status, error, closeComm);
}

#define TYXO_T3PRN_TEXT_READ(Operation, wrapper)                                                  \
    void T3Prn::Operation(std::string& text, CommandStatus& status, Error& error, bool closeComm) { \
        DebugTrace("T3Prn::" #Operation);                                                         \
        error.reset();                                                                            \
        if (!checkOpen(error, __LINE__)) return;                                                  \
        std::string reply;                                                                        \
        wrapper(reply, status, error, closeComm);                                                 \
        if (error.isClear()) text = reply;                                                        \
    }

TYXO_T3PRN_TEXT_READ(GetOpParams, getOpParams)
TYXO_T3PRN_TEXT_READ(GetVarnishContrast, getVarnishContrast)
TYXO_T3PRN_TEXT_READ(GetVarnishCount, getVarnishCount)
TYXO_T3PRN_TEXT_READ(GetRibbonBrake, getRibbonBrake)
TYXO_T3PRN_TEXT_READ(GetSpeedParams, getSpeedParams)
TYXO_T3PRN_TEXT_READ(GetLineEnd, getLineEnd)

#undef TYXO_T3PRN_TEXT_READ

}  // namespace tyxo
