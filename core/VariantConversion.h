// Arrays and text lists between std::vector and the two VARIANT array shapes that COM
// clients pass: an array of VARIANTs and a typed array, one-dimensional, lower bound 0.
#pragma once

#include "core/ComError.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tyxo {

// Array of VARIANTs to vector: each element converted as VariantToShort and its sisters
// do; a failing element throws their _com_error.
HRESULT VariantArrayToShortVector(const VARIANT* input, std::vector<short>& output);
HRESULT VariantArrayToIntVector(const VARIANT* input, std::vector<int>& output);
HRESULT VariantArrayToByteVector(const VARIANT* input, std::vector<unsigned char>& output);

// Vector to array of VARIANTs, every element carrying elementType.
HRESULT ShortVectorToVariantArray(const std::vector<short>& input, VARIANT* output, VARTYPE elementType);
HRESULT IntVectorToVariantArray(const std::vector<int>& input, VARIANT* output, VARTYPE elementType);
HRESULT ByteVectorToVariantArray(const std::vector<unsigned char>& input, VARIANT* output, VARTYPE elementType);

// Typed array (VT_I2, VT_I4, VT_UI1) to vector; an empty or null VARIANT gives an empty vector.
HRESULT TypedSafeArrayToShortVector(const VARIANT* input, std::vector<short>& output);
HRESULT TypedSafeArrayToIntVector(const VARIANT* input, std::vector<int>& output);
HRESULT TypedSafeArrayToByteVector(const VARIANT* input, std::vector<unsigned char>& output);

// Vector to typed array; an empty vector leaves the VARIANT as it was.
HRESULT ShortVectorToTypedSafeArray(const std::vector<short>& input, VARIANT* output);
HRESULT IntVectorToTypedSafeArray(const std::vector<int>& input, VARIANT* output);
HRESULT ByteVectorToTypedSafeArray(const std::vector<unsigned char>& input, VARIANT* output);

// Makes variant hold a new array of count elements of type; a VARIANT referring to an array
// of that type (VT_BYREF) keeps its reference and receives the array through it, and one
// referring to an array of another type is refused (DISP_E_TYPEMISMATCH). created may be null.
HRESULT CreateVariantSafeArray(VARIANT* variant, VARTYPE type, ULONG count, SAFEARRAY** created);
bool IsSafeArrayOfType(const VARIANT* variant, VARTYPE type);
SAFEARRAY* GetSafeArrayOfVariant(const VARIANT* variant);
bool IsEmptyOrNullVariant(const VARIANT* variant);

short VariantToShort(const VARIANT& element);
int VariantToInt(const VARIANT& element);
unsigned char VariantToByte(const VARIANT& element);

// An array of BSTRs, or of VT_BSTR VARIANTs when output's base type is VT_VARIANT.
HRESULT WStringVectorToVariant(const std::vector<std::wstring>& input, VARIANT* output);

// Where the conversions get their arrays (SafeArrayCreateVectorEx); a test puts in one that
// fails. Returns the one it replaces; null puts back the system's.
using SafeArrayCreator = SAFEARRAY*(WINAPI*)(VARTYPE type, LONG lowerBound, ULONG count, PVOID extra);
SafeArrayCreator SetSafeArrayCreator(SafeArrayCreator creator);

}  // namespace tyxo
