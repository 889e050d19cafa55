// The five exports of TyxoPrinter.dll (named in TyxoPrinter.def).
#include <windows.h>

#include "com/Server.h"

extern "C" {

// Each export passes its arguments unchanged to the matching static method of Server and returns
// that HRESULT as it stands. No state is kept here, and C linkage keeps C++ mangling off the
// names.
HRESULT STDAPICALLTYPE DllCanUnloadNow() { return tyxo::com::Server::canUnloadNow(); }

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID classId, REFIID iid, void** out) {
    return tyxo::com::Server::getClassObject(classId, iid, out);
}

HRESULT STDAPICALLTYPE DllRegisterServer() { return tyxo::com::Server::registerServer(); }

HRESULT STDAPICALLTYPE DllUnregisterServer() { return tyxo::com::Server::unregisterServer(); }

HRESULT STDAPICALLTYPE DllInstall(BOOL install, const wchar_t* commandLine) {
    return tyxo::com::Server::install(install, commandLine);
}

}  // extern "C"
