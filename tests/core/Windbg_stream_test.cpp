// The trace stream buffer: whole lines reach the sink, a long text crosses the
// 256-character put area, and the rest goes out when the buffer ends.
#include "core/Windbg_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tyxo {
namespace {

template <typename CharT>
class RecordingBuffer : public Windbg_streambuf<CharT> {
public:
    explicit RecordingBuffer(std::vector<std::basic_string<CharT>>& lines) : mLines(lines) {}
    ~RecordingBuffer() override { this->finish(); }

protected:
    void deliver(const std::basic_string<CharT>& line) override { mLines.push_back(line); }

private:
    std::vector<std::basic_string<CharT>>& mLines;
};

TEST(Windbg_streamTest, AFlushHandsOverEachCompleteLine) {
    std::vector<std::string> lines;
    RecordingBuffer<char> buffer(lines);
    std::ostream out(&buffer);
    out << "Tyx 01/02/24 first\nsecond\nthird without end" << std::flush;
    EXPECT_EQ(lines, (std::vector<std::string>{"Tyx 01/02/24 first\n", "second\n"}));
    EXPECT_EQ(buffer.pending(), "third without end");
    out << std::flush;
    EXPECT_EQ(lines.size(), 2u);
    out << " now\n" << std::flush;
    EXPECT_EQ(lines.back(), "third without end now\n");
}

TEST(Windbg_streamTest, ALongTextCrossesThePutArea) {
    std::vector<std::string> lines;
    RecordingBuffer<char> buffer(lines);
    std::ostream out(&buffer);
    const std::string longLine(700, 'x');
    out << longLine << "\n" << std::flush;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], longLine + "\n");
}

TEST(Windbg_streamTest, TheEndHandsOverWhatIsLeft) {
    std::vector<std::wstring> lines;
    {
        RecordingBuffer<wchar_t> buffer(lines);
        std::wostream out(&buffer);
        out << L"unfinished";
    }
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"unfinished"}));
}

// The library's own sink takes every line and keeps nothing: a stream over it passes text
// through to the sink (each complete line once, the rest at the end) and stays usable.
class CountingBuffer : public Windbg_streambuf<char> {
public:
    ~CountingBuffer() override { finish(); }
    std::vector<std::string> lines;

protected:
    void deliver(const std::string& line) override {
        lines.push_back(line);
        Windbg_streambuf<char>::deliver(line);  // the library's sink: must take it quietly
    }
};

TEST(Windbg_streamTest, TheLibrarysSinkTakesEachLineAndTheStreamStaysUsable) {
    CountingBuffer buffer;
    std::ostream out(&buffer);
    out << "Tyx trace line\n" << 42 << " more\n" << std::flush;
    EXPECT_TRUE(out.good());
    EXPECT_EQ(buffer.lines, (std::vector<std::string>{"Tyx trace line\n", "42 more\n"}));
    EXPECT_TRUE(buffer.pending().empty());
}

TEST(Windbg_streamTest, TheProcessWideStreamsHandOverWholeLines) {
    // The 8-bit stream is the one the log file echoes to; its buffer holds back a text
    // until its line end and then lets it go to the sink.
    auto* buffer = static_cast<Windbg_streambuf<char>*>(TraceStream().rdbuf());
    ASSERT_NE(buffer, nullptr);
    TraceStream() << "\n" << std::flush;  // whatever an earlier writer left goes first
    TraceStream() << "trace line without end" << std::flush;
    EXPECT_EQ(buffer->pending(), "trace line without end");
    TraceStream() << " ended\n" << std::flush;
    EXPECT_TRUE(buffer->pending().empty()) << "the line did not reach the sink";
    EXPECT_TRUE(TraceStream().good());
    for (Windbg_stream<wchar_t>* wide : {&WideTraceStream(), &WideTraceStream2()}) {
        auto* wideBuffer = static_cast<Windbg_streambuf<wchar_t>*>(wide->rdbuf());
        ASSERT_NE(wideBuffer, nullptr);
        *wide << L"\n" << std::flush;
        *wide << L"wide" << std::flush;
        EXPECT_EQ(wideBuffer->pending(), L"wide");
        *wide << L"\n" << std::flush;
        EXPECT_TRUE(wideBuffer->pending().empty());
        EXPECT_TRUE(wide->good());
    }
}

}  // namespace
}  // namespace tyxo
