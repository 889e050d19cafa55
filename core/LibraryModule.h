// The module whose resources (message table, strings) the library reads: the one
// its code is linked into, unless a test points it at the built DLL.
#pragma once

#include <windows.h>

namespace tyxo {

class LibraryModule {
public:
    // The override if set, else the module that holds this code.
    static HMODULE get();
    // Test seam: a test reads the resources of the built TyxoPrinter.dll, loaded as
    // data, in place of its own copy. Null restores the default.
    static void setForTest(HMODULE module);
};

}  // namespace tyxo
