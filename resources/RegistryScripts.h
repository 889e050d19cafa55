// Ids of the registry scripts of TyxoPrinter.dll and the AppID they register, shared by
// TyxoPrinter.rc and the registration code.
#pragma once

#define IDR_TYXOPRINTER_APPID 101
#define IDR_JOB 102
#define IDR_UTILITIES 103
#define IDR_DEVICE 104
#define IDR_JOBCONTROL 105

// Put in place of %APPID% in the scripts.
#define TYXO_APPID_TEXT L"{AE63A3EA-6926-491C-A7C6-0E3C12D416CB}"
