// The class factory and the class-object lookup.
#include "comserver/ClassFactory.h"

#include <new>

#include "comserver/Module.h"

namespace tyxo::comserver {

// Turns a class id into a factory and a factory into objects. GetClassObject finds the row for the
// id and builds a ClassFactory around its create function, which CreateInstance later calls with
// the caller's arguments unchanged. Factories and LockServer both report to Module.
ClassFactory::ClassFactory(CreateFunction create) : mCreate(create) { Module::objectCreated(); }

ClassFactory::~ClassFactory() { Module::objectDestroyed(); }

STDMETHODIMP ClassFactory::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
}

// A class object may be called from any apartment of the process.
STDMETHODIMP_(ULONG) ClassFactory::AddRef() { return static_cast<ULONG>(::InterlockedIncrement(&mRefCount)); }

STDMETHODIMP_(ULONG) ClassFactory::Release() {
    // The count is kept in a local because the object's members are gone after the delete.
    const LONG count = ::InterlockedDecrement(&mRefCount);
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
}

STDMETHODIMP ClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) { return mCreate(outer, iid, out); }

STDMETHODIMP ClassFactory::LockServer(BOOL lock) {
    if (lock) {
        Module::lock();
    } else {
        Module::unlock();
    }
    return S_OK;
}

HRESULT GetClassObject(ClassMap map, REFCLSID classId, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    for (const ClassEntry& entry : map) {
        if (*entry.classId != classId) continue;
        ClassFactory* factory = new (std::nothrow) ClassFactory(entry.create);
        if (factory == nullptr) return E_OUTOFMEMORY;
        // The count starts at zero, so this reference keeps the factory alive through the query.
        // On success it goes 1, 2, then back to 1, held by the caller; if the interface is
        // refused, Release takes it from 1 to 0 and deletes the factory.
        factory->AddRef();
        const HRESULT hr = factory->QueryInterface(iid, out);
        factory->Release();
        return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace tyxo::comserver
