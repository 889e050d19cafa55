// The frame's locks and their wait.
#include "com/MethodFrame.h"

#include <atomic>

#include "core/MutexLock.h"
#include "core/MutexNames.h"

namespace tyxo::com {

namespace {
// Read anew for each mutex, so a change reaches the next lock taken and not a wait already under
// way.
std::atomic<uint32_t> gLockTimeoutMs{MutexLock::kTimeoutMs};
}  // namespace

uint32_t LockTimeoutMs() { return gLockTimeoutMs.load(); }

void SetLockTimeoutForTest(uint32_t milliseconds) {
    gLockTimeoutMs.store(milliseconds == 0 ? MutexLock::kTimeoutMs : milliseconds);
}

// When the wait fails the constructor throws, the destructor does not run, and no mutex is
// released that was not had.
HeldMutex::HeldMutex(const std::string& name) : mMutex(name) { mMutex.lock(LockTimeoutMs()); }

HeldMutex::~HeldMutex() { mMutex.unlock(); }

// Member order sets lock order. If the second wait throws, the first mutex is released. Each has
// its own wait, so a pair may take up to 60000 ms.
DevicePairLock::DevicePairLock(const std::string& symbolicName, const std::string& narrowDeviceName)
    : mSymbolic(MutexNames::Symbolic(symbolicName)), mDevice(MutexNames::Device(narrowDeviceName)) {}

const char* FixedMutexName(Lock lock) {
    switch (lock) {
        case Lock::FileAccess:
            return MutexNames::FileAccess;
        case Lock::Job:
            return MutexNames::Job;
        case Lock::BuildGraphicsLayers:
            return MutexNames::BuildGraphicsLayers;
        case Lock::UpdateJobStatus:
            return MutexNames::UpdateJobStatus;
        case Lock::GetJobCountInfo:
            return MutexNames::GetJobCountInfo;
        case Lock::JobControl:
            return MutexNames::JobControl;
        // RunFrame asks for neither: None takes no mutex, and the pair is named from the device.
        case Lock::None:
        case Lock::DevicePair:
            break;
    }
    return "";
}

}  // namespace tyxo::com
