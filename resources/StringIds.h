// Ids of the string resources of TyxoPrinter.dll, shared by the .rc files and the code.
#pragma once

#define IDS_WIN32_ERROR 530
