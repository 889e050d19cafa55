// The module's counts.
#include "comserver/Module.h"

#include <atomic>

namespace tyxo::comserver {

namespace {
std::atomic<long> gObjects{0};
std::atomic<long> gLocks{0};
}  // namespace

void Module::objectCreated() { ++gObjects; }
void Module::objectDestroyed() { --gObjects; }
void Module::lock() { ++gLocks; }
void Module::unlock() { --gLocks; }
long Module::objectCount() { return gObjects.load(); }
long Module::lockCount() { return gLocks.load(); }

HRESULT Module::canUnloadNow() { return (gObjects.load() == 0 && gLocks.load() == 0) ? S_OK : S_FALSE; }

}  // namespace tyxo::comserver
