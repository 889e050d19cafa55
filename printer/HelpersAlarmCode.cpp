// The printer's present alarm code, read with a fresh status query.
#include "printer/Helpers.h"

#include <string>

#include "core/DebugTrace.h"
#include "core/Error.h"
#include "core/StatusCodes.h"
#include "printer/T3Prn.h"

namespace tyxo {

int16_t Helpers::GetAlarmCode(Error& error, bool closeComm) {
    DebugTrace("Helpers::GetAlarmCode - closeComm:%d", closeComm ? 1 : 0);
    if (mPrinter == nullptr) {
        // No printer model yet: the same answer as a printer that is not open.
        error.set("", 0, "Helpers", status::DeviceNotOpen, Fatal, nullptr);
        return static_cast<int16_t>(mStatus.alarmCode);
    }
    std::string statusWord;
    mPrinter->GetDeviceStatus(statusWord, mStatus, error, closeComm);
    return static_cast<int16_t>(mStatus.alarmCode);
}

}  // namespace tyxo
