// The process-wide trace streams, built on first use.
#include "core/Windbg_stream.h"

namespace tyxo {

Windbg_stream<char>& TraceStream() {
    static Windbg_stream<char> stream;
    return stream;
}

Windbg_stream<wchar_t>& WideTraceStream() {
    static Windbg_stream<wchar_t> stream;
    return stream;
}

Windbg_stream<wchar_t>& WideTraceStream2() {
    static Windbg_stream<wchar_t> stream;
    return stream;
}

}  // namespace tyxo
