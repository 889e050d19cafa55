// Turns one reply into what a faulty or healthy link delivers: a delay, pieces with
// gaps, a connection cut after so many bytes, or nothing at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "simulator/engine/ByteSession.h"
#include "simulator/engine/SimulatedPrinter.h"

namespace tyxo::sim {

class ReplyShaper {
public:
    // sentSoFar counts the bytes already sent on this connection; it is advanced.
    static std::vector<SessionOutput> shape(const std::string& reply, const Faults& faults, int64_t& sentSoFar);
};

}  // namespace tyxo::sim
