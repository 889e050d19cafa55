// Trace streams: an output stream whose buffer hands whole lines to a sink. The
// library's sink discards them; the streams exist so that writers need no checks.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace tyxo {

template <typename CharT>
class Windbg_streambuf : public std::basic_streambuf<CharT> {
public:
    using traits_type = typename std::basic_streambuf<CharT>::traits_type;
    using int_type = typename traits_type::int_type;
    static constexpr std::size_t kPutArea = 256;

    Windbg_streambuf() : mSeparator(1, CharT('\n')) { this->setp(mArea, mArea + kPutArea); }
    ~Windbg_streambuf() override { finish(); }

    // What is waiting for its line end.
    const std::basic_string<CharT>& pending() const { return mPending; }

protected:
    // The final flush: everything pending goes to the sink. A derived sink calls it
    // from its own destructor, while its deliver is still its own.
    void finish() {
        collect();
        if (!mPending.empty()) deliver(mPending);
        mPending.clear();
    }

    // The line sink; this library's discards what it receives.
    virtual void deliver(const std::basic_string<CharT>& /*line*/) {}

    int_type overflow(int_type ch) override {
        collect();
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            *this->pptr() = traits_type::to_char_type(ch);
            this->pbump(1);
        }
        return traits_type::not_eof(ch);
    }

    int sync() override {
        const std::size_t before = mPending.size();
        collect();
        if (mPending.find(mSeparator, before >= mSeparator.size() ? before - mSeparator.size() + 1 : 0) ==
            std::basic_string<CharT>::npos) {
            return 0;
        }
        for (std::size_t end; (end = mPending.find(mSeparator)) != std::basic_string<CharT>::npos;) {
            deliver(mPending.substr(0, end + mSeparator.size()));
            mPending.erase(0, end + mSeparator.size());
        }
        return 0;
    }

private:
    void collect() {
        mPending.append(this->pbase(), this->pptr());
        this->setp(mArea, mArea + kPutArea);
    }

    CharT mArea[kPutArea + 1] = {};
    std::basic_string<CharT> mPending;
    std::basic_string<CharT> mSeparator;
};

template <typename CharT>
class Windbg_stream : public std::basic_ostream<CharT> {
public:
    // The buffer is a member, so it is attached once it has been built.
    Windbg_stream() : std::basic_ostream<CharT>(nullptr) { this->rdbuf(&mBuffer); }

private:
    Windbg_streambuf<CharT> mBuffer;
};

// The process-wide trace streams: one 8-bit (the one LogStream echoes to) and two wide.
Windbg_stream<char>& TraceStream();
Windbg_stream<wchar_t>& WideTraceStream();
Windbg_stream<wchar_t>& WideTraceStream2();

}  // namespace tyxo
