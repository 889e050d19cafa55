// The result of one printer command as its callers see it; every exchange clears it first.
#pragma once

#include <cstdint>

namespace tyxo {

struct CommandStatus {
    uint32_t replyLength = 0;  // reply data bytes handed back, without the ACK; 0 after a NAK
    uint32_t errorCode = 0;    // the mapped status code of a NAK reply
    uint32_t alarmCode = 0;    // written later by the alarm bridge and the status parser
    uint32_t reserved1 = 0;
    uint32_t reserved2 = 0;

    void clear() { *this = CommandStatus{}; }
};
static_assert(sizeof(CommandStatus) == 20, "CommandStatus is five 32-bit words");

}  // namespace tyxo
