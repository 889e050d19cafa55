// The small Helpers operations the printer model and the Job lean on: firmware files,
// firmware versions, a message-pumping wait and reply splitting
// (the image field read, which asks the printer model, is in HelpersPrinterModel.cpp).
#include "printer/Helpers.h"

#include "core/ConfigurationVariables.h"
#include "core/CaughtError.h"
#include "core/DebugTrace.h"
#include "core/StatusCodes.h"
#include "core/UniqueHandle.h"

#include <windows.h>

namespace tyxo {

namespace {

// Firmware images are a few MiB; a larger file is not an image, and is not held in memory.
constexpr LONGLONG kMaxFirmwareBytes = 64LL * 1024 * 1024;

// The leading decimal digits of up to two characters at `at`; 0 when there are none.
int32_t TwoDigitField(const std::string& text, std::string::size_type at) {
    int32_t value = 0;
    for (std::string::size_type i = at; i < text.size() && i < at + 2; ++i) {
        if (text[i] < '0' || text[i] > '9') break;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// A wide path as the debug trace shows it, every character kept.
std::string Utf8ForTrace(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int wide = static_cast<int>(text.size());
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return std::string();
    std::string utf8(static_cast<size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

}  // namespace

void Helpers::ReadFirmwareFile(const std::wstring& path, std::vector<uint8_t>& buffer,
                               uint32_t& size, const char* methodName, Error& error) {
    buffer.clear();
    size = 0;
    try {
        DebugTrace("Helpers::ReadFirmwareFile - path:%s", Utf8ForTrace(path).c_str());
        // By the client's own wide name: narrowed, most names on most code pages would
        // open another file.
        UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            std::string text = "Error opening firmware file: " + GetLastErrorDesc();
            error.set(__FILE__, __LINE__, methodName, status::Unexpected, Retry, text.c_str());
            return;
        }
        if (error.isSet()) return;
        // Nothing is sent after a failure: the caller gets no bytes with it.
        const auto readFailed = [&](int32_t line) {
            buffer.clear();
            size = 0;
            std::string text = "Error reading firmware file: " + GetLastErrorDesc() + ".";
            error.set(__FILE__, line, methodName, status::Unexpected, Retry, text.c_str());
        };
        LARGE_INTEGER length{};
        if (!::GetFileSizeEx(file.get(), &length)) return readFailed(__LINE__);
        if (length.QuadPart < 0 || length.QuadPart > kMaxFirmwareBytes) {
            ::SetLastError(ERROR_FILE_TOO_LARGE);
            return readFailed(__LINE__);
        }
        buffer.assign(static_cast<size_t>(length.QuadPart), 0);
        size = static_cast<uint32_t>(length.QuadPart);
        DWORD got = 0;
        if (size > 0 && (!::ReadFile(file.get(), buffer.data(), size, &got, nullptr) || got != size)) {
            if (got != size && ::GetLastError() == ERROR_SUCCESS) ::SetLastError(ERROR_HANDLE_EOF);
            return readFailed(__LINE__);
        }
    } catch (...) {
        CatchInto(error, "Helpers::ReadFirmwareFile");
    }
}

int32_t Helpers::CompareFwVersions(const std::string& current, const std::string& other) {
    DebugTrace("Helpers::CompareFwVersions - current:%s, other:%s", current.c_str(), other.c_str());
    struct Version {
        int32_t field[3] = {0, 0, 0};
    };
    auto parse = [](const std::string& text) {
        Version v;
        std::string::size_type first = text.find('.');
        if (first == std::string::npos) return v;
        v.field[0] = TwoDigitField(text, 0);
        std::string::size_type second = text.find('.', first + 1);
        if (second == std::string::npos) return v;
        v.field[1] = TwoDigitField(text, first + 1);
        if (text.find('.', second + 1) == std::string::npos) return v;
        v.field[2] = TwoDigitField(text, second + 1);
        return v;
    };
    Version a = parse(current), b = parse(other);
    for (int i = 0; i < 3; ++i) {
        if (a.field[i] > b.field[i]) return 1;
        if (a.field[i] < b.field[i]) return -1;
    }
    return 0;
}

Helpers::KeptQuit::~KeptQuit() {
    if (mTaken) ::PostQuitMessage(mExitCode);
}

void Helpers::KeptQuit::take(int32_t exitCode) {
    mTaken = true;
    mExitCode = exitCode;
}

void Helpers::Wait(uint32_t milliseconds) {
    KeptQuit kept;
    Wait(milliseconds, kept);
}

void Helpers::Wait(uint32_t milliseconds, KeptQuit& kept) {
    DebugTrace("Helpers::Wait - milliseconds:%u", milliseconds);
    // A timer of this call's own, so that waits in other threads never disturb it.
    UniqueKernelHandle timer(::CreateWaitableTimerA(nullptr, TRUE, nullptr));
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10000;
    if (!timer || !::SetWaitableTimer(timer.get(), &due, 0, nullptr, nullptr, FALSE)) {
        ::Sleep(milliseconds);
        return;
    }
    HANDLE handle = timer.get();
    for (;;) {
        // Keep the caller's window messages flowing, so a single-threaded client stays live.
        // After its WM_QUIT the client's loop is ending: the quit is kept for that loop, and
        // the waits take no further messages.
        MSG message;
        while (!kept.taken() && ::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                kept.take(static_cast<int32_t>(message.wParam));
                DebugTrace("Helpers::Wait - WM_QUIT kept, exit code:%d", static_cast<int>(message.wParam));
                break;
            }
            ::TranslateMessage(&message);
            ::DispatchMessageA(&message);
        }
        const DWORD result = kept.taken()
                                 ? ::WaitForSingleObject(handle, milliseconds + 50)
                                 : ::MsgWaitForMultipleObjects(1, &handle, FALSE, milliseconds + 50, QS_ALLEVENTS);
        if (result == WAIT_OBJECT_0) break;
        if (result == WAIT_FAILED) {
            ::Sleep(milliseconds);
            break;
        }
    }
}

void Helpers::SplitString(const std::string& text, const std::string& delimiters,
                          std::string* tokens, uint32_t capacity, uint32_t& count) {
    count = 0;
    std::string::size_type start = text.find_first_not_of(delimiters);
    while (start != std::string::npos) {
        std::string::size_type end = text.find_first_of(delimiters, start);
        if (count < capacity && tokens) tokens[count++] = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos) break;
        start = text.find_first_not_of(delimiters, end);
    }
}

bool Helpers::isListedModel() const {
    if (!mConfigVars) return false;
    const std::string& model = mConfigVars->devInfo.model;
    return model.find("Tyxo31C") != std::string::npos || model.find("Tyxo32C") != std::string::npos;
}

}  // namespace tyxo
