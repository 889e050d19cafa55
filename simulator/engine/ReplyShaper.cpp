// Reply shaping by the faults of a channel.
#include "simulator/engine/ReplyShaper.h"

#include <algorithm>

namespace tyxo::sim {

std::vector<SessionOutput> ReplyShaper::shape(const std::string& reply, const Faults& faults, int64_t& sentSoFar) {
    std::vector<SessionOutput> outputs;
    if (faults.noAnswer || reply.empty()) return outputs;
    std::string bytes = reply;
    bool cut = false;
    if (faults.dropAfterSentBytes >= 0) {
        const int64_t allowed = std::max<int64_t>(0, faults.dropAfterSentBytes - sentSoFar);
        // Reaching the limit exactly also cuts: with a limit of 10 and 8 bytes already sent, a
        // 2-byte reply goes out whole and the link then closes.
        if (static_cast<int64_t>(bytes.size()) >= allowed) {
            bytes.resize(static_cast<size_t>(allowed));
            cut = true;
        }
    }
    sentSoFar += static_cast<int64_t>(bytes.size());
    size_t offset = 0;
    // Sizes 3 and 4 turn a 10-byte reply into pieces of 3, 4 and 3; the first waits replyDelayMs,
    // the others splitGapMs.
    for (uint32_t size : faults.splitSizes) {
        if (offset >= bytes.size()) break;
        const size_t take = std::min<size_t>(size, bytes.size() - offset);
        if (take == 0) continue;
        outputs.push_back({outputs.empty() ? faults.replyDelayMs : faults.splitGapMs, bytes.substr(offset, take)});
        offset += take;
    }
    // When the limit leaves no bytes, an empty piece is still made to carry the close.
    if (offset < bytes.size() || outputs.empty()) {
        outputs.push_back({outputs.empty() ? faults.replyDelayMs : faults.splitGapMs, bytes.substr(offset)});
    }
    if (cut) outputs.back().close = true;
    return outputs;
}

}  // namespace tyxo::sim
