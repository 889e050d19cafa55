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

TEST(Windbg_streamTest, TheProcessWideStreamsTakeText) {
    TraceStream() << "trace line\n" << std::flush;
    WideTraceStream() << L"wide\n" << std::flush;
    WideTraceStream2() << L"wide two\n" << std::flush;
    EXPECT_TRUE(TraceStream().good());
    EXPECT_TRUE(TraceStream().rdbuf() != nullptr);
}

}  // namespace
}  // namespace tyxo
