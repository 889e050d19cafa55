// A named Windows mutex shared between the threads and processes that load the library.
// Authenticated users may wait on and release it, so a service and a desktop client meet.
#pragma once

#include <cstdint>
#include <string>

#include "core/UniqueHandle.h"

namespace tyxo {

class Mutex {
public:
    explicit Mutex(const std::string& name);
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    // Closes the handle without releasing: a held mutex stays with its thread until it ends.
    virtual ~Mutex();

    // True when acquired, or abandoned by a thread that ended holding it; otherwise sets
    // the last error to 65017 and throws Error 65017.
    bool lock(uint32_t milliseconds);
    void unlock();

    bool isValid() const { return mHandle.valid(); }

protected:
    void close() { mHandle.reset(); }

private:
    UniqueKernelHandle mHandle;
};

}  // namespace tyxo
