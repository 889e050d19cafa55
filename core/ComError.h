// The one place that brings in _com_error and _bstr_t. MinGW ships their headers
// but not the support library behind them; ComError.cpp holds the part we need.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <comdef.h>
#include <comutil.h>

#include <string>

namespace tyxo {

// A _bstr_t as narrow text (through the ANSI code page, as _bstr_t converts);
// a null BSTR gives the empty text.
std::string BstrText(const _bstr_t& text);

}  // namespace tyxo
