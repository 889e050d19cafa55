// The alarm bridge: a recoverable printer condition becomes the method's alarm code,
// every other error goes on to the method's error reporting.
#include "printer/Helpers.h"

#include "core/DebugTrace.h"
#include "core/Error.h"
#include "core/ErrorReporting.h"

namespace tyxo {

void Helpers::CheckForError(Error& error, CommandStatus& status) {
    DebugTrace("Helpers::CheckForError - id:%d", error.getId());
    if (error.getId() == 0) return;
    if (!isRecoverableAlarm(error)) throw Error(error);
    status.alarmCode = static_cast<uint32_t>(error.getId());
    error.reset();
}

void Helpers::GetMessageString(const char* eventSourceName, const GUID* classId, int32_t code, std::wstring& text) {
    DebugTrace("Helpers::GetMessageString - source:%s, code:%d", eventSourceName ? eventSourceName : "", code);
    // No reporter is built for the lookup: a reporter going away empties the process's
    // device name, which an open Job's reports still need.
    (void)classId;
    text = ErrorReporting::getErrorMessageString(code);
}

}  // namespace tyxo
