// The class-object map, one table of the classes the library serves, and the class
// factory that DllGetClassObject hands out for a row of it.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <span>

namespace tyxo::comserver {

using CreateFunction = HRESULT (*)(IUnknown* outer, REFIID iid, void** out);

struct ClassEntry {
    const CLSID* classId;
    CreateFunction create;
    UINT registryScript;  // the "REGISTRY" resource that registers the class
};

using ClassMap = std::span<const ClassEntry>;

// The factory of the map's row for classId, queried for iid; CLASS_E_CLASSNOTAVAILABLE
// for a class not in the map.
HRESULT GetClassObject(ClassMap map, REFCLSID classId, REFIID iid, void** out);

// Each factory counts as an object of the module while it lives.
class ClassFactory final : public IClassFactory {
public:
    explicit ClassFactory(CreateFunction create);
    ClassFactory(const ClassFactory&) = delete;
    ClassFactory& operator=(const ClassFactory&) = delete;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    STDMETHODIMP LockServer(BOOL lock) override;

private:
    ~ClassFactory();
    LONG mRefCount = 0;
    CreateFunction mCreate;
};

}  // namespace tyxo::comserver
