// The object root of the library's COM classes and the outermost type that completes
// them: reference count, QueryInterface over a table of interface ids, creation with a
// constructor that may fail, FinalConstruct and FinalRelease around the object's life.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <new>

#include "comserver/InProcessObject.h"
#include "comserver/Module.h"

namespace tyxo::comserver {

// One row of a class's QueryInterface table: an interface id and where that interface
// sits in an object of class T.
template <class T>
struct InterfaceEntry {
    const IID* iid;
    void* (*cast)(T* object);
};

template <class T, class Interface>
void* InterfaceOf(T* object) {
    return static_cast<Interface*>(object);
}

// The table of a class with one dual interface and error information. The first row
// gives the object's identity.
template <class T, class Interface>
struct DualInterfaceTable {
    static inline const InterfaceEntry<T> kEntries[] = {
        {&IID_IUnknown, InterfaceOf<T, Interface>},
        {&IID_IDispatch, InterfaceOf<T, Interface>},
        {&__uuidof(Interface), InterfaceOf<T, Interface>},
        {&IID_ISupportErrorInfo, InterfaceOf<T, ISupportErrorInfo>},
    };
};

// The last base of every class. The count is not interlocked: an object lives in one
// apartment and only that apartment's thread calls it.
class ObjectRoot {
public:
    ObjectRoot() = default;
    ObjectRoot(const ObjectRoot&) = delete;
    ObjectRoot& operator=(const ObjectRoot&) = delete;

    // Run once after the constructor; a failure ends the creation.
    HRESULT FinalConstruct() { return S_OK; }
    // Run on the last Release, before the destructor, with the object still whole.
    void FinalRelease() {}

protected:
    ~ObjectRoot() = default;
    ULONG mRefCount = 0;
};

// T completed: T names its class id (classId()), its table (Interfaces::kEntries) and has
// a constructor T(HRESULT&) that stores a failure in its argument.
template <class T>
class ComObject final : public T, public IInProcessObject {
public:
    // What the count holds from the last Release on: calls that FinalRelease makes
    // through the object's own interfaces add and drop references far from zero, so the
    // object is deleted once only.
    static constexpr ULONG kReleasing = 0x40000000;

    static HRESULT Create(IUnknown* outer, REFIID iid, void** out) {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        HRESULT hr = S_OK;
        ComObject* object = nullptr;
        try {
            object = new ComObject(hr);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        if (FAILED(hr)) {
            // Never constructed as far as its life goes: no FinalConstruct, no FinalRelease.
            delete object;
            return hr;
        }
        object->mRefCount = 1;  // the creation's own reference, held through FinalConstruct
        hr = object->T::FinalConstruct();
        if (SUCCEEDED(hr)) hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (iid == IID_IInProcessObject) {
            *out = static_cast<IInProcessObject*>(this);
        } else {
            for (const InterfaceEntry<T>& entry : T::Interfaces::kEntries) {
                if (*entry.iid == iid) {
                    *out = entry.cast(this);
                    break;
                }
            }
        }
        if (*out == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

    STDMETHODIMP_(ULONG) AddRef() override { return ++this->mRefCount; }

    STDMETHODIMP_(ULONG) Release() override {
        const ULONG count = --this->mRefCount;
        if (count == 0) {
            this->mRefCount = kReleasing;
            this->T::FinalRelease();
            delete this;
        }
        return count;
    }

    void* STDMETHODCALLTYPE classObject(REFCLSID classId) override {
        return classId == T::classId() ? static_cast<T*>(this) : nullptr;
    }

private:
    explicit ComObject(HRESULT& hr) : T(hr) { Module::objectCreated(); }
    ~ComObject() { Module::objectDestroyed(); }
};

}  // namespace tyxo::comserver
