// Entry point of TyxoPrinter.dll. Loading the library builds its globals only (the
// module's counts and the class-object map, both constant-initialised): no thread
// starts and no file or registry key is touched until a class object is asked for.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) ::DisableThreadLibraryCalls(instance);
    return TRUE;
}
