// The mutex probe: a short-lived thread tries the mutex without waiting.
#include "tests/support/MutexProbe.h"

#include <thread>

#include "core/Error.h"
#include "core/Mutex.h"

namespace tyxo::test {

bool FreeElsewhere(const std::string& name) {
    bool free = false;
    std::thread other([&] {
        Mutex mutex(name);
        try {
            free = mutex.lock(0);
            mutex.unlock();
        } catch (const Error&) {
            free = false;
        }
    });
    other.join();
    return free;
}

}  // namespace tyxo::test
