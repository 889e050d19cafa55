// Entry point of TyxoPrinter.dll. Loading the library builds its globals only:
// no thread starts and no file is touched until a Job is created.
#include <windows.h>

namespace tyxo {
HINSTANCE gModuleInstance = nullptr;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        tyxo::gModuleInstance = instance;
        ::DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}
