// The library's own module handle, found from the address of its code.
#include "core/LibraryModule.h"

#include <atomic>

#include "core/DebugTrace.h"

namespace tyxo {

namespace {
std::atomic<HMODULE> gOverride{nullptr};
}  // namespace

HMODULE LibraryModule::get() {
    if (HMODULE module = gOverride.load()) return module;
    HMODULE own = nullptr;
    // The module is never freed while its own code runs, so no reference is kept.
    if (!::GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(&LibraryModule::get), &own)) {
        DebugTrace("LibraryModule::get - GetModuleHandleExA failed: %lu", ::GetLastError());
        return nullptr;
    }
    return own;
}

void LibraryModule::setForTest(HMODULE module) { gOverride.store(module); }

}  // namespace tyxo
