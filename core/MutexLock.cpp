// Scoped named-mutex lock.
#include "core/MutexLock.h"

#include "core/DebugTrace.h"

namespace tyxo {

// When lock() throws, the base destructor closes the handle and the Error goes on.
MutexLock::MutexLock(const std::string& name) : Mutex(name) {
    DebugTrace("MutexLock::MutexLock - name:%s", name.c_str());
    lock(kTimeoutMs);
}

MutexLock::~MutexLock() {
    DebugTrace("MutexLock::~MutexLock");
    unlock();
    close();
}

}  // namespace tyxo
