// Reply blocks from their fields.
#include "tests/support/ReplyBlocks.h"

#include "simulator/engine/BlockWriter.h"

namespace tyxo::test {

using sim::Put16;
using sim::Put32;
using sim::PutText;

// Builds the two reply blocks as fixed-size strings that start as zeros and have each field
// written at a literal offset. Single bytes are stored directly, while wider numbers and padded
// text areas go through the simulator's Put helpers. The offsets must stay in step with the block
// length: the last text of this block starts at 36 and takes 88 bytes, which ends exactly at 124.
std::string BuildStatusBlock(const StatusBlockFields& f) {
    std::string block(124, '\0');
    // Gives 0xA0 to 0xA6, so a parser reading these by mistake gets nonzero values. Bytes 10, 11,
    // 13 and 20 to 23 stay zero.
    for (size_t i = 0; i < 7; ++i) block[i] = static_cast<char>(0xA0 + i);  // bytes nobody reads
    block[7] = static_cast<char>(f.preFeedState);
    block[8] = static_cast<char>(f.atmMode);
    block[9] = static_cast<char>(f.ribbonType);
    block[12] = static_cast<char>(f.alarmNumber);
    block[14] = static_cast<char>(f.sensors[0]);
    block[15] = static_cast<char>(f.sensors[1]);
    Put16(block, 16, f.panelsRemaining);
    Put16(block, 18, f.initialSize);
    Put32(block, 24, f.cardCount);
    Put32(block, 28, f.panelCount);
    PutText(block, 32, 4, f.ribbonOem);
    PutText(block, 36, 88, f.lcdText);
    return block;
}

std::string BuildDeviceInfoBlock(const DeviceInfoBlockFields& f) {
    std::string block(184, '\0');
    for (size_t i = 0; i < 4; ++i) block[i] = static_cast<char>(0xB0 + i);  // bytes nobody reads
    block[4] = static_cast<char>(f.boardMajor);
    block[5] = static_cast<char>(f.boardMinor);
    // Signed values keep their two's complement bits: a bias of -3 is stored as 0xFD, and an xBack
    // of -6 goes out as 0xFFFA.
    block[6] = static_cast<char>(f.monoBias);
    block[7] = static_cast<char>(0xEE);
    Put16(block, 8, static_cast<uint16_t>(f.xFront));
    Put16(block, 10, static_cast<uint16_t>(f.xBack));
    Put16(block, 12, static_cast<uint16_t>(f.yFront));
    Put16(block, 14, static_cast<uint16_t>(f.yBack));
    Put16(block, 16, static_cast<uint16_t>(f.endOfPrintFront));
    Put16(block, 18, f.smartCardOffset);
    Put16(block, 20, f.optionsA);
    Put16(block, 22, f.optionsB);
    Put16(block, 24, f.headResistance);
    block[26] = static_cast<char>(f.coercivity);
    block[27] = static_cast<char>(f.format);
    PutText(block, 28, 4, f.oemCode);
    PutText(block, 32, 24, f.model);
    PutText(block, 56, 16, f.firmware);
    PutText(block, 72, 32, f.vendor);
    PutText(block, 104, 16, f.serialNumber);
    PutText(block, 120, 64, f.headSerial);
    return block;
}

}  // namespace tyxo::test
