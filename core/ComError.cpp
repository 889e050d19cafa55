// The support functions that comdef.h and comutil.h declare and MinGW leaves out:
// narrow/BSTR conversion through the ANSI code page, error issuing, vtMissing.
#include "core/ComError.h"

#include <new>

namespace _com_util {

BSTR WINAPI ConvertStringToBSTR(const char* source) {
    if (source == nullptr) return nullptr;
    const int wideLength = ::MultiByteToWideChar(CP_ACP, 0, source, -1, nullptr, 0);
    if (wideLength <= 0) _com_issue_error(HRESULT_FROM_WIN32(::GetLastError()));
    // The length counts the terminator, which SysAllocStringLen adds itself.
    BSTR result = ::SysAllocStringLen(nullptr, static_cast<UINT>(wideLength - 1));
    if (result == nullptr) _com_issue_error(E_OUTOFMEMORY);
    if (::MultiByteToWideChar(CP_ACP, 0, source, -1, result, wideLength) == 0) {
        const HRESULT hr = HRESULT_FROM_WIN32(::GetLastError());
        ::SysFreeString(result);
        _com_issue_error(hr);
    }
    return result;
}

char* WINAPI ConvertBSTRToString(BSTR source) {
    if (source == nullptr) return nullptr;
    // A BSTR may hold zeros; its own length decides, and one more unit ends the text.
    const int wideLength = static_cast<int>(::SysStringLen(source)) + 1;
    const int narrowLength = ::WideCharToMultiByte(CP_ACP, 0, source, wideLength, nullptr, 0, nullptr, nullptr);
    if (narrowLength <= 0) _com_issue_error(HRESULT_FROM_WIN32(::GetLastError()));
    char* result = new (std::nothrow) char[narrowLength];
    if (result == nullptr) _com_issue_error(E_OUTOFMEMORY);
    if (::WideCharToMultiByte(CP_ACP, 0, source, wideLength, result, narrowLength, nullptr, nullptr) == 0) {
        const HRESULT hr = HRESULT_FROM_WIN32(::GetLastError());
        delete[] result;
        _com_issue_error(hr);
    }
    return result;
}

}  // namespace _com_util

// Raises hr with the error information of the object when it offers some for riid.
void WINAPI _com_issue_errorex(HRESULT hr, IUnknown* object, REFIID riid) {
    IErrorInfo* info = nullptr;
    if (object != nullptr) {
        ISupportErrorInfo* support = nullptr;
        if (SUCCEEDED(object->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)))) {
            if (support->InterfaceSupportsErrorInfo(riid) == S_OK && ::GetErrorInfo(0, &info) != S_OK) {
                info = nullptr;
            }
            support->Release();
        }
    }
    // The handler takes over the reference to info.
    __mingw_com_error_handler(hr, info);
}

_variant_t vtMissing(DISP_E_PARAMNOTFOUND, VT_ERROR);

namespace tyxo {

std::string BstrText(const _bstr_t& text) {
    const char* narrow = static_cast<const char*>(text);
    return narrow ? std::string(narrow) : std::string();
}

}  // namespace tyxo
