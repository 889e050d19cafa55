// winspool.drv loaded once per process, by its full path in the system folder so that no
// copy on the search path (the client's folder, the current folder) is taken for it.
#include "core/SpoolerLibrary.h"

#include <string>

#include "core/DebugTrace.h"

namespace tyxo {

namespace {

EnumPrintersAFunction LoadEnumPrinters() {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        DebugTrace("SpoolerEnumPrinters - GetSystemDirectory failed: %lu", ::GetLastError());
        return nullptr;
    }
    const std::wstring path = std::wstring(folder, length) + L"\\winspool.drv";
    // With a full path this flag has the library's own imports looked for in its folder too.
    // The library stays loaded for the life of the process: the function is kept, and a
    // FreeLibrary when this module unloads would run under the loader lock.
    HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        DebugTrace("SpoolerEnumPrinters - LoadLibrary failed: %lu", ::GetLastError());
        return nullptr;
    }
    auto function = reinterpret_cast<EnumPrintersAFunction>(
        reinterpret_cast<void (*)()>(::GetProcAddress(module, "EnumPrintersA")));
    if (function == nullptr) DebugTrace("SpoolerEnumPrinters - no EnumPrintersA: %lu", ::GetLastError());
    return function;
}

}  // namespace

EnumPrintersAFunction SpoolerEnumPrinters() {
    static const EnumPrintersAFunction function = LoadEnumPrinters();
    return function;
}

}  // namespace tyxo
