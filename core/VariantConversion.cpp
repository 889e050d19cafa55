// VARIANT and SAFEARRAY conversions. Every pointer a client hands in is checked before use,
// and an array is read only as the type it says it holds itself: a VARIANT's declared type
// alone would let a client describe a 3-byte array as 32-bit values.
#include "core/VariantConversion.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "core/DebugTrace.h"

namespace tyxo {
namespace {

// Moves numbers and texts between vectors and COM arrays of two shapes: arrays of VARIANTs, whose
// elements are converted one by one, and arrays of a plain type, copied as one block. The exported
// number functions only pick a template, in which Element ties the C++ type to its VARTYPE.
// Reading passes the type and shape checks before an element is touched. Writing gets its array
// from one replaceable creator, and numbers are filled in while the array is locked. Results are
// HRESULTs, but a failed conversion of a single element throws _com_error.
std::atomic<SafeArrayCreator> gCreator{&::SafeArrayCreateVectorEx};

// The zero is the lower bound, which OneDimensionFromZero demands when such an array is read back.
SAFEARRAY* CreateVector(VARTYPE type, ULONG count) { return gCreator.load()(type, 0, count, nullptr); }

struct SafeArrayDeleter {
    void operator()(SAFEARRAY* array) const { ::SafeArrayDestroy(array); }
};
using OwnedArray = std::unique_ptr<SAFEARRAY, SafeArrayDeleter>;

struct BstrDeleter {
    void operator()(OLECHAR* text) const { ::SysFreeString(text); }
};
using OwnedBstr = std::unique_ptr<OLECHAR, BstrDeleter>;

// Access to an array's data, released on every way out; release() gives the release's result.
class ArrayData {
public:
    explicit ArrayData(SAFEARRAY* array) : mArray(array), mResult(::SafeArrayAccessData(array, &mData)) {}
    ArrayData(const ArrayData&) = delete;
    ArrayData& operator=(const ArrayData&) = delete;
    ~ArrayData() { release(); }
    HRESULT result() const { return mResult; }
    template <typename T>
    T* as() const { return static_cast<T*>(mData); }
    HRESULT release() {
        if (FAILED(mResult)) return S_OK;
        mResult = E_UNEXPECTED;  // released once
        return ::SafeArrayUnaccessData(mArray);
    }

private:
    SAFEARRAY* mArray;
    // Must stay declared before mResult: members are initialized in this order, and
    // SafeArrayAccessData, called for mResult, writes the pointer here. The other way round,
    // nullptr would overwrite it.
    void* mData = nullptr;
    HRESULT mResult;
};

// The vector element types and the VARTYPE each stands for.
template <typename T>
struct Element;
template <>
struct Element<short> {
    static constexpr VARTYPE type = VT_I2;
    static short read(const VARIANT& v) { return v.iVal; }
};
template <>
struct Element<int> {
    static constexpr VARTYPE type = VT_I4;
    static int read(const VARIANT& v) { return v.lVal; }
};
template <>
struct Element<unsigned char> {
    static constexpr VARTYPE type = VT_UI1;
    static unsigned char read(const VARIANT& v) { return v.bVal; }
};

// The field of an array-of-VARIANTs element that a value of each element type goes into.
enum class Field { None, Bits16, Bits32, Float, Double, Bits8 };
struct ElementField {
    VARTYPE type;
    Field field;
};
// A type without a row is refused by VectorToVariantArray. VT_EMPTY and VT_NULL have rows, so they
// are accepted and the elements stay empty.
constexpr ElementField kElementFields[] = {
    {VT_EMPTY, Field::None},   {VT_NULL, Field::None},                               //
    {VT_I2, Field::Bits16},    {VT_UI2, Field::Bits16},  {VT_BOOL, Field::Bits16},   // 1 stays 1
    {VT_I4, Field::Bits32},    {VT_UI4, Field::Bits32},  {VT_INT, Field::Bits32},    //
    {VT_UINT, Field::Bits32},  {VT_R4, Field::Float},    {VT_R8, Field::Double},     //
    {VT_DATE, Field::Double},  {VT_I1, Field::Bits8},    {VT_UI1, Field::Bits8},     //
};

const ElementField* FindField(VARTYPE type) {
    for (const ElementField& row : kElementFields) {
        if (row.type == type) return &row;
    }
    return nullptr;
}

// A wider value keeps its low bits.
void Store(VARIANT& element, const ElementField& row, int value) {
    switch (row.field) {
        case Field::None: return;  // stays VT_EMPTY
        case Field::Bits16: element.iVal = static_cast<SHORT>(value); break;
        case Field::Bits32: element.lVal = static_cast<LONG>(value); break;
        case Field::Float: element.fltVal = static_cast<float>(value); break;
        case Field::Double: element.dblVal = static_cast<double>(value); break;
        // bVal and cVal share one byte, so this serves VT_I1 as well: 200 reads back there as -56,
        // and 300 stored as VT_UI1 becomes 44.
        case Field::Bits8: element.bVal = static_cast<BYTE>(value & 0xFF); break;
    }
    element.vt = row.type;
}

// The VARIANT a reference to a VARIANT stands for; null when the reference is null.
const VARIANT* Referenced(const VARIANT* variant) {
    // Follows one level only; a reference found behind it is handed back as it is.
    if (variant != nullptr && variant->vt == (VT_BYREF | VT_VARIANT)) return variant->pvarVal;
    return variant;
}

// The array's own element type and size, as it was created.
bool ArrayHolds(SAFEARRAY* array, VARTYPE type, size_t elementSize) {
    VARTYPE own = VT_EMPTY;
    if (FAILED(::SafeArrayGetVartype(array, &own))) return false;
    // The match is exact: an array created as VT_INT is not taken for VT_I4, though both have
    // 4-byte elements. The size is what the block copy in TypedArrayToVector relies on.
    return own == type && array->cbElements == elementSize;
}

// After S_OK, upper + 1 is the element count. An empty vector has the bounds 0 and -1, which pass
// and count as 0.
HRESULT OneDimensionFromZero(SAFEARRAY* array, LONG& upper) {
    if (::SafeArrayGetDim(array) != 1) return E_UNEXPECTED;
    LONG lower = 0;
    HRESULT hr = ::SafeArrayGetUBound(array, 1, &upper);
    if (FAILED(hr)) return hr;
    hr = ::SafeArrayGetLBound(array, 1, &lower);
    if (FAILED(hr)) return hr;
    return lower == 0 ? S_OK : E_UNEXPECTED;
}

// Gives the value directly when the tag already fits and otherwise lets COM convert it: the text
// "12" gives 12, while 70000 asked for as a short overflows and ends in a thrown _com_error.
template <typename T>
T VariantTo(const VARIANT& element) {
    if (element.vt == Element<T>::type) return Element<T>::read(element);
    // A reference is followed by the conversion; a null one cannot be.
    if ((element.vt & VT_BYREF) != 0 && element.byref == nullptr) _com_issue_error(DISP_E_TYPEMISMATCH);
    VARIANT converted;
    ::VariantInit(&converted);
    const HRESULT hr = ::VariantChangeType(&converted, const_cast<VARIANT*>(&element), 0, Element<T>::type);
    if (FAILED(hr)) _com_issue_error(hr);
    const T value = Element<T>::read(converted);
    ::VariantClear(&converted);
    return value;
}

// Output is cleared only after the checks, so a refused array leaves it unchanged, while a failure
// at one element leaves the values before it in output.
template <typename T>
HRESULT VariantArrayToVector(const VARIANT* input, std::vector<T>& output) {
    if (!IsSafeArrayOfType(input, VT_VARIANT)) return DISP_E_TYPEMISMATCH;
    SAFEARRAY* array = GetSafeArrayOfVariant(input);
    if (array == nullptr || !ArrayHolds(array, VT_VARIANT, sizeof(VARIANT))) return DISP_E_TYPEMISMATCH;
    LONG upper = 0;
    const HRESULT hr = OneDimensionFromZero(array, upper);
    if (FAILED(hr)) return hr;
    output.clear();
    for (LONG index = 0; index <= upper; ++index) {
        // A fresh element for each round: SafeArrayGetElement fills it with a copy, which the
        // destructor frees even when VariantTo throws.
        _variant_t element;
        const HRESULT got = ::SafeArrayGetElement(array, &index, &element);
        if (FAILED(got)) return got;
        output.push_back(VariantTo<T>(element));
    }
    return S_OK;
}

// Output receives an array as long as the input even when elementType is refused, together with
// DISP_E_TYPEMISMATCH.
template <typename T>
HRESULT VectorToVariantArray(const std::vector<T>& input, VARIANT* output, VARTYPE elementType) {
    if (output == nullptr) return E_POINTER;
    HRESULT hr = ::VariantClear(output);
    if (FAILED(hr)) return hr;
    OwnedArray array(CreateVector(VT_VARIANT, static_cast<ULONG>(input.size())));
    if (!array) return E_OUTOFMEMORY;
    // Declared after array, so that on an early return the access is given back first; a locked
    // array cannot be destroyed.
    ArrayData data(array.get());
    if (FAILED(data.result())) return data.result();
    const ElementField* row = FindField(elementType);
    VARIANT* elements = data.as<VARIANT>();
    for (size_t i = 0; i < input.size() && row != nullptr; ++i) Store(elements[i], *row, static_cast<int>(input[i]));
    // Unlocked before the hand-over. Output takes the array even when this fails, so it has an
    // owner either way.
    hr = data.release();
    output->vt = VT_ARRAY | VT_VARIANT;
    output->parray = array.release();
    if (FAILED(hr)) return hr;
    return row != nullptr ? S_OK : DISP_E_TYPEMISMATCH;  // the elements of a refused type stay VT_EMPTY
}

// An empty or null VARIANT counts as an empty vector. Otherwise the values are gathered in a local
// and swapped in at the end, so output keeps its content on any failure.
template <typename T>
HRESULT TypedArrayToVector(const VARIANT* input, std::vector<T>& output) {
    if (IsEmptyOrNullVariant(input)) {
        output.clear();
        return S_OK;
    }
    constexpr VARTYPE type = Element<T>::type;
    if (!IsSafeArrayOfType(input, type)) return E_UNEXPECTED;
    SAFEARRAY* array = GetSafeArrayOfVariant(input);
    if (array == nullptr || !ArrayHolds(array, type, sizeof(T))) return E_UNEXPECTED;
    LONG upper = 0;
    HRESULT hr = OneDimensionFromZero(array, upper);
    if (FAILED(hr)) return hr;
    std::vector<T> values(static_cast<size_t>(upper + 1));
    ArrayData data(array);
    if (FAILED(data.result())) return data.result();
    if (!values.empty()) std::memcpy(values.data(), data.as<T>(), values.size() * sizeof(T));
    hr = data.release();
    if (FAILED(hr)) return hr;
    output.swap(values);
    return S_OK;
}

template <typename T>
HRESULT VectorToTypedArray(const std::vector<T>& input, VARIANT* output) {
    if (output == nullptr) return E_POINTER;
    // An empty vector creates no array and leaves output as it was.
    if (input.empty()) return S_OK;
    SAFEARRAY* array = nullptr;
    HRESULT hr = CreateVariantSafeArray(output, Element<T>::type, static_cast<ULONG>(input.size()), &array);
    if (FAILED(hr)) return hr;
    ArrayData data(array);
    if (FAILED(data.result())) return data.result();
    std::memcpy(data.as<T>(), input.data(), input.size() * sizeof(T));
    return data.release();
}

}  // namespace

// Returns the creator used until now, so that a caller can put it back; null selects the system's.
SafeArrayCreator SetSafeArrayCreator(SafeArrayCreator creator) {
    return gCreator.exchange(creator != nullptr ? creator : &::SafeArrayCreateVectorEx);
}

HRESULT VariantArrayToShortVector(const VARIANT* input, std::vector<short>& output) {
    return VariantArrayToVector(input, output);
}
HRESULT VariantArrayToIntVector(const VARIANT* input, std::vector<int>& output) {
    return VariantArrayToVector(input, output);
}
HRESULT VariantArrayToByteVector(const VARIANT* input, std::vector<unsigned char>& output) {
    return VariantArrayToVector(input, output);
}

HRESULT ShortVectorToVariantArray(const std::vector<short>& input, VARIANT* output, VARTYPE elementType) {
    return VectorToVariantArray(input, output, elementType);
}
HRESULT IntVectorToVariantArray(const std::vector<int>& input, VARIANT* output, VARTYPE elementType) {
    return VectorToVariantArray(input, output, elementType);
}
HRESULT ByteVectorToVariantArray(const std::vector<unsigned char>& input, VARIANT* output, VARTYPE elementType) {
    return VectorToVariantArray(input, output, elementType);
}

HRESULT TypedSafeArrayToShortVector(const VARIANT* input, std::vector<short>& output) {
    return TypedArrayToVector(input, output);
}
HRESULT TypedSafeArrayToIntVector(const VARIANT* input, std::vector<int>& output) {
    return TypedArrayToVector(input, output);
}
HRESULT TypedSafeArrayToByteVector(const VARIANT* input, std::vector<unsigned char>& output) {
    return TypedArrayToVector(input, output);
}

HRESULT ShortVectorToTypedSafeArray(const std::vector<short>& input, VARIANT* output) {
    return VectorToTypedArray(input, output);
}
HRESULT IntVectorToTypedSafeArray(const std::vector<int>& input, VARIANT* output) {
    return VectorToTypedArray(input, output);
}
HRESULT ByteVectorToTypedSafeArray(const std::vector<unsigned char>& input, VARIANT* output) {
    return VectorToTypedArray(input, output);
}

HRESULT CreateVariantSafeArray(VARIANT* variant, VARTYPE type, ULONG count, SAFEARRAY** created) {
    DebugTrace("CreateVariantSafeArray - type:%u, count:%lu", type, count);
    if (variant != nullptr && variant->vt == (VT_BYREF | VT_VARIANT)) {
        variant = variant->pvarVal;  // the client's own VARIANT receives the array
        if (variant != nullptr && variant->vt == (VT_BYREF | VT_VARIANT)) return DISP_E_TYPEMISMATCH;
    }
    if (variant == nullptr) return E_POINTER;
    const bool byReference = (variant->vt & VT_BYREF) != 0;
    // Only a reference to an array has room for one; another kind would be overrun. The
    // client frees what its slot holds as the type it declared, so that type is kept.
    if (byReference && (variant->vt & VT_ARRAY) == 0) return DISP_E_TYPEMISMATCH;
    if (byReference && (variant->vt & VT_TYPEMASK) != type) return DISP_E_TYPEMISMATCH;
    SAFEARRAY** reference = byReference ? variant->pparray : nullptr;
    if (byReference && reference == nullptr) return E_POINTER;
    const HRESULT hr = ::VariantClear(variant);
    if (FAILED(hr)) return hr;
    ::VariantInit(variant);
    SAFEARRAY* array = CreateVector(type, count);
    if (array == nullptr) return E_OUTOFMEMORY;
    if (byReference) {
        variant->vt = VT_BYREF | VT_ARRAY | type;
        variant->pparray = reference;
        *reference = array;
    } else {
        variant->vt = VT_ARRAY | type;
        variant->parray = array;
    }
    if (created != nullptr) *created = array;
    return S_OK;
}

// VT_TYPEMASK drops the array and reference bits, so VT_BYREF | VT_ARRAY | VT_I2, 0x6002, still
// matches VT_I2. Only the tag is looked at here; ArrayHolds asks the array itself.
bool IsSafeArrayOfType(const VARIANT* variant, VARTYPE type) {
    const VARIANT* target = Referenced(variant);
    return target != nullptr && (target->vt & VT_ARRAY) != 0 && (target->vt & VT_TYPEMASK) == type;
}

// The result is borrowed and can be null even for a VARIANT tagged as an array, so callers have to
// test it.
SAFEARRAY* GetSafeArrayOfVariant(const VARIANT* variant) {
    if (IsEmptyOrNullVariant(variant)) return nullptr;
    const VARIANT* target = Referenced(variant);
    if (target == nullptr || (target->vt & VT_ARRAY) == 0) return nullptr;
    if ((target->vt & VT_BYREF) != 0) return target->pparray != nullptr ? *target->pparray : nullptr;
    return target->parray;
}

// A null pointer does not count as empty: the result is false, and the array readers then refuse
// it.
bool IsEmptyOrNullVariant(const VARIANT* variant) {
    const VARIANT* target = Referenced(variant);
    return target != nullptr && (target->vt == VT_EMPTY || target->vt == VT_NULL);
}

short VariantToShort(const VARIANT& element) { return VariantTo<short>(element); }
int VariantToInt(const VARIANT& element) { return VariantTo<int>(element); }
unsigned char VariantToByte(const VARIANT& element) { return VariantTo<unsigned char>(element); }

HRESULT WStringVectorToVariant(const std::vector<std::wstring>& input, VARIANT* output) {
    if (output == nullptr) return E_POINTER;
    if (input.empty()) return S_OK;
    // Read before VariantClear wipes the tag. A VARIANT tagged VT_VARIANT, with or without the
    // array bit, asks for VARIANT elements; any other tag gets BSTRs.
    const VARTYPE type = (output->vt & VT_TYPEMASK) == VT_VARIANT ? VT_VARIANT : VT_BSTR;
    HRESULT hr = ::VariantClear(output);
    if (FAILED(hr)) return hr;
    OwnedArray array(CreateVector(type, static_cast<ULONG>(input.size())));
    if (!array) return E_OUTOFMEMORY;
    for (LONG index = 0; index < static_cast<LONG>(input.size()); ++index) {
        const std::wstring& text = input[static_cast<size_t>(index)];
        OwnedBstr copy(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
        if (!copy) return E_OUTOFMEMORY;
        // Both forms copy the text in; the temporary goes with copy.
        if (type == VT_VARIANT) {
            // A plain VARIANT and not a _variant_t, whose destructor would free the BSTR that copy
            // also frees.
            VARIANT element;
            element.vt = VT_BSTR;
            element.bstrVal = copy.get();
            hr = ::SafeArrayPutElement(array.get(), &index, &element);
        } else {
            // For a BSTR array the call takes the BSTR itself, not a pointer to it.
            hr = ::SafeArrayPutElement(array.get(), &index, copy.get());
        }
        if (FAILED(hr)) return hr;
    }
    // Set only once every text is in; when a step after the clear fails, output stays VT_EMPTY and
    // the array is destroyed with the texts it holds.
    output->vt = VT_ARRAY | type;
    output->parray = array.release();
    return S_OK;
}

}  // namespace tyxo
