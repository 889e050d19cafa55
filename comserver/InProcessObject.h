// An interface that only this library's objects answer, in their own apartment: it hands
// out the object as its class. Its id is registered nowhere, so COM's marshaller cannot
// build a proxy for it, and a query through a proxy is refused instead of passing a
// foreign pointer off as one of ours.
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace tyxo::comserver {

// {6B0A7C3E-2F1D-4B8E-9C55-3E2A41D7F0B9}
inline constexpr IID IID_IInProcessObject = {
    0x6b0a7c3e, 0x2f1d, 0x4b8e, {0x9c, 0x55, 0x3e, 0x2a, 0x41, 0xd7, 0xf0, 0xb9}};

struct IInProcessObject : public IUnknown {
    // The object as the class of that class id, or null when it is of another class.
    virtual void* STDMETHODCALLTYPE classObject(REFCLSID classId) = 0;
};

// The class object behind a pointer, when it is one of ours of class T in this apartment;
// null otherwise (a proxy, another library's object, another class).
template <class T>
T* InProcessClassObject(IUnknown* unknown) {
    if (unknown == nullptr) return nullptr;
    IInProcessObject* own = nullptr;
    if (FAILED(unknown->QueryInterface(IID_IInProcessObject, reinterpret_cast<void**>(&own))) || own == nullptr)
        return nullptr;
    T* object = static_cast<T*>(own->classObject(T::classId()));
    // The caller holds the object through the pointer it passed in.
    own->Release();
    return object;
}

}  // namespace tyxo::comserver
