// Dual dispatch by the type library: IDispatch of an interface answered from its ITypeInfo,
// and ISupportErrorInfo for the class's own interface.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

namespace tyxo::comserver {

// The type library of the module's own file (type-library resource 1), loaded the first
// time any type information is asked for and kept for the process; loading is safe from
// several threads at once. A failed load is the answer of every later call too.
class TypeLibrary {
public:
    // The dispatch interface's type information (what GetTypeInfo hands out).
    static HRESULT dispatchInfo(REFIID iid, ITypeInfo** out);
    // The type information of the interface's table of functions, for DispInvoke.
    static HRESULT interfaceInfo(REFIID iid, ITypeInfo** out);
    // The library itself, with a reference for the caller.
    static HRESULT library(ITypeLib** out);
};

template <class Interface>
class DualDispatch : public Interface {
public:
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 1;
        return S_OK;
    }

    STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (index != 0) return DISP_E_BADINDEX;
        return TypeLibrary::dispatchInfo(__uuidof(Interface), out);
    }

    STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        ITypeInfo* info = nullptr;
        HRESULT hr = TypeLibrary::interfaceInfo(__uuidof(Interface), &info);
        if (FAILED(hr)) return hr;
        hr = ::DispGetIDsOfNames(info, names, count, ids);
        info->Release();
        return hr;
    }

    STDMETHODIMP Invoke(DISPID member, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* argumentError) override {
        if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        ITypeInfo* info = nullptr;
        HRESULT hr = TypeLibrary::interfaceInfo(__uuidof(Interface), &info);
        if (FAILED(hr)) return hr;
        hr = ::DispInvoke(static_cast<Interface*>(this), info, member, flags, params, result, exception, argumentError);
        info->Release();
        return hr;
    }
};

template <class Interface>
class SupportErrorInfo : public ISupportErrorInfo {
public:
    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID iid) override { return iid == __uuidof(Interface) ? S_OK : S_FALSE; }
};

}  // namespace tyxo::comserver
