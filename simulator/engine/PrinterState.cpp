// The simulated printer's replies made from its state.
#include "simulator/engine/PrinterState.h"

#include "simulator/engine/BlockWriter.h"
#include "simulator/engine/SimulatedPrinter.h"

#include <cstdlib>

namespace tyxo::sim {

namespace {

std::string Number(long value) { return std::to_string(value); }

// A kept number: "word" answers it, "word value" sets it.
template <typename T>
bool Kept(const std::string& parameter, T& field, CannedReply& reply) {
    // A bool field reads back as 1 or 0, since it passes through long.
    if (parameter.empty()) {
        reply = CannedReply::data(Number(static_cast<long>(field)));
    } else {
        // Text that is no number counts as 0, because atol returns 0 for it. A bool field takes
        // any nonzero value as true, so "&C 5" is later read back as "1".
        field = static_cast<T>(std::atol(parameter.c_str()));
        reply = CannedReply::ack();
    }
    return true;
}

}  // namespace

std::string PrinterState::statusBlock() const {
    // Filled with zeros first, so each byte that no line below sets goes out as zero.
    std::string block(124, '\0');
    block[7] = static_cast<char>(preFeed);
    block[8] = static_cast<char>(atmMode);
    block[9] = static_cast<char>(ribbonType);
    // The same field gives the last word of "?STAT", so both answers report one error number.
    block[12] = static_cast<char>(errorNumber);
    block[14] = static_cast<char>(sensorBytes[0]);
    block[15] = static_cast<char>(sensorBytes[1]);
    Put16(block, 16, ribbonPanelsRemaining);
    Put16(block, 18, ribbonInitialSize);
    Put32(block, 24, cardCount);
    Put32(block, 28, panelCount);
    PutText(block, 32, 4, ribbonOem);
    // 87 bytes from offset 36 end at offset 122, which leaves the last byte of the block at zero.
    PutText(block, 36, 87, lcdText);
    return block;
}

std::string PrinterState::deviceInfoBlock() const {
    std::string block(184, '\0');
    block[4] = static_cast<char>(boardMajor);
    block[5] = static_cast<char>(boardMinor);
    block[6] = static_cast<char>(monoBias);
    // The cast keeps the bits of a negative offset: -5 is handed on as 65531.
    Put16(block, 8, static_cast<uint16_t>(xOffsetFront));
    Put16(block, 10, static_cast<uint16_t>(xOffsetBack));
    Put16(block, 12, static_cast<uint16_t>(yOffsetFront));
    Put16(block, 14, static_cast<uint16_t>(yOffsetBack));
    Put16(block, 16, static_cast<uint16_t>(endOfPrintFront));
    Put16(block, 18, smartCardOffset);
    // Two options share this word: 1 for the magnetic encoder alone, 9 with the contact encoder as
    // well. The contactless encoder has its bit in the next word.
    Put16(block, 20, static_cast<uint16_t>((magEncoder ? 0x0001 : 0) | (contactEncoder ? 0x0008 : 0)));
    Put16(block, 22, static_cast<uint16_t>(contactlessEncoder ? 0x0002 : 0));
    Put16(block, 24, headResistance);
    block[26] = static_cast<char>(magHighCoercivity ? 1 : 0);
    block[27] = static_cast<char>(magIso ? 1 : 0);
    // From here the text fields follow each other without a gap, 28 + 4 = 32, 32 + 24 = 56 and so
    // on, and the last one, 120 + 64, ends exactly at 184. A changed width moves every field after
    // it.
    PutText(block, 28, 4, oemCode);
    PutText(block, 32, 24, model);
    PutText(block, 56, 16, firmware);
    PutText(block, 72, 32, vendor);
    PutText(block, 104, 16, serialNumber);
    PutText(block, 120, 64, headSerial);
    return block;
}

// Takes no lock itself; SimulatedPrinter calls it with its own lock held, because setting commands
// change the fields here. Tests on text need the whole command to match, tests on word accept any
// parameter.
bool PrinterState::answer(const std::string& text, CannedReply& reply) {
    const size_t blank = text.find(' ');
    const std::string word = blank == std::string::npos ? text : text.substr(0, blank);
    // A command that ends in a blank gets an empty parameter, so it reads a setting just as the
    // bare word does.
    const std::string parameter = blank == std::string::npos ? std::string() : text.substr(blank + 1);

    // Identity and condition.
    if (text == "V") return reply = CannedReply::data(model + " V" + firmware), true;
    if (text == "%SERIE") return reply = CannedReply::data(serialNumber), true;
    // A raw reply is sent as it stands, so the closing ACK is added here.
    if (text == "?XS") return reply = CannedReply::raw(statusBlock() + kAck), true;
    if (text == "?DI") return reply = CannedReply::raw(deviceInfoBlock() + kAck), true;
    if (text == "?STAT") {
        // With the door open and the ribbon out this gives "1 0 2 0 0".
        return reply = CannedReply::data(Number(doorOpen) + " " + Number(feederDoorOpen) + " " +
                                         Number(ribbonCondition) + " " + Number(outOfCards) + " " +
                                         Number(errorNumber)),
               true;
    }
    if (text == "VK 115") return reply = CannedReply::data("115 " + sensorBits), true;
    if (text == "!L") return reply = CannedReply::data(sensorValues), true;
    if (text == "!CC") return reply = CannedReply::data(Number(static_cast<long>(cardCount))), true;

    // Options and encoders.
    if (text == "!V 20") return reply = CannedReply::data(magEncoder ? "1" : "0"), true;
    // Other "!V" numbers are not matched and fall through to the "!V" row of the built-in table.
    if (text == "!V 22") return reply = CannedReply::data(magIso ? "1" : "0"), true;
    if (text == "!V 23") return reply = CannedReply::data(magHeadFront ? "1" : "0"), true;
    if (word == "&C") return Kept(parameter, magHighCoercivity, reply);
    if (word == "+OPTION") {
        if (parameter.empty())
            return reply = CannedReply::data(Number((contactEncoder ? 8 : 0) | (contactlessEncoder ? 32 : 0))), true;
        // Both encoders are set from one number: 40 is 8 + 32 and turns both on, 8 turns the
        // contactless one off. Other bits are ignored.
        const long options = std::atol(parameter.c_str());
        contactEncoder = (options & 8) != 0;
        contactlessEncoder = (options & 32) != 0;
        return reply = CannedReply::ack(), true;
    }
    if (text == "SCTEST 7") return reply = CannedReply::data(smartCardSensorBlocked ? "0" : "1"), true;

    // Kept settings.
    if (word == "+O") return Kept(parameter, xOffsetFront, reply);
    if (word == "+OB") return Kept(parameter, xOffsetBack, reply);
    if (word == "+OY") return Kept(parameter, yOffsetFront, reply);
    if (word == "+OYB") return Kept(parameter, yOffsetBack, reply);
    if (word == "+EC") return Kept(parameter, endOfPrintFront, reply);
    if (word == "+ECB") return Kept(parameter, endOfPrintBack, reply);
    if (word == "+MONO") return Kept(parameter, monoBias, reply);
    if (word == "!R") return Kept(parameter, headResistance, reply);
    if (word == "+OS") return Kept(parameter, smartCardOffset, reply);
    if (word == "+PRF") return Kept(parameter, preFeed, reply);
    if (word == "ATM") return Kept(parameter, atmMode, reply);
    if (word == "+SPDMOD") return Kept(parameter, printOptimizationMode, reply);
    if (word == "CLNCARD") return Kept(parameter, cleanCount, reply);
    if (text == "+CLCD") return reply = CannedReply::data(Number(lcdContrast)), true;
    if (text == "+BLCD") return reply = CannedReply::data(Number(lcdBrightness)), true;
    if (text == "%CLN")
        return reply = CannedReply::data("A:" + Number(cleanThird) + " B:" + Number(cleanSecond)), true;

    // The operator panel shows "+DISP mode 1 length text" until "DMSG".
    if (word == "+DISP") {
        size_t at = 0;
        // Each round moves just past the next blank. In "0 1 5 HELLO" the position goes 2, 4, 6,
        // and the text starts at 6.
        for (int field = 0; field < 3 && at != std::string::npos; ++field) {
            at = parameter.find(' ', at);
            if (at != std::string::npos) ++at;
        }
        // The length field is not checked, and blanks inside the text are kept. With fewer than
        // three blanks the panel text becomes empty.
        lcdText = at == std::string::npos ? std::string() : parameter.substr(at);
        return reply = CannedReply::ack(), true;
    }
    if (text == "DMSG") return lcdText.clear(), reply = CannedReply::ack(), true;
    // The reply is untouched here, and the caller goes on to its other sources.
    return false;
}

}  // namespace tyxo::sim
