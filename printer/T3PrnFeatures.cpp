// The printer model's feature operations: one per printer setting or action, most of them
// one runFeature (the open check, a command wrapper, and the reply kept only after success),
// some with the network check at the end. Parameters are formatted into strings of any length.
#include "printer/T3Prn.h"

#include "core/ConfigurationVariables.h"
#include "core/DebugTrace.h"
#include "core/StatusCodes.h"
#include "core/StringFormat.h"
#include "printer/Helpers.h"
#include "printer/XMLBuilder.h"

#include <cstdlib>

namespace tyxo {

namespace {

// The line is passed in so that the error names the place of the failure and not this helper.
void SetError(Error& error, int line, int32_t code) { error.set("T3Prn", line, "", code, Fatal, ""); }

// Reads the leading number only: "-12" gives -12, and a reply that does not start with a number
// gives 0 without an error.
int16_t AsOffset(const std::string& reply) { return static_cast<int16_t>(std::atoi(reply.c_str())); }
int32_t AsNumber(const std::string& reply) { return static_cast<int32_t>(std::atol(reply.c_str())); }

}  // namespace

// Has no closeComm parameter and passes true, so a network data connection is closed when the save
// ends.
void T3Prn::SaveData(CommandStatus& status, Error& error) {
    DebugTrace("T3Prn::SaveData");
    // The wrapper must not be overloaded, because runFeature deduces its type from the member
    // pointer alone.
    runFeature({status, error, true}, &T3Prn::saveData);
}

void T3Prn::SetHeadResistance(uint32_t resistance, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::SetHeadResistance - resistance:%u", resistance);
    // The lower-case name is the command wrapper. Passing the upper-case method of the same name
    // would make the operation call itself. The number travels as decimal text.
    runFeature({status, error, closeComm}, &T3Prn::setHeadResistance, std::to_string(resistance));
}

void T3Prn::GetHeadResistance(int32_t& resistance, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::GetHeadResistance");
    std::string reply;
    // The reply goes into a local first, so the caller's resistance keeps its old value when the
    // command fails.
    if (runFeature({status, error, closeComm}, &T3Prn::getHeadResistance, reply)) resistance = AsNumber(reply);
}

void T3Prn::GetTotalCardCount(int32_t& count, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::GetTotalCardCount");
    std::string reply;
    if (runFeature({status, error, closeComm}, &T3Prn::getCardCount, reply)) count = AsNumber(reply);
}

// ---------------------------------------------------------------- card offsets

void T3Prn::GetXOffset(bool front, CommandStatus& status, Error& error, bool closeComm, bool checkOpenFlag) {
    DebugTrace("T3Prn::GetXOffset - front:%d", front);
    std::string reply;
    // The same flag picks the command and the field: "+O" fills xOffsetFront, "+OB" fills
    // xOffsetBack. A failed read leaves the stored offset unchanged.
    if (runFeature({status, error, closeComm, checkOpenFlag}, &T3Prn::getXOffset, front ? "+O" : "+OB", reply))
        (front ? mConfig->cardOffsetInfo.xOffsetFront : mConfig->cardOffsetInfo.xOffsetBack) = AsOffset(reply);
}

// Sends the offset without touching mConfig->cardOffsetInfo here; GetXOffset is the method that
// stores a value there.
void T3Prn::SetXOffset(bool front, int16_t offset, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::SetXOffset - front:%d, offset:%d", front, offset);
    runFeature({status, error, closeComm}, &T3Prn::setXOffset, front ? "+O" : "+OB", std::to_string(offset));
}

void T3Prn::GetYOffset(bool front, CommandStatus& status, Error& error, bool closeComm, bool checkOpenFlag) {
    DebugTrace("T3Prn::GetYOffset - front:%d", front);
    std::string reply;
    // Follows the X offset scheme with "+OY" for the front and "+OYB" for the back, stored in the
    // yOffset fields.
    if (runFeature({status, error, closeComm, checkOpenFlag}, &T3Prn::getYOffset, front ? "+OY" : "+OYB", reply))
        (front ? mConfig->cardOffsetInfo.yOffsetFront : mConfig->cardOffsetInfo.yOffsetBack) = AsOffset(reply);
}

void T3Prn::SetYOffset(bool front, int16_t offset, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::SetYOffset - front:%d, offset:%d", front, offset);
    runFeature({status, error, closeComm}, &T3Prn::setYOffset, front ? "+OY" : "+OYB", std::to_string(offset));
}

void T3Prn::GetEndOfPrint(bool front, CommandStatus& status, Error& error, bool closeComm, bool checkOpenFlag) {
    DebugTrace("T3Prn::GetEndOfPrint - front:%d", front);
    std::string reply;
    // Reading goes through getEXOffset and writing through setECOffset, but both are given the
    // same "+EC" and "+ECB" commands, so the two methods have to stay in step.
    if (runFeature({status, error, closeComm, checkOpenFlag}, &T3Prn::getEXOffset, front ? "+EC" : "+ECB", reply))
        (front ? mConfig->cardOffsetInfo.endOfPrintOffsetFront : mConfig->cardOffsetInfo.endOfPrintOffsetBack) = AsOffset(reply);
}

void T3Prn::SetEndOfPrint(bool front, int16_t offset, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::SetEndOfPrint - front:%d, offset:%d", front, offset);
    runFeature({status, error, closeComm}, &T3Prn::setECOffset, front ? "+EC" : "+ECB", std::to_string(offset));
}

void T3Prn::GetOffsets(CommandStatus& status, Error& error, bool checkOpenFlag) {
    DebugTrace("T3Prn::GetOffsets - checkOpenFlag:%d", checkOpenFlag);
    // Relies on devInfo.dualSided, so GetDeviceInfo has to run first, as it does in
    // GetConfiguration. A single-sided printer gets three reads, a dual-sided one five.
    const bool dualSided = mConfig->devInfo.dualSided != 0;
    GetXOffset(true, status, error, false, checkOpenFlag);
    // Each read resets error when it starts, so these tests do more than save time: without them a
    // later success would wipe out an earlier failure. closeComm is false throughout, which keeps
    // a network connection open between the reads.
    if (error.isClear() && dualSided) GetXOffset(false, status, error, false, checkOpenFlag);
    if (error.isClear()) GetYOffset(true, status, error, false, checkOpenFlag);
    if (error.isClear() && dualSided) GetYOffset(false, status, error, false, checkOpenFlag);
    if (error.isClear()) GetEndOfPrint(true, status, error, false, checkOpenFlag);
}

// ---------------------------------------------------------------- card handling

void T3Prn::MoveCard(int32_t direction, uint32_t steps, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::MoveCard - direction:%d, steps:%u", direction, steps);
    // The direction is turned round for the command: 0 is sent as 1 and anything else as 0. With
    // 200 steps and direction 0 the text is "MMM 200 1 0".
    runFeature({status, error, closeComm}, &T3Prn::moveCard, FormatString("MMM %u %d 0", steps, direction == 0 ? 1 : 0));
}

void T3Prn::GetCardPreFeed(bool& state, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::GetCardPreFeed");
    std::string reply;
    // Only a reply that starts with '1' means on; an empty reply counts as off. After a failure
    // state is not written at all.
    if (runFeature({status, error, closeComm}, &T3Prn::getPreFeedState, reply)) state = !reply.empty() && reply[0] == '1';
    // Runs after a failure as well, since it stands outside the success test.
    networkCheck(closeComm);
}

void T3Prn::SetCardPreFeed(bool state, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::SetCardPreFeed - state:%d", state);
    // Sends the same '1' that GetCardPreFeed looks for in the reply.
    runFeature({status, error, closeComm}, &T3Prn::setPreFeedState, state ? "1" : "0");
}

void T3Prn::FlipCard(CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::FlipCard");
    runFeature({status, error, closeComm}, &T3Prn::flipCard);
}

void T3Prn::Reset(CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::Reset");
    // This is the warm reset command; no cached value in mConfig is changed here.
    runFeature({status, error, closeComm}, &T3Prn::warmReset);
}

void T3Prn::GetATMMode(int32_t& mode, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::GetATMMode");
    std::string reply;
    // Hands the mode to the caller only. The cached devInfo.atmMode is written by SetATMMode and
    // not here.
    if (runFeature({status, error, closeComm}, &T3Prn::getATMFeedMode, reply)) mode = std::atoi(reply.c_str());
}

// The cache changes only after the printer has accepted the mode. It is a uint8_t, so a mode has
// to lie between 0 and 255 to be kept as given.
void T3Prn::SetATMMode(int32_t mode, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::SetATMMode - mode:%d", mode);
    // The job engine compares a job's card source with this cached mode.
    if (runFeature({status, error, closeComm}, &T3Prn::setATMFeedMode, std::to_string(mode)) && mConfig)
        mConfig->devInfo.atmMode = static_cast<uint8_t>(mode);
}

// ---------------------------------------------------------------- imaging

void T3Prn::SetMonoBias(int16_t bias, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::SetMonoBias - bias:%d", bias);
    runFeature({status, error, closeComm}, &T3Prn::setMonoBias, std::to_string(bias));
}

void T3Prn::GetMonoBias(CommandStatus& status, Error& error, bool closeComm, bool checkOpenFlag) {
    DebugTrace("T3Prn::GetMonoBias");
    std::string reply;
    if (!runFeature({status, error, closeComm, checkOpenFlag}, &T3Prn::getMonoBias, reply)) return;
    std::string word[1];
    uint32_t count = 0;
    Helpers::SplitString(reply, " ", word, 1, count);
    if (count == 0) {
        SetError(error, __LINE__, status::UnexpectedResponse);
        return;
    }
    mConfig->devInfo.monoBias = std::atof(word[0].c_str());
}

void T3Prn::GetPrintCount(std::string& text, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::GetPrintCount");
    std::string reply;
    // The reply is passed on as text, without being read as a number.
    if (runFeature({status, error, closeComm}, &T3Prn::getPrintCount, reply)) text = reply;
}

void T3Prn::GetPrintOptimizationMode(int32_t& mode, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::GetPrintOptimizationMode");
    std::string reply;
    if (!runFeature({status, error, closeComm}, &T3Prn::getPrintOptimizationMode, reply)) return;
    mode = std::atoi(reply.c_str());
    // The cache and the caller get the same value, and neither is touched when the command fails.
    mConfig->devInfo.printOptimizationMode = mode;
}

void T3Prn::SetPrintOptimizationMode(int32_t mode, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::SetPrintOptimizationMode - mode:%d", mode);
    // The command is told not to close the connection; the caller's closeComm goes to networkCheck
    // below, which runs whether or not the mode was set. The cached mode follows only a success.
    if (runFeature({status, error, false}, &T3Prn::setPrintOptimizationMode, std::to_string(mode)))
        mConfig->devInfo.printOptimizationMode = mode;
    networkCheck(closeComm);
}

void T3Prn::SetMonoSize(const std::string& mode, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::SetMonoSize - mode:%s", mode.c_str());
    runFeature({status, error, closeComm}, &T3Prn::setMonoSize, mode);
}

void T3Prn::SetHalfPanelOffset(const std::string& front, const std::string& back, CommandStatus& status,
                               Error& error, bool closeComm) {
    DebugTrace("T3Prn::SetHalfPanelOffset - front:%s, back:%s", front.c_str(), back.c_str());
    // Both offsets go out as one parameter with a space between them: "10" and "20" become "10
    // 20". The texts are not checked here.
    runFeature({status, error, closeComm}, &T3Prn::setHalfPanelOffset, front + " " + back);
}

// ---------------------------------------------------------------- operator panel

void T3Prn::DisplayOCPMessage(CommandStatus& status, Error& error) {
    DebugTrace("T3Prn::DisplayOCPMessage");
    // The message comes from mConfig->ocpMessage, which the owner must fill in before the call.
    const OCPMessageStruct& message = mConfig->ocpMessage;
    // The length goes before the text: display mode 0 with "Hello" gives "0 1 5 Hello". Since %s
    // stops at a null character but size() does not, a message with a null inside would be sent
    // with too large a length.
    const std::string text = FormatString("%d 1 %d %s", static_cast<int>(message.displayMode),
                                          static_cast<int>(message.message.size()), message.message.c_str());
    runFeature({status, error, true}, &T3Prn::setOCPMessage, text);
}

void T3Prn::ClearOCPMessage(CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::ClearOCPMessage");
    runFeature({status, error, closeComm}, &T3Prn::clearOCPMessage);
}

void T3Prn::GetDisplayedOCPMessage(std::string& text, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::GetDisplayedOCPMessage");
    // getExtStatus is a method of this class, but it ends in the same status, error and closeComm
    // arguments as a command wrapper, so runFeature can call it too. Copying lcdText only after
    // success avoids handing out the text of an earlier read.
    if (runFeature({status, error, false}, &T3Prn::getExtStatus)) text = mConfig->devInfo.lcdText;
    networkCheck(closeComm);
}

void T3Prn::GetDisplaySettings(CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::GetDisplaySettings - closeComm:%d", closeComm);
    // Part of the configuration document, whose caller has made the open check.
    std::string reply;
    // The contrast is stored before the brightness is asked for, so if the second read fails, a
    // new contrast stands beside the old brightness.
    if (!runFeature({status, error, closeComm, false}, &T3Prn::getLCDContrast, reply)) return;
    mConfig->lcdInfo.contrast = AsOffset(reply);
    if (runFeature({status, error, true, false}, &T3Prn::getLCDBrightness, reply))
        mConfig->lcdInfo.brightness = AsOffset(reply);
}

// ---------------------------------------------------------------- smart card

void T3Prn::GetSmartCardConfiguration(CommandStatus& status, Error& error, bool closeComm, bool checkOpenFlag) {
    DebugTrace("T3Prn::GetSmartCardConfiguration");
    std::string reply;
    // The first call applies the caller's open check, so the second one skips it. The && matters:
    // a second call after a failure would reset error and hide it. The first call keeps the
    // connection open for the second.
    if (runFeature({status, error, false, checkOpenFlag}, &T3Prn::getExtDeviceInfo) &&
        runFeature({status, error, closeComm, false}, &T3Prn::getSmartCardOffset, reply))
        mConfig->smartCardInfo.offset = AsNumber(reply);
    networkCheck(closeComm);
}

// The offset may lie before the reference point: it goes out signed, as the printer reads it.
void T3Prn::SetSmartCardOffset(int32_t offset, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::SetSmartCardOffset - offset:%d", offset);
    runFeature({status, error, closeComm}, &T3Prn::setSmartCardOffset, std::to_string(offset));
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
            SetError(error, __LINE__, status::Unexpected);
        else
            xml = document;
    }
    networkCheck(closeComm);
}

