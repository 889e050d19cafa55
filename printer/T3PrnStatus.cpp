// The printer model's reads of identity and state: the version reply, the two binary
// blocks, the status reply and its alarm codes, sensors, magnetic encoder and cleaning.
// Replies come from a device and may be anything: every parser bounds its reads.
#include "printer/T3Prn.h"

#include "comm/DeviceIOStream.h"
#include "core/ConfigurationVariables.h"
#include "core/CaughtError.h"
#include "core/DebugTrace.h"
#include "core/StatusCodes.h"
#include "core/StringFormat.h"
#include "printer/ExtDeviceInfoBlock.h"
#include "printer/ExtStatusBlock.h"
#include "printer/Helpers.h"
#include "printer/RibbonCatalogue.h"
#include "printer/XMLBuilder.h"

#include <windows.h>

#include <cstdlib>

namespace tyxo {

namespace {

constexpr uint32_t kMaxWords = 20;

void SetError(Error& error, int line, int32_t code) { error.set("T3Prn", line, "", code, Fatal, ""); }

// The words of a reply split at blanks, at most kMaxWords of them.
std::vector<std::string> Words(const std::string& text) {
    // SplitString fills a plain array, so the vector is given its full size first and then shrunk
    // to the words found. Callers must still check the size before indexing.
    std::vector<std::string> words(kMaxWords);
    uint32_t count = 0;
    Helpers::SplitString(text, " ", words.data(), kMaxWords, count);
    words.resize(count);
    return words;
}

// Returns the whole text when it has no blank, and an empty string when it starts with one.
std::string CutAtBlank(const std::string& text) {
    std::string::size_type blank = text.find(' ');
    return blank == std::string::npos ? text : text.substr(0, blank);
}

// A number of exactly the characters [at, at + width) of a fixed-column reply; false when
// the reply is too short or the columns hold no digits.
bool ColumnNumber(const std::string& reply, std::size_t at, std::size_t width, long& value) {
    // This test keeps substr within the reply: a field at 33 of width 3 needs at least 36
    // characters.
    if (reply.size() < at + width) return false;
    std::string field = reply.substr(at, width);
    char* end = nullptr;
    value = std::strtol(field.c_str(), &end, 10);
    // strtol leaves end at the start when it converts nothing. Digits followed by other characters
    // still count, so "12x" gives 12.
    return end != field.c_str();
}

}  // namespace

bool T3Prn::checkOpen(Error& error, int line) {
    if (IsOpen()) return true;
    SetError(error, line, status::DeviceNotOpen);
    return false;
}

// Acts on the network transport alone; others stay open whatever closeComm says. Methods that run
// several exchanges pass false to the inner ones and call this at the end, and the isOpen test
// makes a second call harmless.
void T3Prn::networkCheck(bool closeComm) {
    if (closeComm && GetDeviceType() == "ENET" && mDeviceStream->isOpen()) mDeviceStream->close();
}

// For callers that hold only the printer's number: the header mapPrinterError needs is a local one
// and is dropped afterwards.
int32_t T3Prn::mapPrinterNumber(int32_t number) {
    ResponseHeader header;
    return mapPrinterError(number, header);
}

// ---------------------------------------------------------------- device information

T3Prn::RecordRedirect::RecordRedirect(T3Prn& printer, ConfigurationVariables& record)
    : mPrinter(printer),
      mShared(printer.mConfig),
      mHelpersShared(printer.mHelpers && printer.mHelpers->mConfigVars == mShared),
      mBuilderShared(printer.mXMLBuilder && printer.mXMLBuilder->configVars() == mShared) {
    mPrinter.mConfig = &record;
    if (mHelpersShared) mPrinter.mHelpers->mConfigVars = &record;
    if (mBuilderShared) mPrinter.mXMLBuilder->setConfigVars(&record);
}

T3Prn::RecordRedirect::~RecordRedirect() {
    if (mBuilderShared) mPrinter.mXMLBuilder->setConfigVars(mShared);
    if (mHelpersShared) mPrinter.mHelpers->mConfigVars = mShared;
    mPrinter.mConfig = mShared;
}

void T3Prn::GetDeviceInfo(CommandStatus& status, Error& error, bool checkOpenFlag, bool closeComm) {
    DebugTrace("T3Prn::GetDeviceInfo - checkOpenFlag:%d, closeComm:%d", checkOpenFlag, closeComm);
    error.reset();
    if (checkOpenFlag && !checkOpen(error, __LINE__)) return;
    mConfig->devInfo.transportType = GetDeviceType();

    std::string reply;
    getPrinterVersion(reply, status, error, false);
    std::string model, firmware;
    if (error.isClear()) parseVersionResponse(reply, model, firmware, error);
    if (error.isClear()) {
        mConfig->devInfo.model = model;
        mConfig->devInfo.firmwareVersion = firmware;
        mSupportsExtCmds = Helpers::CompareFwVersions(firmware, "01.99.00") >= 0;
        if (mSupportsExtCmds) {
            getExtStatus(status, error, false);
            if (error.isClear()) getExtDeviceInfo(status, error, false);
            if (error.isClear()) {
                mConfig->devInfo.vendor = CutAtBlank(mConfig->devInfo.vendor);
                if (mHelpers && mHelpers->isListedModel()) {
                    std::string mode;
                    CommandStatus modeStatus{};
                    Error modeError;
                    getPrintOptimizationMode(mode, modeStatus, modeError, false);
                    if (modeError.isClear())
                        mConfig->devInfo.printOptimizationMode = std::atoi(mode.c_str());
                    else
                        error = modeError;
                }
            }
        } else {
            SetError(error, __LINE__, status::InvalidDevice);
        }
    }
    if (error.isClear() && GetDeviceType() == "ENET") getSilexFwVersion(mOwnStatus, error, false);
    networkCheck(closeComm);
}

void T3Prn::parseVersionResponse(const std::string& reply, std::string& model, std::string& firmware,
                                 Error& error) {
    DebugTrace("T3Prn::parseVersionResponse");
    if (reply.empty()) {
        SetError(error, __LINE__, status::InvalidArgument);
        return;
    }
    std::vector<std::string> words = Words(reply);
    if (words.size() < 2) {
        SetError(error, __LINE__, status::UnexpectedResponse);
        return;
    }
    model = words[0];
    firmware = words[1].substr(1);
}

bool T3Prn::GetPrintCapability(CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::GetPrintCapability - closeComm:%d", closeComm);
    std::string reply;
    getPrinterVersion(reply, status, error, closeComm);
    if (error.isSet()) return false;
    std::vector<std::string> words = Words(reply);
    if (words.size() < 2) {
        SetError(error, __LINE__, status::UnexpectedResponse);
        return false;
    }
    return words[0].find("32") != std::string::npos;
}

// ---------------------------------------------------------------- status reply

void T3Prn::GetDeviceStatus(std::string& statusWord, CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::GetDeviceStatus - closeComm:%d", closeComm);
    // statusWord first receives the raw reply and is then replaced by the parser with
    // "alarm_handling" or "idle". If the parser refuses the reply, the raw text remains.
    if (runFeature({status, error, closeComm}, &T3Prn::getDeviceStatus, statusWord))
        parseStatusResponse(statusWord, status, error);
}

void T3Prn::parseStatusResponse(std::string& reply, CommandStatus& status, Error& error) {
    DebugTrace("T3Prn::parseStatusResponse");
    std::vector<std::string> words = Words(reply);
    if (words.size() < 5) {
        SetError(error, __LINE__, status::UnexpectedResponse);
        return;
    }
    long number[5];
    for (int i = 0; i < 5; ++i) number[i] = std::atol(words[i].c_str());
    if (number[4] > 0) {
        status.alarmCode = static_cast<uint32_t>(mapPrinterNumber(static_cast<int32_t>(number[4])));
    } else if (number[0] == 1) {
        status.alarmCode = status::DoorOpen;
    } else if (number[1] == 1) {
        status.alarmCode = status::FeederDoorOpen;
    } else if (number[2] == 1) {
        status.alarmCode = status::InvalidRibbon;
    } else if (number[2] == 2) {
        status.alarmCode = status::OutOfRibbon;
    } else if (number[2] == 3) {
        status.alarmCode = status::RibbonMotionError;
    } else if (number[3] == 1 && mConfig->devInfo.preFeedState == 1) {
        status.alarmCode = status::OutOfCards;
    }
    reply = status.alarmCode != 0 ? "alarm_handling" : "idle";
}

// ---------------------------------------------------------------- extended blocks

void T3Prn::reopenDataConnection(Error& error) {
    // The address and port are placeholders for the call and are dropped afterwards; the outcome
    // is in error.
    std::string address;
    uint16_t port = 0;
    open(address, port, error, false);
}

void T3Prn::extendedExchange(const char* command, std::size_t blockSize, std::vector<uint8_t>& block,
                             CommandStatus& status, Error& error) {
    DebugTrace("T3Prn::extendedExchange - command:%s", command);
    exchangeBlock(command, static_cast<uint32_t>(blockSize), block, status, error);
    // A recoverable condition still lets the printer be read and opened: it stays in
    // status.alarmCode only.
    if (error.isSet() && Helpers::isRecoverableAlarm(error)) {
        status.errorCode = 0;
        error.reset();
    }
}

void T3Prn::getExtStatus(CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::getExtStatus - closeComm:%d", closeComm);
    std::vector<uint8_t> block;
    extendedExchange("?XS", ExtStatusBlock::kSize, block, status, error);
    // The size test protects FromBytes, which gets a bare pointer and no length. A block of
    // another size is skipped without an error, leaving the stored values as they were.
    if (error.isClear() && block.size() == ExtStatusBlock::kSize)
        populateExtStatusVars(ExtStatusBlock::FromBytes(block.data()), status, error);
    networkCheck(closeComm);
}

void T3Prn::getExtDeviceInfo(CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::getExtDeviceInfo - closeComm:%d", closeComm);
    std::vector<uint8_t> block;
    extendedExchange("?DI", ExtDeviceInfoBlock::kSize, block, status, error);
    // Same guard as for the status block: decoding happens for a full-size block only, since a
    // cleared recoverable error may have left it empty.
    if (error.isClear() && block.size() == ExtDeviceInfoBlock::kSize)
        populateExtDevInfoVars(ExtDeviceInfoBlock::FromBytes(block.data()), status, error);
    networkCheck(closeComm);
}

void T3Prn::populateExtStatusVars(const ExtStatusBlock& block, CommandStatus& status, Error& /*error*/) {
    DebugTrace("T3Prn::populateExtStatusVars");
    DevInfoStruct& device = mConfig->devInfo;
    RibbonInfoStruct& ribbon = mConfig->ribbonInfo;
    // The steps here have an order. The ribbon's OEM code and remaining panels must be stored
    // before getRibbonDesc, which takes them from mConfig and writes them back.
    device.preFeedState = block.preFeedState;
    device.atmMode = block.atmMode;
    ribbon.type = block.ribbonType;
    device.sensors = block.sensorBits();
    ribbon.panelsRemaining = block.panelsRemainingValue();
    ribbon.initialSize = block.initialSizeValue();
    device.cardCount = block.cardCountValue();
    device.panelCount = block.panelCountValue();
    ribbon.oemCode = block.ribbonOemText();
    device.lcdText = block.lcdTextValue();
    // Passes the stored fields by reference, so the catalogue's description and initial size
    // replace the block's values in place.
    getRibbonDesc(block.ribbonType, ribbon.description, ribbon.initialSize);
    // The block carries the printer's own error number; callers expect a status code.
    status.alarmCode = block.alarmCode ? static_cast<uint32_t>(mapPrinterNumber(block.alarmCode)) : 0;
}

void T3Prn::populateExtDevInfoVars(const ExtDeviceInfoBlock& block, CommandStatus& /*status*/,
                                   Error& /*error*/) {
    DebugTrace("T3Prn::populateExtDevInfoVars");
    DevInfoStruct& device = mConfig->devInfo;
    mConfig->ribbonInfo.mainBoardVersion = block.boardVersionText();
    device.monoBias = block.monoBias;
    CardOffsetInfoStruct& offsets = mConfig->cardOffsetInfo;
    offsets.xOffsetFront = block.xOffsetFrontValue();
    offsets.xOffsetBack = block.xOffsetBackValue();
    offsets.yOffsetFront = block.yOffsetFrontValue();
    offsets.yOffsetBack = block.yOffsetBackValue();
    offsets.endOfPrintOffsetFront = block.endOfPrintFrontValue();

    // Each option word is read once and tested by mask. The magnetic encoder and internal smart
    // card bits are in A, the external smart card bit in B.
    const uint16_t optionsA = block.optionBitsAValue();
    const uint16_t optionsB = block.optionBitsBValue();
    SmartCardInfoStruct& smartCard = mConfig->smartCardInfo;
    MagEncoderInfoStruct& mag = mConfig->magEncoderInfo;
    mag.present = (optionsA & ExtDeviceInfoBlock::kMagEncoderBit) ? 1 : 0;
    smartCard.internalEncoder = (optionsA & ExtDeviceInfoBlock::kInternalSmartCardBit) ? 1 : 0;
    smartCard.externalEncoder = (optionsB & ExtDeviceInfoBlock::kExternalSmartCardBit) ? 1 : 0;
    // Without either smart card encoder the offset keeps its earlier value, so it has meaning only
    // while one of the two flags is 1.
    if (smartCard.internalEncoder || smartCard.externalEncoder) smartCard.offset = block.smartCardOffsetValue();
    device.headResistance = block.headResistanceValue();
    // For a printer without the encoder, coercivity and format are likewise left as they were.
    if (mag.present) {
        mag.coercivity = block.magCoercivity ? "hico" : "loco";
        mag.format = block.magFormat ? "iso" : "jis";
    }
    device.oemCode = block.oemCodeText();
    // Replaces the model that GetDeviceInfo took from the version reply. The dualSided line must
    // follow, as it tests the new text: a model containing "32" gives 1.
    device.model = block.modelText();
    device.dualSided = device.model.find("32") != std::string::npos ? 1 : 0;
    device.firmwareVersion = block.firmwareVersionText();
    device.vendor = block.vendorText();
    device.serialNumber = block.serialNumberText();
    device.headNumber = block.headSerialNumberText();
}

// Packs the current ribbon values into one record, lets the catalogue adjust it, then copies all
// four back. Two travel through the parameters and two through mConfig->ribbonInfo, so a call can
// change stored values that the caller did not pass.
void T3Prn::getRibbonDesc(uint32_t code, std::string& description, int32_t& initialSize) {
    DebugTrace("T3Prn::getRibbonDesc - code:%u", code);
    RibbonCatalogue::Ribbon ribbon;
    ribbon.description = description;
    ribbon.oemCode = mConfig->ribbonInfo.oemCode;
    ribbon.initialSize = initialSize;
    ribbon.panelsRemaining = mConfig->ribbonInfo.panelsRemaining;
    RibbonCatalogue::Identify(code, mConfig->devInfo.model, mSupportsExtCmds, ribbon);
    description = ribbon.description;
    initialSize = ribbon.initialSize;
    mConfig->ribbonInfo.oemCode = ribbon.oemCode;
    mConfig->ribbonInfo.panelsRemaining = ribbon.panelsRemaining;
}

void T3Prn::GetMedia(CommandStatus& /*status*/, Error& error, bool closeComm, bool checkOpenFlag) {
    DebugTrace("T3Prn::GetMedia - closeComm:%d, checkOpenFlag:%d", closeComm, checkOpenFlag);
    error.reset();
    if (checkOpenFlag && !checkOpen(error, __LINE__)) return;
    try {
        // The ribbon data ends up in mConfig->ribbonInfo. Status goes to mOwnStatus and the
        // caller's parameter is unused, so alarms found here do not show up there.
        getExtStatus(mOwnStatus, error, false);
    } catch (...) {
        CatchInto(error, "T3Prn::GetMedia");
    }
    networkCheck(closeComm);
}

// ---------------------------------------------------------------- sensors

void T3Prn::GetSensorStates(std::vector<std::string>& lines, CommandStatus& status, Error& error,
                            bool closeComm) {
    DebugTrace("T3Prn::GetSensorStates - closeComm:%d", closeComm);
    error.reset();
    if (!checkOpen(error, __LINE__)) return;
    std::string reply;
    getSensorStates(reply, status, error, false);
    if (error.isClear()) parseSensorStates(reply, lines, error);
    // The smart card sensor is queried only if the hardware options report an encoder. The
    // connection is kept open in between, because another exchange may follow.
    if (error.isClear() && HasSmartCardOption(status, error, false) && error.isClear()) {
        bool blocked = IsSmartCardSensorBlocked(status, error, closeComm);
        if (error.isClear()) lines.push_back(std::string("SmartcardSensorBlocked: ") + (blocked ? "yes" : "no"));
    }
    // Needed on the paths where the smart card query did not run. Where it did, networkCheck
    // closes only a connection that is still open.
    networkCheck(closeComm);
}

void T3Prn::parseSensorStates(const std::string& reply, std::vector<std::string>& lines, Error& error) {
    DebugTrace("T3Prn::parseSensorStates");
    std::string::size_type blank = reply.find(' ');
    std::string bits = blank == std::string::npos ? std::string() : reply.substr(blank + 1);
    std::string digits;
    for (char c : bits)
        if (c != ' ') digits += c;
    if (digits.size() > 32) digits.resize(32);
    if (digits.empty()) {
        SetError(error, __LINE__, status::Unexpected);
        return;
    }
    uint32_t value = 0;
    for (char c : digits) {
        if (c != '0' && c != '1') {
            SetError(error, __LINE__, status::Unexpected);
            return;
        }
        value = (value << 1) | static_cast<uint32_t>(c - '0');
    }
    auto bit = [value](int n) { return (value >> n) & 1u; };
    lines.push_back(std::string("MainDoorOpen: ") + (bit(0) ? "no" : "yes"));
    lines.push_back(std::string("FeederDoorOpen: ") + (bit(6) ? "no" : "yes"));
    lines.push_back(std::string("PrintSensorBlocked: ") + (bit(5) ? "yes" : "no"));
    lines.push_back(std::string("MagSensorBlocked: ") + (bit(9) ? "no" : "yes"));
    lines.push_back(std::string("ATMSensorBlocked: ") + (bit(4) ? "yes" : "no"));
    lines.push_back(std::string("FlipperSensorBlocked: ") + (bit(8) ? "yes" : "no"));
    lines.push_back(std::string("FlipperPosition: ") + (bit(7) ? "print" : "feed"));
}

void T3Prn::GetSensorValues(std::vector<std::string>& lines, CommandStatus& status, Error& error,
                            bool closeComm) {
    DebugTrace("T3Prn::GetSensorValues - closeComm:%d", closeComm);
    std::string reply;
    // The parser runs only after a successful exchange; runFeature's false result leaves lines as
    // they were.
    if (runFeature({status, error, closeComm}, &T3Prn::getSensorValues, reply)) parseSensorValues(reply, lines, error);
}

void T3Prn::parseSensorValues(const std::string& reply, std::vector<std::string>& lines, Error& error) {
    DebugTrace("T3Prn::parseSensorValues");
    struct Voltage {
        const char* label;
        std::size_t at;
    };
    static constexpr Voltage kVoltages[] = {
        {"VoltageRibbonSensor: ", 4},       {"VoltageRibbonColorSensor: ", 17},
        {"VoltageCamASensor: ", 25},        {"VoltageCamBSensor: ", 21},
        {"VoltagePrintHeadPosition: ", 29}, {"VoltageMagEncoderPositionSensor: ", 33},
    };
    // Check every column first, so that a short or garbled reply adds no line at all.
    long numbers[6];
    bool ok = reply.size() >= 36;
    for (int i = 0; ok && i < 6; ++i) ok = ColumnNumber(reply, kVoltages[i].at, 3, numbers[i]);
    if (!ok) {
        SetError(error, __LINE__, status::Unexpected);
        return;
    }
    std::string mainVoltage = reply.substr(12, 4);
    std::string::size_type comma = mainVoltage.find(',');
    if (comma != std::string::npos) mainVoltage[comma] = '.';
    lines.push_back("PrintHeadTemperature: " + reply.substr(0, 3));
    lines.push_back("VoltageMain: " + mainVoltage);
    for (int i = 0; i < 6; ++i)
        lines.push_back(kVoltages[i].label + FormatString("%2.1f", numbers[i] / 255.0 * 3.3));
}

bool T3Prn::HasSmartCardOption(CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::HasSmartCardOption - closeComm:%d", closeComm);
    if (!checkOpen(error, __LINE__)) return false;
    std::string reply;
    getHardwareOptions(reply, status, error, closeComm);
    if (error.isSet()) return false;
    long options = std::atol(reply.c_str());
    // Either bit is enough: 8, 32 and 40 all give true, 4 gives false. A reply without digits
    // reads as 0 and so as no option.
    return (options & 8) != 0 || (options & 32) != 0;
}

bool T3Prn::IsSmartCardSensorBlocked(CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::IsSmartCardSensorBlocked - closeComm:%d", closeComm);
    if (!checkOpen(error, __LINE__)) return false;
    std::string reply;
    getSmartCardSensor(reply, status, error, closeComm);
    // A leading '0' means blocked. False also covers a failed or empty reply, so callers must
    // check error before trusting it.
    return error.isClear() && !reply.empty() && reply[0] == '0';
}

// ---------------------------------------------------------------- magnetic encoder

bool T3Prn::HasMagEncoder(CommandStatus& status, Error& error, bool closeComm, bool checkOpenFlag) {
    DebugTrace("T3Prn::HasMagEncoder - closeComm:%d, checkOpenFlag:%d", closeComm, checkOpenFlag);
    if (checkOpenFlag && !checkOpen(error, __LINE__)) return false;
    std::string reply;
    getMagEncoderPresence(reply, status, error, closeComm);
    if (error.isSet()) return false;
    // Compares the first word as text, so "1 0" counts as present but "01" does not. On a failed
    // exchange the stored flag is left alone, which is why GetMagEncoderConfig clears it itself.
    bool present = CutAtBlank(reply) == "1";
    mConfig->magEncoderInfo.present = present ? 1 : 0;
    return present;
}

void T3Prn::GetMagEncoderConfig(CommandStatus& status, Error& error, bool closeComm, bool checkOpenFlag) {
    DebugTrace("T3Prn::GetMagEncoderConfig - closeComm:%d, checkOpenFlag:%d", closeComm, checkOpenFlag);
    error.reset();
    // Clearing first means that a failure part-way leaves the remaining fields in their cleared
    // state instead of showing values from an earlier read.
    mConfig->ClearMagEncoderInfoStruct();
    MagEncoderInfoStruct& mag = mConfig->magEncoderInfo;
    // An absent encoder is not an error: the method ends with present at 0 and error clear. The
    // inner call gets false for closeComm because three more exchanges may follow.
    if (!HasMagEncoder(status, error, false, checkOpenFlag) || error.isSet()) {
        mag.present = 0;
        networkCheck(closeComm);
        return;
    }
    mag.present = 1;
    std::string reply;
    getMagEncodingFormat(reply, status, error, false);
    // Reads and stores alternate, each under its own test, so reply is interpreted only when its
    // exchange succeeded. Any nonzero number selects the first word of the pair, zero or text
    // without digits the second.
    if (error.isClear()) mag.format = std::atol(CutAtBlank(reply).c_str()) != 0 ? "iso" : "jis";
    if (error.isClear()) getMagCoercivity(reply, status, error, false);
    if (error.isClear()) mag.coercivity = std::atol(reply.c_str()) != 0 ? "hico" : "loco";
    // The last exchange receives the caller's closeComm. The networkCheck below covers the case
    // where an earlier failure skipped it.
    if (error.isClear()) getMagHeadPlacement(reply, status, error, closeComm);
    if (error.isClear()) mag.headPlacement = std::atol(reply.c_str()) != 0 ? "front" : "back";
    networkCheck(closeComm);
}

// ---------------------------------------------------------------- cleaning

void T3Prn::GetCleaningParams(CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::GetCleaningParams - closeComm:%d", closeComm);
    error.reset();
    if (!checkOpen(error, __LINE__)) return;
    std::string reply;
    getCleanCount(reply, status, error, false);
    if (error.isClear()) {
        // Stored before the second exchange, because that one reuses reply. The threshold
        // therefore stays updated even if the next read fails.
        mConfig->cleaningInfo.cardPathThreshold = static_cast<int32_t>(std::atol(reply.c_str()));
        getCleanParams(reply, status, error, closeComm);
    }
    if (error.isClear()) parseCleanParams(reply, error);
    networkCheck(closeComm);
}

void T3Prn::parseCleanParams(const std::string& reply, Error& error) {
    DebugTrace("T3Prn::parseCleanParams");
    std::string::size_type first = reply.find(':');
    std::string::size_type second = first == std::string::npos ? first : reply.find(':', first + 1);
    if (second == std::string::npos) {
        SetError(error, __LINE__, status::UnexpectedResponse);
        return;
    }
    std::string::size_type blank = reply.find(' ', first + 1);
    std::string thirdText = reply.substr(first + 1, blank == std::string::npos ? std::string::npos : blank - first - 1);
    mConfig->cleaningInfo.thirdThreshold = static_cast<int32_t>(std::atol(thirdText.c_str()));
    mConfig->cleaningInfo.secondThreshold = static_cast<int32_t>(std::atol(reply.substr(second + 1).c_str()));
}

}  // namespace tyxo
