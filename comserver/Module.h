// The server module's counts: live objects and client locks, which decide whether the
// library may be unloaded. Objects of several apartments come and go at once, so both
// are interlocked. Loading the library builds nothing else.
#pragma once

#include <windows.h>

namespace tyxo::comserver {

class Module {
public:
    static void objectCreated();
    static void objectDestroyed();
    static void lock();
    static void unlock();

    static long objectCount();
    static long lockCount();
    // S_OK when no object and no lock is outstanding, else S_FALSE.
    static HRESULT canUnloadNow();
};

}  // namespace tyxo::comserver
