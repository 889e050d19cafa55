// The scoped form of Mutex: locks for 30000 ms on construction, unlocks on destruction.
#pragma once

#include "core/Mutex.h"

namespace tyxo {

class MutexLock : public Mutex {
public:
    static constexpr uint32_t kTimeoutMs = 30000;

    explicit MutexLock(const std::string& name);
    ~MutexLock() override;
};

}  // namespace tyxo
