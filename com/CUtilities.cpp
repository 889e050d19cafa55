// The Utilities object's life; its members follow.
#include "com/CUtilities.h"

#include "com/Library.h"

namespace tyxo::com {

CUtilities::CUtilities(HRESULT& /*result*/) : ErrorReporting(kEventSourceName, &CLSID_Utilities, &IID_IUtilities) {}

CUtilities::~CUtilities() = default;

STDMETHODIMP CUtilities::BytePtrToVariantArray(unsigned char* byteArray, LONG byteCount, VARIANT* varArray) {
    return E_NOTIMPL;
}

STDMETHODIMP CUtilities::VariantArrayToIntArray(VARIANT varArray, VARIANT* intArray) { return E_NOTIMPL; }

STDMETHODIMP CUtilities::VariantArrayToLongArray(VARIANT varArray, VARIANT* longArray) { return E_NOTIMPL; }

STDMETHODIMP CUtilities::IntArrayToVariantArray(VARIANT intArray, VARIANT* varArray) { return E_NOTIMPL; }

STDMETHODIMP CUtilities::LongArrayToVariantArray(VARIANT longArray, VARIANT* varArray) { return E_NOTIMPL; }

STDMETHODIMP CUtilities::ByteArrayToVariantArray(VARIANT byteArray, VARIANT* varArray) { return E_NOTIMPL; }

STDMETHODIMP CUtilities::VariantArrayToByteArray(VARIANT varArray, VARIANT* byteArray) { return E_NOTIMPL; }

}  // namespace tyxo::com
