// Helpers: construction and the alarm-bridge pieces the printer model needs at open.
#include "printer/Helpers.h"

#include <algorithm>

#include "core/DebugTrace.h"
#include "core/Error.h"

namespace tyxo {

Helpers::Helpers()
    : mConfigVars(nullptr),
      mJobVars(nullptr),
      mRaster(nullptr),
      mPrinter(nullptr),
      mUsbPrinter(nullptr),
      mUSBStream(nullptr),
      mEthernetStream(nullptr),
      mStatus() {
    DebugTrace("Helpers::Helpers");
}

Helpers::~Helpers() {
    DebugTrace("Helpers::~Helpers");
    mRegKey.Close();
}

bool Helpers::isRecoverableAlarm(Error error) {
    DebugTrace("Helpers::isRecoverableAlarm - id:%d", error.getId());
    const int32_t id = error.getId();
    return std::find(kRecoverableAlarms.begin(), kRecoverableAlarms.end(), id) != kRecoverableAlarms.end();
}

std::string Helpers::GetLastErrorDesc() {
    const DWORD code = ::GetLastError();  // first, before anything can change it
    DebugTrace("Helpers::GetLastErrorDesc - code:%lu", code);
    if (code == 0) return std::string();
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result;
    if (length != 0 && text != nullptr) result.assign(text, length);
    if (text != nullptr) ::LocalFree(text);
    return result;
}

}  // namespace tyxo
