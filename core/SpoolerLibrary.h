// The spooler's library, winspool.drv, reached on the first lookup of a Windows printer
// rather than imported: its own imports bring in comctl32.dll, whose start-up under the
// loader lock and another thread's CoInitializeEx can wait for each other.
#pragma once

#include <windows.h>
#include <winspool.h>

namespace tyxo {

// Only the type is taken from the header: nothing links against the library.
using EnumPrintersAFunction = decltype(&::EnumPrintersA);

// The spooler's EnumPrintersA, the library loaded from the system folder on the first call;
// null when it cannot be loaded, which the lookups read as no Windows printers.
EnumPrintersAFunction SpoolerEnumPrinters();

}  // namespace tyxo
