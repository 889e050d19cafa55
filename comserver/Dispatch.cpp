// The module's type library, loaded once for the process.
#include "comserver/Dispatch.h"

#include <mutex>
#include <string>

#include "core/LibraryModule.h"

namespace tyxo::comserver {

namespace {

struct LoadedLibrary {
    HRESULT result = E_UNEXPECTED;
    ITypeLib* library = nullptr;  // kept for the life of the process
};

const LoadedLibrary& Loaded() {
    // A function-local static is built once, and callers on other threads wait for it.
    static const LoadedLibrary loaded = [] {
        LoadedLibrary result;
        std::wstring path(MAX_PATH, L'\0');
        DWORD length = 0;
        for (;;) {
            length = ::GetModuleFileNameW(LibraryModule::get(), path.data(), static_cast<DWORD>(path.size()));
            if (length == 0) {
                result.result = HRESULT_FROM_WIN32(::GetLastError());
                return result;
            }
            if (length < path.size()) break;
            path.resize(path.size() * 2);
        }
        path.resize(length);
        result.result = ::LoadTypeLibEx(path.c_str(), REGKIND_NONE, &result.library);
        return result;
    }();
    return loaded;
}

}  // namespace

HRESULT TypeLibrary::library(ITypeLib** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    const LoadedLibrary& loaded = Loaded();
    if (FAILED(loaded.result)) return loaded.result;
    loaded.library->AddRef();
    *out = loaded.library;
    return S_OK;
}

HRESULT TypeLibrary::dispatchInfo(REFIID iid, ITypeInfo** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    const LoadedLibrary& loaded = Loaded();
    if (FAILED(loaded.result)) return loaded.result;
    return loaded.library->GetTypeInfoOfGuid(iid, out);
}

HRESULT TypeLibrary::interfaceInfo(REFIID iid, ITypeInfo** out) {
    ITypeInfo* info = nullptr;
    HRESULT hr = dispatchInfo(iid, &info);
    if (FAILED(hr)) return hr;
    // A dual interface is found as its dispatch side; its functions are the interface it implements.
    HREFTYPE reference = 0;
    ITypeInfo* table = nullptr;
    if (SUCCEEDED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &reference)) &&
        SUCCEEDED(info->GetRefTypeInfo(reference, &table)) && table != nullptr) {
        info->Release();
        *out = table;
        return S_OK;
    }
    *out = info;
    return S_OK;
}

}  // namespace tyxo::comserver
