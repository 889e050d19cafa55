// The Utilities object: array conversions for scripting clients. It has no state but the
// note of a call that came in through IDispatch, which brings a single byte for a pointer.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>

#include "TyxoPrinter.h"
#include "com/CallLock.h"
#include "com/MethodFrame.h"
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

    // Dispatch marks the call as late-bound for the member it reaches.
    STDMETHODIMP Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* argumentError) override;

    STDMETHODIMP BytePtrToVariantArray(unsigned char* byteArray, LONG byteCount, VARIANT* varArray) override;
    STDMETHODIMP VariantArrayToIntArray(VARIANT varArray, VARIANT* intArray) override;
    STDMETHODIMP VariantArrayToLongArray(VARIANT varArray, VARIANT* longArray) override;
    STDMETHODIMP IntArrayToVariantArray(VARIANT intArray, VARIANT* varArray) override;
    STDMETHODIMP LongArrayToVariantArray(VARIANT longArray, VARIANT* varArray) override;
    STDMETHODIMP ByteArrayToVariantArray(VARIANT byteArray, VARIANT* varArray) override;
    STDMETHODIMP VariantArrayToByteArray(VARIANT varArray, VARIANT* byteArray) override;

    // Runs a member in the method frame. Every member has the same row: no lock, no open
    // check, so there is no table to look a member up in.
    template <class Body>
    HRESULT run(const char* reportName, Body&& body) {
        return RunFrame(*this, &mMethodName, FrameRow{reportName, Lock::None, false}, std::forward<Body>(body));
    }

    // --- What the method frame asks of the object: it has no printer and takes no lock ---
    std::string frameSymbolicName() const { return {}; }
    std::string frameDeviceName() const { return {}; }
    bool frameIsOpen() const { return false; }
    // Utilities needs nothing of a Job, so no call of it waits for one.
    static CallLock* frameCallLock() { return nullptr; }

private:
    // Whether the running call can have brought no more than one byte behind a pointer:
    // one through IDispatch, or one marshalled from another apartment.
    bool oneByteCall() const;

    int mLateBoundCalls = 0;  // Invoke calls under way on this object's thread
};

}  // namespace tyxo::com
