// The printer's side of the command protocol on one connection: cuts the host's bytes
// into frames (ESC, command, optional parameter, CR; or a raw frame with binary data),
// logs each, and answers only the status query, with the reply of the commands before it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "simulator/engine/ByteSession.h"
#include "simulator/engine/SimulatedPrinter.h"

namespace tyxo::sim {

class ProtocolSession : public ByteSession {
public:
    ProtocolSession(SimulatedPrinter& printer, uint32_t connection);
    std::vector<SessionOutput> feed(const char* bytes, size_t count) override;
    bool takesInput() const override;
    size_t awaitedBytes() const override;

    // Longest text frame; a longer one is malformed.
    static constexpr size_t kMaxTextFrame = 4096;
    // Longest raw frame (firmware image, panel data).
    static constexpr size_t kMaxRawFrame = 64u * 1024u * 1024u;
    // Bytes of a malformed frame kept in the log.
    static constexpr size_t kMaxLoggedMalformed = 256;

private:
    void completeText(const Faults& faults, std::vector<SessionOutput>& outputs);
    void completeRaw(const Faults& faults, std::vector<SessionOutput>& outputs);
    // For a raw frame that ends at the status query: when the bytes from scannedUpTo on
    // complete a CR and the query before the frame's full length, completes the frame
    // there, answers the query and leaves in mBuffer the bytes that followed the query.
    bool endsBeforeStatusQuery(size_t scannedUpTo, const Faults& faults, std::vector<SessionOutput>& outputs);
    void malformed(std::string bytes);
    void flushJunk();
    void setPending(const CannedReply& reply);
    void answer(const Faults& faults, std::vector<SessionOutput>& outputs);

    SimulatedPrinter& mPrinter;
    const uint32_t mConnection;
    bool mInFrame = false;
    std::string mBuffer;  // frame bytes after ESC
    std::string mJunk;    // bytes outside any frame
    std::vector<RawFrameRule> mRules;
    int mRawRule = -1;
    int64_t mRawLength = 0;
    CannedReply mPending = CannedReply::ack();
    bool mHasPending = false;
    int64_t mSent = 0;
    int64_t mReceived = 0;
    bool mDropped = false;
};

}  // namespace tyxo::sim
