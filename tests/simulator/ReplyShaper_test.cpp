// How the simulator's faults shape one reply on the wire.
#include "simulator/engine/ReplyShaper.h"

#include <gtest/gtest.h>

namespace tyxo::sim {
namespace {

// Runs the ten-byte reply "abcdefghij" through ReplyShaper::shape under one set of faults per case
// and compares the resulting outputs. The lists of pieces and delays run in parallel, one entry
// per output, and a close may come on the last output alone. The sent counter goes in with the
// bytes of earlier replies and comes back raised by what this reply sent, which is how a drop
// limit can span several replies.
struct ShapeCase {
    const char* name;
    Faults faults;
    int64_t sentBefore;
    std::vector<std::string> pieces;
    std::vector<uint32_t> delays;
    bool closes;
};

// The delay applies to the first piece and the gap to those after it: {3, 4} with 5 and 40 gives
// waits of 5, 40, 40.
Faults Split(std::vector<uint32_t> sizes, uint32_t delay, uint32_t gap) {
    Faults f;
    f.splitSizes = std::move(sizes);
    f.replyDelayMs = delay;
    f.splitGapMs = gap;
    return f;
}

Faults DropAfter(int64_t bytes) {
    Faults f;
    f.dropAfterSentBytes = bytes;
    return f;
}

Faults Silent() {
    Faults f;
    f.noAnswer = true;
    return f;
}

class ReplyShaperTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ReplyShaperTest, ShapesTheReply) {
    const ShapeCase& c = GetParam();
    int64_t sent = c.sentBefore;
    const std::vector<SessionOutput> outputs = ReplyShaper::shape("abcdefghij", c.faults, sent);
    // Stops on a wrong count, because the loop below indexes pieces and delays by output.
    ASSERT_EQ(outputs.size(), c.pieces.size());
    size_t total = 0;
    for (size_t i = 0; i < outputs.size(); ++i) {
        EXPECT_EQ(outputs[i].bytes, c.pieces[i]) << "piece " << i;
        EXPECT_EQ(outputs[i].delayMs, c.delays[i]) << "piece " << i;
        EXPECT_EQ(outputs[i].close, c.closes && i + 1 == outputs.size()) << "piece " << i;
        total += outputs[i].bytes.size();
    }
    EXPECT_EQ(sent, c.sentBefore + static_cast<int64_t>(total));
}

// With a limit of 12 and 8 bytes already sent, 4 are left, hence "abcd" and a close. A limit of 10
// is reached exactly at the reply's end and closes too; 20 is not reached.
INSTANTIATE_TEST_SUITE_P(
    Faults, ReplyShaperTest,
    ::testing::Values(
        ShapeCase{"Healthy", Faults{}, 0, {"abcdefghij"}, {0}, false},
        ShapeCase{"Delayed", Split({}, 250, 0), 0, {"abcdefghij"}, {250}, false},
        ShapeCase{"SplitWithRestLast", Split({3, 4}, 5, 40), 0, {"abc", "defg", "hij"}, {5, 40, 40}, false},
        ShapeCase{"SplitLargerThanReply", Split({4, 100}, 0, 30), 0, {"abcd", "efghij"}, {0, 30}, false},
        ShapeCase{"DroppedInsideReply", DropAfter(5), 0, {"abcde"}, {0}, true},
        ShapeCase{"DropCountsEarlierReplies", DropAfter(12), 8, {"abcd"}, {0}, true},
        ShapeCase{"DropAtReplyEnd", DropAfter(10), 0, {"abcdefghij"}, {0}, true},
        ShapeCase{"DropAfterEarlierReplies", DropAfter(20), 0, {"abcdefghij"}, {0}, false},
        ShapeCase{"NoAnswer", Silent(), 0, {}, {}, false}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tyxo::sim
