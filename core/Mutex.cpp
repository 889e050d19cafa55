// Named mutex with an access list for authenticated users.
#include "core/Mutex.h"

#include <sddl.h>

#include "core/DebugTrace.h"
#include "core/Error.h"
#include "core/StatusCodes.h"

namespace tyxo {

namespace {

// Authenticated users: SYNCHRONIZE (wait) and MUTEX_MODIFY_STATE (release).
constexpr char kAccessList[] = "D:(A;;0x00100001;;;AU)";
constexpr DWORD kWaitAndRelease = SYNCHRONIZE | MUTEX_MODIFY_STATE;

struct LocalMemory {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ~LocalMemory() {
        if (descriptor) ::LocalFree(descriptor);
    }
};

}  // namespace

Mutex::Mutex(const std::string& name) {
    DebugTrace("Mutex::Mutex - name:%s", name.c_str());
    LocalMemory sd;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(kAccessList, SDDL_REVISION_1, &sd.descriptor,
                                                                nullptr)) {
        DebugTrace("Mutex::Mutex - security descriptor failed, error:%lu", ::GetLastError());
        return;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), sd.descriptor, FALSE};
    // Ask only for what the access list grants: another user's mutex would refuse the full
    // access that CreateMutexA asks for when it opens an existing one.
    mHandle.reset(::CreateMutexExA(&attributes, name.c_str(), 0, kWaitAndRelease));
    if (!mHandle) DebugTrace("Mutex::Mutex - CreateMutexEx failed, error:%lu", ::GetLastError());
}

Mutex::~Mutex() { DebugTrace("Mutex::~Mutex"); }

bool Mutex::lock(uint32_t milliseconds) {
    DebugTrace("Mutex::lock - milliseconds:%u", milliseconds);
    ::Sleep(0);
    if (mHandle) {
        const DWORD result = ::WaitForSingleObject(mHandle.get(), milliseconds);
        if (result == WAIT_OBJECT_0) return true;
        if (result == WAIT_ABANDONED) {
            DebugTrace("Mutex::lock - abandoned mutex acquired");
            return true;
        }
        DebugTrace("Mutex::lock - wait result:%lu, error:%lu", result, ::GetLastError());
    }
    ::SetLastError(status::NoExclusiveAccess);
    throw Error("Tyxo", status::NoExclusiveAccess, Fatal, nullptr);
}

void Mutex::unlock() {
    DebugTrace("Mutex::unlock");
    if (mHandle) ::ReleaseMutex(mHandle.get());
}

}  // namespace tyxo
