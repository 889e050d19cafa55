// The result record of one printer command: five 32-bit words that every exchange
// clears and fills; the alarm bridge and the status parser write alarmCode later.
#pragma once

#include <cstdint>

namespace tyxo {

struct CommandStatus {
    uint32_t replyLength = 0;
    uint32_t errorCode = 0;
    uint32_t alarmCode = 0;
    uint32_t reserved1 = 0;  // always 0
    uint32_t reserved2 = 0;  // always 0
};

static_assert(sizeof(CommandStatus) == 20, "CommandStatus is five 32-bit words");

}  // namespace tyxo