// ---------------------------------------------------------------- unused by the library

void T3Prn::LoadCard(CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::LoadCard");
    // Takes no leading arguments: the wrapper gets just the status, error and closeComm that
    // runFeature appends.
    runFeature({status, error, closeComm}, &T3Prn::loadCard);
}

void T3Prn::EjectCard(CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::EjectCard");
    runFeature({status, error, closeComm}, &T3Prn::ejectCard);
}

void T3Prn::SynchCard(CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::SynchCard");
    runFeature({status, error, closeComm}, &T3Prn::synchCard);
}

void T3Prn::SetMagEreMode(int32_t mode, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::SetMagEreMode - mode:%d", mode);
    // The mode is sent as decimal text with no range check here.
    runFeature({status, error, closeComm}, &T3Prn::setMagEreMode, std::to_string(mode));
}

void T3Prn::SynchRibbon(CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::SynchRibbon");
    runFeature({status, error, closeComm}, &T3Prn::synchRibbon);
}

// Defines one text-reading method per use. Operation becomes the method name and, through #, part
// of the trace text; wrapper names the member that sends the command. The caller's text changes
// only after success.
#define TYXO_T3PRN_TEXT_READ(Operation, wrapper)                                                  \
    void T3Prn::Operation(std::string& text, CommandStatus& status, Error& error, bool closeComm) { \
        DebugTrace("T3Prn::" #Operation);                                                         \
        std::string reply;                                                                        \
        if (runFeature({status, error, closeComm}, &T3Prn::wrapper, reply)) text = reply;         \
    }

// Each use expands to a whole function body, so no semicolon follows. A new entry also needs its
// declaration in T3Prn.h with exactly this parameter list.
TYXO_T3PRN_TEXT_READ(GetOpParams, getOpParams)
TYXO_T3PRN_TEXT_READ(GetVarnishContrast, getVarnishContrast)
TYXO_T3PRN_TEXT_READ(GetVarnishCount, getVarnishCount)
TYXO_T3PRN_TEXT_READ(GetRibbonBrake, getRibbonBrake)
TYXO_T3PRN_TEXT_READ(GetSpeedParams, getSpeedParams)
TYXO_T3PRN_TEXT_READ(GetLineEnd, getLineEnd)

#undef TYXO_T3PRN_TEXT_READ

}  // namespace tyxo
