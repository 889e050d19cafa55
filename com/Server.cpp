// Registration, unregistration and the class-object map of TyxoPrinter.dll.
#include "com/Server.h"

#include <atomic>
#include <cwchar>
#include <string>

#include "TyxoPrinter.h"
#include "com/CDevice.h"
#include "com/CJob.h"
#include "com/CJobControl.h"
#include "com/CUtilities.h"
#include "com/Library.h"
#include "comserver/ComObject.h"
#include "comserver/Dispatch.h"
#include "comserver/Module.h"
#include "core/DebugTrace.h"
#include "core/LibraryModule.h"
#include "core/UniqueHandle.h"
#include "printer/Helpers.h"
#include "resources/RegistryScripts.h"

// OLE's per-user type-library calls: oleaut32 has them since Windows Vista, MinGW's
// header does not declare them.
extern "C" {
// Both need C linkage and the WINAPI convention to match what oleaut32 exports; with C++ linkage
// the linker would look for a decorated name.
HRESULT WINAPI RegisterTypeLibForUser(ITypeLib* library, OLECHAR* fullPath, OLECHAR* helpDir);
HRESULT WINAPI UnRegisterTypeLibForUser(REFGUID libraryId, WORD major, WORD minor, LCID lcid, SYSKIND syskind);
}

namespace tyxo::com {

namespace {

using comserver::ComObject;
using comserver::Registrar;

// Each row ties a class id to its creator and its registry script. Class-object lookup,
// registration and removal all read this one table, so a class added here is served, registered
// and unregistered together.
const comserver::ClassEntry kClassObjectMap[] = {
    {&CLSID_Utilities, &ComObject<CUtilities>::Create, IDR_UTILITIES},
    {&CLSID_Device, &ComObject<CDevice>::Create, IDR_DEVICE},
    {&CLSID_JobControl, &ComObject<CJobControl>::Create, IDR_JOBCONTROL},
    {&CLSID_Job, &ComObject<CJob>::Create, IDR_JOB},
};

constexpr wchar_t kEventLogKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
// A named constant and not a literal, because RegSetValueExW is given its address and size. The
// three flags are 1, 2 and 4, so the value stored is 7.
constexpr DWORD kTypesSupported = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;

// Shared by the whole process. The registrar and the type-library step each read it when they run,
// so it has to be set before a registration starts and left alone until that ends. The event-log
// key does not follow it and goes to the machine hive in either scope.
std::atomic<Registrar::Scope> gScope{Registrar::Scope::Machine};

// The full path of this library, or an empty string when Windows cannot give it.
std::wstring ModulePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(LibraryModule::get(), path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return std::wstring();
        // A result that fills the buffer means the path was cut, so only a shorter one is
        // accepted. A path of 300 characters fills the first 260, the buffer doubles to 520, and
        // the second call returns 300, to which the string is trimmed.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// Built afresh for each run so that it takes the scope in force then. Registering and removing
// share it, so the scripts get the same MODULE and APPID texts both ways.
Registrar MakeRegistrar() {
    Registrar registrar(gScope.load());
    registrar.addReplacement(L"MODULE", ModulePath());
    registrar.addReplacement(L"APPID", TYXO_APPID_TEXT);
    return registrar;
}

// R1: a key that cannot be made writes nothing and fails nothing.
void RegisterMessageFile() {
    // The last part of the key is the source name, the one the library's objects report under;
    // with another name here the event log would not find the message file for their entries.
    const std::wstring keyPath = std::wstring(kEventLogKey) + kEventSourceNameW;
    HKEY raw = nullptr;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &raw, nullptr) !=
        ERROR_SUCCESS) {
        DebugTrace("registerMessageFile - the event-log key could not be made");
        return;
    }
    UniqueKey key(raw);
    // Stored with its terminating null, which a registry string's byte count includes: a path of
    // 40 characters is written as 82 bytes.
    const std::wstring module = ModulePath();
    ::RegSetValueExW(key.get(), L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(module.c_str()),
                     static_cast<DWORD>((module.size() + 1) * sizeof(wchar_t)));
    ::RegSetValueExW(key.get(), L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kTypesSupported),
                     sizeof kTypesSupported);
}

// The thread's locale is the system's while the scripts run, and is given back after.
class SystemLocale {
public:
    // The old locale is saved in the initialiser, before the body changes it.
    SystemLocale() : mSaved(::GetThreadLocale()) { ::SetThreadLocale(::GetSystemDefaultLCID()); }
    ~SystemLocale() { ::SetThreadLocale(mSaved); }
    // A copy would set the saved locale a second time, at a moment of its own.
    SystemLocale(const SystemLocale&) = delete;
    SystemLocale& operator=(const SystemLocale&) = delete;

private:
    LCID mSaved;
};

