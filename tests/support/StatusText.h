// The status codes the tests meet, with their message texts, so that a failing test says
// what it expected in the system's own words: "7008 "Door open."".
#pragma once

#include <cstdint>
#include <string>

#include "core/Error.h"

namespace tyxo::test {

std::string Says(int32_t code);

// The description of the calling thread's error information without the message table's
// line end; "<no error information>" where the last failing call left none.
std::string ErrorInfoText();

// Expects error to carry code; a failure names both codes with their texts.
void ExpectCode(const Error& error, int32_t code);

}  // namespace tyxo::test
