// The Utilities object: array conversions for scripting clients; it has no state.
// Members not built yet answer E_NOTIMPL.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>

#include "TyxoPrinter.h"
#include "com/CallLock.h"
#include "comserver/ComObject.h"
#include "comserver/Dispatch.h"
#include "core/ErrorReporting.h"

namespace tyxo::com {

class CUtilities : public comserver::SupportErrorInfo<IUtilities>,
               public comserver::DualDispatch<IUtilities>,
               public ErrorReporting,
               public comserver::ObjectRoot {
public:
    using Interfaces = comserver::DualInterfaceTable<CUtilities, IUtilities>;
    static const CLSID& classId() { return CLSID_Utilities; }
    static constexpr const char* kSourceFile = ".\\Utilities";

    explicit CUtilities(HRESULT& result);
    ~CUtilities() override;

    STDMETHODIMP BytePtrToVariantArray(unsigned char* byteArray, LONG byteCount, VARIANT* varArray) override;
    STDMETHODIMP VariantArrayToIntArray(VARIANT varArray, VARIANT* intArray) override;
    STDMETHODIMP VariantArrayToLongArray(VARIANT varArray, VARIANT* longArray) override;
    STDMETHODIMP IntArrayToVariantArray(VARIANT intArray, VARIANT* varArray) override;
    STDMETHODIMP LongArrayToVariantArray(VARIANT longArray, VARIANT* varArray) override;
    STDMETHODIMP ByteArrayToVariantArray(VARIANT byteArray, VARIANT* varArray) override;
    STDMETHODIMP VariantArrayToByteArray(VARIANT varArray, VARIANT* byteArray) override;

    // --- What the method frame asks of the object: it has no printer and takes no lock ---
    std::string frameSymbolicName() const { return {}; }
    std::string frameDeviceName() const { return {}; }
    bool frameIsOpen() const { return false; }
    // Utilities needs nothing of a Job, so no call of it waits for one.
    static CallLock* frameCallLock() { return nullptr; }
};

}  // namespace tyxo::com
