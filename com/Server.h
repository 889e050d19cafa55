// The library as an in-process server: its class-object map and what its exports do
// (registration and unregistration, the class objects, whether it may be unloaded).
#pragma once

#include <windows.h>

#include "comserver/ClassFactory.h"
#include "comserver/Registrar.h"

namespace tyxo::com {

// Utilities, Device, JobControl, Job.
comserver::ClassMap ClassObjectMap();

class Server {
public:
    static HRESULT canUnloadNow();
    static HRESULT getClassObject(REFCLSID classId, REFIID iid, void** out);
    // R1 the event-log source, R2 the raster library's files, R3 the scripts and the type library.
    static HRESULT registerServer();
    // U1 the raster library's files, U2 the scripts in removal mode and the type library.
    static HRESULT unregisterServer();
    // "user" (any case, whole text) sends this process's registrations to the current
    // user's classes; a failed install is undone.
    static HRESULT install(BOOL install, const wchar_t* commandLine);

    static comserver::Registrar::Scope scope();
    // Test seam: the scope of this process's registrations, as DllInstall("user") sets it.
    static void setScopeForTest(comserver::Registrar::Scope scope);
};

}  // namespace tyxo::com
