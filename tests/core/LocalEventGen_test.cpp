// The event writer: what reaches the event log, and that a disabled writer is silent.
#include "core/LocalEventGen.h"

#include <gtest/gtest.h>

#include "tests/support/RecordingEventWriter.h"

namespace tyxo {
namespace {

TEST(LocalEventGenTest, WritesOneEventWithTheGivenFields) {
    test::RecordingEventWriter events;
    LocalEventGen gen("Orvane Tyxo3 Series Card Printer");
    EXPECT_EQ(gen.isEnabled(), 1);
    gen.RecordEvent(256, 0xC0000101u, "Open Failed!\nWin32 Error.", 1);
    const auto recorded = events.events();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].source, "Orvane Tyxo3 Series Card Printer");
    EXPECT_EQ(recorded[0].category, 256);
    EXPECT_EQ(recorded[0].id, 0xC0000101u);
    EXPECT_EQ(recorded[0].type, 1);
    EXPECT_EQ(recorded[0].text, "Open Failed!\nWin32 Error.");
}

TEST(LocalEventGenTest, ADisabledWriterWritesNothing) {
    test::RecordingEventWriter events;
    LocalEventGen gen("Orvane Tyxo3 Series Card Printer");
    gen.setEnabled(0);
    gen.RecordEvent(0, 0xC000FDE9u, "lost", 2);
    EXPECT_TRUE(events.events().empty());
    gen.setEnabled(1);
    gen.RecordEvent(0, 0xC000FDE9u, "kept", 2);
    EXPECT_EQ(events.events().size(), 1u);
}

TEST(LocalEventGenTest, TheWindowsEventLogTakesTheEventWithoutTroublingTheCaller) {
    // Wine accepts the event and keeps nothing to read back; an unknown source must
    // not fail the caller either.
    LocalEventGen gen("Orvane Tyxo3 Series Card Printer");
    gen.RecordEvent(256, 0xC0000101u, "Open Failed!\nWin32 Error.", 1);
    LocalEventGen unknown("");
    unknown.RecordEvent(0, 0xC0000000u, nullptr, 1);
    SUCCEED();
}

}  // namespace
}  // namespace tyxo
