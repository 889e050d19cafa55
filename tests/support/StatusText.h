// The status codes the tests meet, with their message texts, so that a failing test says
// what it expected in the system's own words: "7008 "Door open."".
#pragma once

#include <cstdint>
#include <string>

namespace tyxo::test {

std::string Says(int32_t code);

}  // namespace tyxo::test
