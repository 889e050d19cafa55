// The call lock of one Job: every method of the Job, of its Device and of its JobControl
// runs holding it (the method frame takes it), and so does each pass of the Job's two
// connection-watching threads. A thread may take it again while it holds it, which the
// methods that call other methods of their own Job rely on. Shared: a Device or JobControl
// may outlive the Job that created it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tyxo::com {

class CallLock {
public:
    void lock() { mMutex.lock(); }
    bool tryLock(uint32_t milliseconds) { return mMutex.try_lock_for(std::chrono::milliseconds(milliseconds)); }
    void unlock() { mMutex.unlock(); }

private:
    std::recursive_timed_mutex mMutex;
};

using SharedCallLock = std::shared_ptr<CallLock>;

// Holds a call lock, when there is one, for its scope.
class CallLockHold {
public:
    explicit CallLockHold(CallLock* lock) : mLock(lock) {
        if (mLock) mLock->lock();
    }
    // Holds it only when had within that long; held() tells.
    CallLockHold(CallLock* lock, uint32_t milliseconds)
        : mLock(lock != nullptr && lock->tryLock(milliseconds) ? lock : nullptr) {}
    bool held() const { return mLock != nullptr; }
    ~CallLockHold() {
        if (mLock) mLock->unlock();
    }
    CallLockHold(const CallLockHold&) = delete;
    CallLockHold& operator=(const CallLockHold&) = delete;

private:
    CallLock* mLock;
};

}  // namespace tyxo::com
