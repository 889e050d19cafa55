// The Utilities object: methods 2 to 7 convert an array into a vector and the vector into
// the out-VARIANT; BytePtrToVariantArray copies a client's bytes into a byte array.
#include "com/CUtilities.h"

#include <objidl.h>

#include <vector>

#include "com/Library.h"
#include "com/MethodFrame.h"
#include "comserver/OwnedTypes.h"
#include "core/StatusCodes.h"
#include "core/VariantConversion.h"

namespace tyxo::com {

namespace {

constexpr char kOneByteOnly[] =
    "Only one byte reaches a call through IDispatch or from another apartment: byteCount must be 1.";

// A conversion into a vector, then from it into the out-VARIANT when the first did not fail;
// a non-zero result is the method's failure.
template <class T, class From, class To>
void Convert(From from, To to, const VARIANT* input, VARIANT* output) {
    std::vector<T> values;
    long result = from(input, values);
    if (result >= 0) result = to(values, output);
    if (result != 0) throw result;
}

// The same, for a second conversion that also takes the element type of the VARIANTs.
template <class T, VARTYPE elementType, HRESULT (*to)(const std::vector<T>&, VARIANT*, VARTYPE)>
HRESULT ToVariants(const std::vector<T>& values, VARIANT* output) {
    return to(values, output, elementType);
}

// Counts the Invoke calls under way, so that the member they reach knows how it was called.
class LateBoundCall {
public:
    explicit LateBoundCall(int& count) : mCount(count) { ++mCount; }
    ~LateBoundCall() { --mCount; }
    LateBoundCall(const LateBoundCall&) = delete;
    LateBoundCall& operator=(const LateBoundCall&) = delete;

private:
    int& mCount;
};

}  // namespace

CUtilities::CUtilities(HRESULT& /*result*/) : ErrorReporting(kEventSourceName, &CLSID_Utilities, &IID_IUtilities) {}

CUtilities::~CUtilities() = default;

STDMETHODIMP CUtilities::Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                                VARIANT* result, EXCEPINFO* exception, UINT* argumentError) {
    LateBoundCall call(mLateBoundCalls);
    return comserver::DualDispatch<IUtilities>::Invoke(member, iid, locale, flags, params, result, exception,
                                                       argumentError);
}

bool CUtilities::oneByteCall() const {
    if (mLateBoundCalls > 0) return true;
    // A call that came through COM's channel has a call context; one on the vtable has none.
    IServerSecurity* security = nullptr;
    if (SUCCEEDED(::CoGetCallContext(IID_IServerSecurity, reinterpret_cast<void**>(&security))) &&
        security != nullptr) {
        security->Release();
        return true;
    }
    return false;
}

STDMETHODIMP CUtilities::BytePtrToVariantArray(unsigned char* byteArray, LONG byteCount, VARIANT* varArray) {
    constexpr char name[] = "BytePtrToVariantArray";
    return run(name, [&] {
        auto refuse = [&](const char* description) { throw Error(name, status::InvalidArgument, Retry, description); };
        // Nothing is read or written through a pointer before it is known to be there, and a
        // count is never trusted beyond what the call can have carried.
        if (varArray == nullptr || byteArray == nullptr || byteCount <= 0) refuse(nullptr);
        if (byteCount > 1 && oneByteCall()) refuse(kOneByteOnly);
        if (varArray->vt != VT_EMPTY && (varArray->vt & VT_BYREF) == 0) refuse(nullptr);

        // What the out-VARIANT held is empty or a reference, which owns nothing: it is let go.
        ::VariantInit(varArray);
        // The array stays with made until every byte is in, so a failure frees it.
        comserver::UniqueVariant made;
        SAFEARRAY* array = nullptr;
        HRESULT hr = CreateVariantSafeArray(made.get(), VT_UI1, static_cast<ULONG>(byteCount), &array);
        if (FAILED(hr)) throw static_cast<long>(hr);
        for (LONG index = 0; index < byteCount; ++index) {
            hr = ::SafeArrayPutElement(array, &index, byteArray + index);
            if (FAILED(hr)) throw static_cast<long>(hr);
        }
        made.release(varArray);
    });
}

STDMETHODIMP CUtilities::VariantArrayToIntArray(VARIANT varArray, VARIANT* intArray) {
    return run("VariantArrayToIntArray",
               [&] { Convert<short>(VariantArrayToShortVector, ShortVectorToTypedSafeArray, &varArray, intArray); });
}

STDMETHODIMP CUtilities::VariantArrayToLongArray(VARIANT varArray, VARIANT* longArray) {
    return run("VariantArrayToLongArray",
               [&] { Convert<int>(VariantArrayToIntVector, IntVectorToTypedSafeArray, &varArray, longArray); });
}

STDMETHODIMP CUtilities::IntArrayToVariantArray(VARIANT intArray, VARIANT* varArray) {
    return run("IntArrayToVariantArray", [&] {
        Convert<short>(TypedSafeArrayToShortVector, ToVariants<short, VT_I2, ShortVectorToVariantArray>, &intArray,
                       varArray);
    });
}

STDMETHODIMP CUtilities::LongArrayToVariantArray(VARIANT longArray, VARIANT* varArray) {
    return run("LongArrayToVariantArray", [&] {
        Convert<int>(TypedSafeArrayToIntVector, ToVariants<int, VT_I4, IntVectorToVariantArray>, &longArray, varArray);
    });
}

STDMETHODIMP CUtilities::ByteArrayToVariantArray(VARIANT byteArray, VARIANT* varArray) {
    return run("ByteArrayToVariantArray", [&] {
        Convert<unsigned char>(TypedSafeArrayToByteVector,
                               ToVariants<unsigned char, VT_UI1, ByteVectorToVariantArray>, &byteArray, varArray);
    });
}

STDMETHODIMP CUtilities::VariantArrayToByteArray(VARIANT varArray, VARIANT* byteArray) {
    return run("VariantArrayToByteArray", [&] {
        Convert<unsigned char>(VariantArrayToByteVector, ByteVectorToTypedSafeArray, &varArray, byteArray);
    });
}

}  // namespace tyxo::com
