// A size-limited text log file: each entry is appended under a named mutex, and a
// file grown past its limit is moved to ".bak" before the next entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "core/Mutex.h"

namespace tyxo {

class LogStream : public std::ofstream {
public:
    // Option bits of the constructor.
    enum Option : uint32_t { ToFile = 1, Echo = 2, Time = 4, Date = 8, NamePrefix = 16 };

    // path is the real file path; only the mutex name uses its encoded form, since
    // the encoding does not round-trip (a dot in a folder name would move the file).
    LogStream(const std::string& path, const std::string& name, uint32_t options, uint32_t sizeLimitKiB);
    ~LogStream() override;

#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    int log(const char* format, ...);
    void write(const char* text, std::size_t length);

    const std::string& path() const { return mPath; }
    std::string backupPath() const;
    static std::string mutexNameFor(const std::string& path);

private:
    std::string mPath;
    std::string mName;
    uint8_t mToFile = 0;
    uint8_t mEcho = 0;
    uint8_t mDate = 0;
    uint8_t mTime = 0;
    uint8_t mNamePrefix = 0;
    uint64_t mSizeLimit = 0;
    Mutex mMutex;
};

}  // namespace tyxo
