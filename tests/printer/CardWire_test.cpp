// What one card of each ribbon puts on the wire: the simulated printer's frame log (every
// command and status query, panels by their header) and a digest of the ink that reached
// each side, compared with a recording kept in tests/printer/fixtures/card-wire.txt. A
// change to the transports or the job engine that moves, drops or reorders a byte shows here.
// Set TYXO_RECORD_CARD_WIRE to a file name to write a new recording there instead.
// ctest: RESOURCE_LOCK datafolder
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestConfig.h"
#include "core/PanelFormat.h"
#include "tests/support/DataFolder.h"
#include "tests/support/JobRig.h"

namespace tyxo {
namespace {

using test::CardSpec;
using test::JobRig;

const std::string kFixture = std::string(TYXO_TEST_SOURCE_DIR) + "\\tests\\printer\\fixtures\\card-wire.txt";

// One dual-sided card per ribbon, with the panels the ribbon prints.
struct WireCase {
    const char* ribbon;
    const char* panels;
};
const WireCase kCases[] = {
    {"YMCKO", "F:YMCKO B:YMCKO"}, {"YMCKOK", "F:YMCO B:K"}, {"HALF", "F:YMCKO B:YMCKO"},
    {"MONO", "F:K B:K"},          {"KRO", "F:KO B:KO"},     {"KDO", "F:KO B:KO"},
};

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 1469598103934665603ull;
    for (uint8_t b : bytes) {
        hash ^= b;
        hash *= 1099511628211ull;
    }
    return hash;
}

char KindLetter(sim::Frame::Kind kind) {
    switch (kind) {
        case sim::Frame::Kind::Command: return 'C';
        case sim::Frame::Kind::StatusQuery: return 'Q';
        case sim::Frame::Kind::Raw: return 'R';
        case sim::Frame::Kind::Malformed: return 'M';
    }
    return '?';
}

// Panel bytes that differ from byte to byte and from panel to panel, so that a moved or
// lost piece changes the printed side.
JobVariables PatternedCard(const WireCase& c) {
    CardSpec layout;
    layout.ribbon = c.ribbon;
    layout.panels = c.panels;
    layout.dualSided = true;
    layout.monoStart = 100;
    layout.monoEnd = 900;
    JobVariables job = test::MakeCard(layout);
    uint32_t seed = 7;
    for (int side = 0; side < 2; ++side) {
        for (PanelKind kind : {YellowKind, MagentaKind, CyanKind, BlackKind, OverlayKind}) {
            JobImageDataStruct& panel = job.Panel(side, kind);
            for (size_t i = 0; i < panel.data.size(); ++i) {
                seed = seed * 1103515245u + 12345u;
                panel.data[i] = static_cast<uint8_t>(seed >> 24);
            }
        }
    }
    return job;
}

class CardWireTest : public test::DataFolderTest {
protected:
    void SetUp() override {
        test::DataFolderTest::SetUp();
        std::string error;
        ASSERT_TRUE(rig.start(&error)) << error;
        ASSERT_TRUE(rig.open(&error)) << error;
        rig.cards().setKeptPictures(1);
        rig.cards().setCardTimeMs(0);
    }
    void TearDown() override {
        rig.close();
        test::DataFolderTest::TearDown();
    }

    // The recording of one card: its ribbon line, every frame, and the digest of each side.
    std::string record(const WireCase& c) {
        rig.printer().clearLog();
        const int32_t id = rig.submit(PatternedCard(c));
        const JobStatusInfo final = rig.waitForFinal(id);
        std::ostringstream out;
        out << "ribbon " << c.ribbon << " " << c.panels << " ends " << final.printingStatus << " "
            << final.errorCode << "\n";
        for (const sim::Frame& frame : rig.printer().frames()) {
            out << KindLetter(frame.kind) << " " << frame.text << "\n";
        }
        const auto cards = rig.cards().ejectedCards();
        if (!cards.empty()) {
            char digest[80];
            std::snprintf(digest, sizeof digest, "front %016llx back %016llx\n",
                          static_cast<unsigned long long>(Fnv1a(cards.back().front)),
                          static_cast<unsigned long long>(Fnv1a(cards.back().back)));
            out << digest;
        }
        return out.str();
    }

    JobRig rig;
};

std::string ReadFixture() {
    std::ifstream in(kFixture, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Splits the recording at its ribbon lines.
std::vector<std::string> Sections(const std::string& text) {
    std::vector<std::string> sections;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("ribbon ", 0) == 0 || sections.empty()) sections.emplace_back();
        sections.back() += line + "\n";
    }
    return sections;
}

TEST_F(CardWireTest, EachRibbonsCardPutsTheRecordedBytesOnTheWire) {
    std::string recording;
    for (const WireCase& c : kCases) recording += record(c);

    if (const char* target = std::getenv("TYXO_RECORD_CARD_WIRE")) {
        std::ofstream(target, std::ios::binary) << recording;
        GTEST_SKIP() << "recorded into " << target;
    }
    const std::vector<std::string> expected = Sections(ReadFixture());
    const std::vector<std::string> actual = Sections(recording);
    ASSERT_EQ(expected.size(), std::size(kCases)) << "the recording " << kFixture << " holds one card per ribbon";
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(kCases[i].ribbon);
        EXPECT_EQ(actual[i], expected[i]);
    }
}

}  // namespace
}  // namespace tyxo
