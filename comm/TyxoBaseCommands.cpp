// The command wrappers of TyxoBase, one per line of the command list: each hands its
// command text and parameter to one exchange, framed ESC ... CR.
#include "comm/TyxoBase.h"

#include "comm/TyxoCommands.h"
#include "core/DebugTrace.h"

#include <string>
#include <string_view>

namespace tyxo {

namespace {

// Generates the bodies of TyxoBase's wrappers by expanding the command list with one macro per
// form. Each body traces closeAfter and calls Exchange, which resets the error and hands prefix,
// command, parameter and suffix to sendCmdAndReadBuffer. The forms differ only in where command
// and parameter come from and in whether the reply reaches the caller or a local string. The
// wrappers return nothing, so the outcome travels in status and error.
const std::string kPrefix("\x1b");
const std::string kSuffix("\r");

// The view lets list literals and caller-supplied strings share one path; it is copied for the
// call, so the text need only live until Exchange returns.
void Exchange(TyxoBase& base, std::string_view command, const std::string& parameter, std::string& reply,
              CommandStatus& status, Error& error, bool closeAfter) {
    // A caller may reuse one Error for several commands; without the reset an earlier failure
    // could be taken for this one's.
    error.reset();
    // sendHttpRequest passes true for the last two flags and empty framing; a printer command
    // passes false for both.
    base.sendCmdAndReadBuffer(kPrefix, std::string(command), parameter, kSuffix, reply, status, error, closeAfter, false,
                              false);
}

}  // namespace

// #op puts the wrapper's name into the trace: Q(getVendor, "+OEMNAM") traces "TyxoBase::getVendor"
// and sends "+OEMNAM" with an empty parameter.
#define TYXO_DEFINE_Q(op, command)                                                                   \
    void TyxoBase::op(std::string& reply, CommandStatus& status, Error& error, bool closeAfter) {   \
        DebugTrace("TyxoBase::" #op " - closeAfter:%d", closeAfter);                                 \
        Exchange(*this, command, std::string(), reply, status, error, closeAfter);                   \
    }
// The literal becomes a temporary string that lives until Exchange returns. getMagEncoderPresence
// and getMagEncodingFormat both send "!V" and differ only in "20" and "22".
#define TYXO_DEFINE_QF(op, command, argument)                                                        \
    void TyxoBase::op(std::string& reply, CommandStatus& status, Error& error, bool closeAfter) {   \
        DebugTrace("TyxoBase::" #op " - closeAfter:%d", closeAfter);                                 \
        Exchange(*this, command, argument, reply, status, error, closeAfter);                        \
    }
#define TYXO_DEFINE_QA(op, command)                                                                  \
    void TyxoBase::op(const std::string& argument, std::string& reply, CommandStatus& status,       \
                      Error& error, bool closeAfter) {                                              \
        DebugTrace("TyxoBase::" #op " - closeAfter:%d", closeAfter);                                 \
        Exchange(*this, command, argument, reply, status, error, closeAfter);                        \
    }
// Exchange needs somewhere to put a reply; this one ends with the call.
#define TYXO_DEFINE_S(op, command)                                                                   \
    void TyxoBase::op(const std::string& value, CommandStatus& status, Error& error, bool closeAfter) { \
        DebugTrace("TyxoBase::" #op " - closeAfter:%d", closeAfter);                                 \
        std::string dropped;                                                                         \
        Exchange(*this, command, value, dropped, status, error, closeAfter);                         \
    }
#define TYXO_DEFINE_A(op, command)                                                                   \
    void TyxoBase::op(CommandStatus& status, Error& error, bool closeAfter) {                       \
        DebugTrace("TyxoBase::" #op " - closeAfter:%d", closeAfter);                                 \
        std::string dropped;                                                                         \
        Exchange(*this, command, std::string(), dropped, status, error, closeAfter);                 \
    }
// Here command is the function's own parameter, not a macro argument. The trace does not show its
// text.
#define TYXO_DEFINE_CQ(op)                                                                           \
    void TyxoBase::op(const std::string& command, std::string& reply, CommandStatus& status,        \
                      Error& error, bool closeAfter) {                                              \
        DebugTrace("TyxoBase::" #op " - closeAfter:%d", closeAfter);                                 \
        Exchange(*this, command, std::string(), reply, status, error, closeAfter);                   \
    }
#define TYXO_DEFINE_CS(op)                                                                           \
    void TyxoBase::op(const std::string& command, const std::string& value, CommandStatus& status,  \
                      Error& error, bool closeAfter) {                                              \
        DebugTrace("TyxoBase::" #op " - closeAfter:%d", closeAfter);                                 \
        std::string dropped;                                                                         \
        Exchange(*this, command, value, dropped, status, error, closeAfter);                         \
    }
#define TYXO_DEFINE_CA(op)                                                                           \
    void TyxoBase::op(const std::string& command, CommandStatus& status, Error& error, bool closeAfter) { \
        DebugTrace("TyxoBase::" #op " - closeAfter:%d", closeAfter);                                 \
        std::string dropped;                                                                         \
        Exchange(*this, command, std::string(), dropped, status, error, closeAfter);                 \
    }

// The order must match the list's parameters. Q and S take the same two arguments, so the
// preprocessor would accept a swap, and only the mismatch with the class declarations would stop
// the build.
TYXO_COMMAND_LIST(TYXO_DEFINE_Q, TYXO_DEFINE_QF, TYXO_DEFINE_QA, TYXO_DEFINE_S, TYXO_DEFINE_A,
                  TYXO_DEFINE_CQ, TYXO_DEFINE_CS, TYXO_DEFINE_CA)

}  // namespace tyxo
