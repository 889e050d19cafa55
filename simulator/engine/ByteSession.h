// A transport-neutral conversation of the simulator: bytes the host wrote go in, what the
// printer sends back comes out as timed pieces that a transport (socket, pipe) carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tyxo::sim {

struct SessionOutput {
    uint32_t delayMs = 0;  // pause before these bytes
    std::string bytes;
    bool close = false;  // end the connection after the bytes
    bool reset = false;  // end it abruptly (a reset) rather than with an orderly close
};

class ByteSession {
public:
    virtual ~ByteSession() = default;
    // Takes the bytes the host wrote and returns what goes back, in order. Never throws
    // for any input.
    virtual std::vector<SessionOutput> feed(const char* bytes, size_t count) = 0;
    // False while the printer takes no bytes off the link (a stalled printer).
    virtual bool takesInput() const = 0;
    // Bytes still to come of a frame whose length is known (a panel); 0 when none.
    virtual size_t awaitedBytes() const { return 0; }
};

}  // namespace tyxo::sim
