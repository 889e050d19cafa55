// Status codes and their texts for test messages.
#include "tests/support/StatusText.h"

#include <gtest/gtest.h>

namespace tyxo::test {

std::string Says(int32_t code) {
    struct Text {
        int32_t code;
        const char* text;
    };
    static const Text kTexts[] = {
        {0, "No error."},
        {3003, "Invalid VRX command."},
        {3005, "Invalid VRX parameter (1)."},
        {3008, "Command processing error."},
        {3012, "Data less than specified in header."},
        {3020, "Memory-pool allocation error."},
        {4001, "Out of cards."},
        {4014, "Card not detected."},
        {5001, "Out of ribbon."},
        {5002, "Invalid ribbon."},
        {5004, "Ribbon motion error."},
        {7005, "Printhead temperature too high."},
        {7008, "Door open."},
        {7025, "Print path card jam."},
        {7026, "Flipper card jam."},
        {7028, "Feeder door open."},
        {7039, "Print exit blocked, remove card."},
        {9001, "Read error."},
        {9002, "Write verification error."},
        {9105, "No magnetic data read."},
        {65001, "Device not open."},
        {65002, "Device already open."},
        {65003, "Device not available."},
        {65004, "Device not responding."},
        {65007, "Insufficient data received from device."},
        {65008, "Invalid argument."},
        {65017, "Unable to obtain exclusive access to device."},
        {65019, "Invalid device for requested operation."},
        {65027, "Error writing data."},
        {65028, "Unexpected command response."},
        {65535, "Unexpected error."},
    };
    for (const Text& t : kTexts)
        if (t.code == code) return std::to_string(code) + " \"" + t.text + "\"";
    return std::to_string(code);
}

void ExpectCode(const Error& error, int32_t code) {
    EXPECT_EQ(error.getId(), code) << "expected " << Says(code) << ", got " << Says(error.getId());
}

}  // namespace tyxo::test
