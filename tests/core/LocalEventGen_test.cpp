// The event writer: what reaches the event log, and that a disabled writer is silent.
#include "core/LocalEventGen.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/support/RecordingEventWriter.h"

namespace tyxo {
namespace {

// Sends events through LocalEventGen and checks what arrives at the writer behind it. Most tests
// put a recording or throwing writer in place of the Windows event log, and one goes on to the
// real log. The writer is set through a static call and so is shared by all generators, while the
// enabled flag belongs to each generator. A replacement must therefore outlive the events sent
// through it and be taken out again afterwards.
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
    // The count of one after this call also shows that the event recorded while disabled was
    // dropped, not kept for later.
    gen.RecordEvent(0, 0xC000FDE9u, "kept", 2);
    EXPECT_EQ(events.events().size(), 1u);
}

TEST(LocalEventGenTest, ANullTextAndAnUnknownSourceStillReachTheWriter) {
    test::RecordingEventWriter events;
    LocalEventGen unknown("");
    // The writer takes its text as a std::string, which must not be built from a null pointer, so
    // null has to become an empty text on the way.
    unknown.RecordEvent(0, 0xC0000000u, nullptr, 2);
    const auto recorded = events.events();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].source, "");
    EXPECT_EQ(recorded[0].text, "");
    EXPECT_EQ(recorded[0].id, 0xC0000000u);
    EXPECT_EQ(recorded[0].type, 2);
}

// A writer that throws stands for an event log that fails: the report goes on.
class ThrowingEventWriter : public EventWriter {
public:
    // Construction installs the writer and destruction removes it, so the scope of the object
    // decides which events it receives.
    ThrowingEventWriter() { LocalEventGen::setWriterForTest(this); }
    ~ThrowingEventWriter() override { LocalEventGen::setWriterForTest(nullptr); }
    void write(const std::string&, uint16_t, uint16_t, uint32_t, const std::string&) override {
        // Counted before the throw, so a test can tell a swallowed exception from a writer that
        // was never called.
        ++calls;
        throw std::runtime_error("event log full");
    }
    int calls = 0;
};

TEST(LocalEventGenTest, AFailingEventLogNeverTroublesTheCaller) {
    {
        // The inner scope matters: at its end the throwing writer is removed, and the calls after
        // it reach the Windows log.
        ThrowingEventWriter failing;
        LocalEventGen gen("Orvane Tyxo3 Series Card Printer");
        EXPECT_NO_THROW(gen.RecordEvent(256, 0xC0000101u, "Open Failed!\nWin32 Error.", 1));
        EXPECT_EQ(failing.calls, 1);
        EXPECT_EQ(gen.isEnabled(), 1) << "a failed write leaves the writer as it was";
    }
    // The Windows event log itself, with an unknown source too; Wine keeps nothing to read back.
    LocalEventGen windowsLog("Orvane Tyxo3 Series Card Printer");
    EXPECT_NO_THROW(windowsLog.RecordEvent(256, 0xC0000101u, "Open Failed!\nWin32 Error.", 1));
    LocalEventGen unknown("");
    EXPECT_NO_THROW(unknown.RecordEvent(0, 0xC0000000u, nullptr, 1));
}

}  // namespace
}  // namespace tyxo