// Adds or removes the type library's registration in the current scope. A library that cannot be
// loaded ends it at once with that failure; past that point each path reaches the Release below.
HRESULT RegisterTypeLibrary(bool registering) {
    ITypeLib* library = nullptr;
    HRESULT hr = comserver::TypeLibrary::library(&library);
    if (FAILED(hr)) return hr;
    const bool perUser = gScope.load() == Registrar::Scope::CurrentUser;
    if (registering) {
        // A local, writable string, since the per-user call takes a non-const pointer.
        std::wstring path = ModulePath();
        hr = perUser ? ::RegisterTypeLibForUser(library, path.data(), nullptr)
                     : ::RegisterTypeLib(library, path.data(), nullptr);
    } else {
        TLIBATTR* attributes = nullptr;
        // Removal is keyed by id, version, locale and system kind. They are read from the library
        // itself, so they cannot drift from what registering it recorded.
        hr = library->GetLibAttr(&attributes);
        if (SUCCEEDED(hr)) {
            hr = perUser ? ::UnRegisterTypeLibForUser(attributes->guid, attributes->wMajorVerNum,
                                                      attributes->wMinorVerNum, attributes->lcid, attributes->syskind)
                         : ::UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum,
                                               attributes->lcid, attributes->syskind);
            // The attributes belong to the library, so they go back to it before its own reference
            // is released.
            library->ReleaseTLibAttr(attributes);
        }
    }
    library->Release();
    return hr;
}

}  // namespace

comserver::ClassMap ClassObjectMap() { return kClassObjectMap; }

Registrar::Scope Server::scope() { return gScope.load(); }

void Server::setScopeForTest(Registrar::Scope scope) { gScope.store(scope); }

HRESULT Server::canUnloadNow() {
    const HRESULT hr = comserver::Module::canUnloadNow();
    DebugTrace("DllCanUnloadNow - HRESULT:%ld", static_cast<long>(hr));
    return hr;
}

HRESULT Server::getClassObject(REFCLSID classId, REFIID iid, void** out) {
    return comserver::GetClassObject(kClassObjectMap, classId, iid, out);
}

// Stops at the first failing script and leaves the earlier ones in place; undoing them is up to
// the caller, as install does. The application id goes first, then the classes in map order, and
// the type library last.
HRESULT Server::registerServer() {
    DebugTrace("DllRegisterServer");
    RegisterMessageFile();
    {
        // The raster library and its files; a file that cannot be written is only traced.
        Helpers helpers;
        helpers.LoadTyxo3Resources(true);
    }
    // Lives until the function returns, so it covers the scripts and the type library and is
    // undone on the early returns too.
    SystemLocale locale;
    const Registrar registrar = MakeRegistrar();
    const HMODULE module = LibraryModule::get();
    HRESULT hr = registrar.runResource(module, IDR_TYXOPRINTER_APPID, true);
    if (FAILED(hr)) return hr;
    for (const comserver::ClassEntry& entry : kClassObjectMap) {
        hr = registrar.runResource(module, entry.registryScript, true);
        if (FAILED(hr)) return hr;
    }
    return RegisterTypeLibrary(true);
}

// Runs each step even after one fails, so that it can also clear up a registration that stopped
// halfway.
HRESULT Server::unregisterServer() {
    DebugTrace("DllUnregisterServer");
    {
        Helpers helpers;
        helpers.RemoveTyxo3Resources();
    }
    const Registrar registrar = MakeRegistrar();
    const HMODULE module = LibraryModule::get();
    HRESULT result = S_OK;
    for (const comserver::ClassEntry& entry : kClassObjectMap) {
        const HRESULT hr = registrar.runResource(module, entry.registryScript, false);
        // Keeps the first failure. If the second class's script fails and the type library's
        // removal fails later, the caller gets the script's code.
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    HRESULT hr = registrar.runResource(module, IDR_TYXOPRINTER_APPID, false);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    hr = RegisterTypeLibrary(false);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    return result;
}

HRESULT Server::install(BOOL install, const wchar_t* commandLine) {
    // The null test comes first because _wcsicmp needs two strings. "USER" matches, "user " with a
    // trailing space does not. Set ahead of the branch, so that removal with "user" works on the
    // current user's entries as well.
    if (commandLine != nullptr && ::_wcsicmp(commandLine, L"user") == 0) gScope.store(Registrar::Scope::CurrentUser);
    if (!install) return unregisterServer();
    const HRESULT hr = registerServer();
    if (FAILED(hr)) unregisterServer();  // undone; the failure is the result
    return hr;
}

}  // namespace tyxo::com
