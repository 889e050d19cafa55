// The log file of the error reports.
#include "core/LogStream.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "core/DebugTrace.h"
#include "core/Error.h"
#include "core/ErrorReporting.h"
#include "core/SecretFilter.h"
#include "core/Windbg_stream.h"

namespace tyxo {

namespace {

constexpr uint32_t kLockTimeoutMs = 30000;

// The trace stream is one for the process, while each log file has a mutex of its own.
std::mutex gTraceLock;

void toTrace(const std::string& text) {
    std::lock_guard<std::mutex> guard(gTraceLock);
    TraceStream() << text << std::flush;
}

}  // namespace

std::string LogStream::mutexNameFor(const std::string& path) {
    return "<<<log[" + ErrorReporting::encodeLogPath(path) + "]>>>";
}

LogStream::LogStream(const std::string& path, const std::string& name, uint32_t options,
                     uint32_t sizeLimitKiB)
    : mPath(path), mName(name), mMutex(mutexNameFor(path)) {
    DebugTrace("LogStream::LogStream - name:%s, options:%u, sizeLimitKiB:%u", name.c_str(), options,
               sizeLimitKiB);
    mToFile = (options & ToFile) ? 1 : 0;
    mEcho = (options & Echo) ? 1 : 0;
    mTime = (options & Time) ? 1 : 0;
    mDate = (options & Date) ? 1 : 0;
    mNamePrefix = (options & NamePrefix) ? 1 : 0;
    mSizeLimit = static_cast<uint64_t>(sizeLimitKiB) * 1024u;
}

LogStream::~LogStream() = default;

std::string LogStream::backupPath() const {
    if (mPath.size() < 4) return mPath + ".bak";
    return mPath.substr(0, mPath.size() - 4) + ".bak";
}

int LogStream::log(const char* format, ...) {
    if (mPath.empty() || format == nullptr) return 0;
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) {
        va_end(args);
        return length;
    }
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::string entry;
    if (std::vsnprintf(buffer.data(), buffer.size(), format, args) < 0) {
        entry = "\t<<< Logging vsprintf failed >>>\n";
    } else {
        entry.assign(buffer.data(), static_cast<std::size_t>(length));
    }
    va_end(args);
    write(entry.data(), entry.size());
    return length;
}

void LogStream::write(const char* text, std::size_t length) {
    DebugTrace("LogStream::write - length:%u", static_cast<unsigned>(length));
    const std::string clean = SecretFilter::scrub(std::string(text ? text : "", text ? length : 0));
    try {
        mMutex.lock(kLockTimeoutMs);
    } catch (const Error&) {
        // The log is a report's last step: a lock not obtained reaches only the trace.
        toTrace("Locking log file failed!\n");
        return;
    }
    struct Unlock {
        Mutex& mutex;
        ~Unlock() { mutex.unlock(); }
    } unlock{mMutex};

    char date[32] = "";
    char time[32] = "";
    if (mDate || mTime) {
        // The forms of strftime's "%m/%d/%y" and "%H:%M:%S - ".
        SYSTEMTIME local{};
        ::GetLocalTime(&local);
        std::snprintf(date, sizeof date, "%02u/%02u/%02u", local.wMonth, local.wDay, local.wYear % 100u);
        std::snprintf(time, sizeof time, "%02u:%02u:%02u - ", local.wHour, local.wMinute, local.wSecond);
    }
    const std::string prefix = mName.substr(0, 3);

    if (mEcho) {
        std::string echo;
        if (mNamePrefix) echo += prefix + " ";
        if (mDate) echo += std::string(date) + " ";
        if (mTime) echo += time;
        toTrace(echo + clean);
    }
    if (!mToFile) return;

    // Binary, so that the texts' own CR LF reach the file unchanged.
    open(mPath, std::ios::out | std::ios::app | std::ios::binary);
    if (!is_open()) {
        toTrace("Opening log file failed!\n");
        return;
    }
    seekp(0, std::ios::end);
    const auto end = static_cast<std::streamoff>(tellp());
    if (end > 0 && static_cast<uint64_t>(end) > mSizeLimit) {
        close();
        // The old backup is replaced in the same step as the log becomes it. A log that
        // could not become the backup is appended to, past its limit, until a rename
        // succeeds: it is never emptied without its backup made.
        const std::string backup = backupPath();
        const bool rotated = ::MoveFileExA(mPath.c_str(), backup.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
        if (!rotated) DebugTrace("LogStream::write - MoveFileEx failed: %lu", ::GetLastError());
        open(mPath, std::ios::out | (rotated ? std::ios::trunc : std::ios::app) | std::ios::binary);
        if (!is_open()) {
            toTrace("Opening log file failed!\n");
            return;
        }
    }
    if (mNamePrefix) *this << prefix << " ";
    if (mDate) *this << date << " ";
    if (mTime) *this << time << " ";
    std::ofstream::write(clean.data(), static_cast<std::streamsize>(clean.size()));
    close();
    clear();
}

}  // namespace tyxo
