// The VARIANT, SAFEARRAY and text conversions of the COM boundary. The arrays handed in are
// built here with the system's own OLE Automation calls, in every shape a client may send.
#include "core/VariantConversion.h"

#include "core/StringConversion.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tyxo {
namespace {

// An HRESULT as a failing test names it: its value and, for those met here, its name.
std::string HrText(HRESULT hr) {
    // Names are looked up by value. A code without a row is still readable, since its number is
    // printed in either case.
    static const struct {
        HRESULT hr;
        const char* name;
    } kNames[] = {{S_OK, "S_OK"},
                  {E_POINTER, "E_POINTER"},
                  {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
                  {E_UNEXPECTED, "E_UNEXPECTED"},
                  {DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH"},
                  {DISP_E_OVERFLOW, "DISP_E_OVERFLOW"}};
    char text[16];
    // HRESULT is a signed long, and the cast gives %lX the unsigned value it expects. E_POINTER
    // prints as 0x80004003, and with the closing zero the 10 characters fit the 16-byte buffer.
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    for (const auto& row : kNames) {
        // Number and name together keep the texts of different codes apart, so comparing two
        // HrText results is as strict as comparing the HRESULTs.
        if (row.hr == hr) return std::string(text) + " " + row.name;
    }
    return text;
}

// Builds the array of VARIANTs a client would send. SafeArrayPutElement copies each VARIANT, so
// the vector may go away afterwards; the array belongs to the caller. An empty vector gives a
// valid array with no elements.
SAFEARRAY* VariantArray(const std::vector<_variant_t>& elements, LONG lower = 0) {
    SAFEARRAY* array = ::SafeArrayCreateVector(VT_VARIANT, lower, static_cast<ULONG>(elements.size()));
    for (LONG i = 0; i < static_cast<LONG>(elements.size()); ++i) {
        // Indexes start at the lower bound, not at 0: with lower 1 the first element goes to index
        // 1.
        LONG index = lower + i;
        ::SafeArrayPutElement(array, &index, const_cast<_variant_t*>(&elements[static_cast<size_t>(i)]));
    }
    return array;
}

// T must have the size of one element of type, such as short with VT_I2 or int with VT_I4, because
// SafeArrayPutElement copies as many bytes as the array's own element type has.
template <typename T>
SAFEARRAY* TypedArray(VARTYPE type, const std::vector<T>& values) {
    SAFEARRAY* array = ::SafeArrayCreateVector(type, 0, static_cast<ULONG>(values.size()));
    for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) {
        ::SafeArrayPutElement(array, &i, const_cast<T*>(&values[static_cast<size_t>(i)]));
    }
    return array;
}

// A VARIANT that owns array and declares it VT_ARRAY | declared, whatever the array holds.
_variant_t Holding(SAFEARRAY* array, VARTYPE declared) {
    _variant_t variant;
    // Set by hand, so the declared type can differ from what the array holds. The tests of refused
    // shapes need exactly such VARIANTs. When the variant is destroyed, it frees the array.
    variant.vt = VT_ARRAY | declared;
    variant.parray = array;
    return variant;
}

_variant_t Bstr(const wchar_t* text) { return _variant_t(text); }

// Asks the array itself for its element type, which may differ from the type in the vt of the
// VARIANT around it.
VARTYPE OwnType(SAFEARRAY* array) {
    VARTYPE type = VT_EMPTY;
    ::SafeArrayGetVartype(array, &type);
    return type;
}

template <typename T>
std::vector<T> TypedValues(SAFEARRAY* array) {
    // Assumes one dimension with lower bound 0. An array without elements has the upper bound -1,
    // which gives an empty vector; an upper bound of 4 gives five values.
    LONG upper = -1;
    ::SafeArrayGetUBound(array, 1, &upper);
    std::vector<T> values(static_cast<size_t>(upper + 1));
    for (LONG i = 0; i <= upper; ++i) ::SafeArrayGetElement(array, &i, &values[static_cast<size_t>(i)]);
    return values;
}

// Returns a copy of the element. The _variant_t frees what the copy owns, such as a BSTR, and the
// array keeps its own.
_variant_t ElementAt(SAFEARRAY* array, LONG index) {
    _variant_t element;
    ::SafeArrayGetElement(array, &index, &element);
    return element;
}

// ------------------------------------------------------------------ reading arrays of VARIANTs

TEST(VariantArrayToVector, EachElementIsConvertedToTheVectorType) {
    // Three source types in one array, a 16-bit integer, a text and a double, so each element
    // needs a conversion of its own. The same input is then read three times, which also shows
    // that reading leaves it usable.
    _variant_t input = Holding(VariantArray({_variant_t(short{5}, VT_I2), Bstr(L"7"), _variant_t(2.6)}), VT_VARIANT);
    std::vector<short> shorts;
    ASSERT_EQ(HrText(VariantArrayToShortVector(&input, shorts)), HrText(S_OK));
    EXPECT_EQ(shorts, (std::vector<short>{5, 7, 3})) << "VariantChangeType rounds 2.6 up";
    std::vector<int> ints;
    ASSERT_EQ(HrText(VariantArrayToIntVector(&input, ints)), HrText(S_OK));
    EXPECT_EQ(ints, (std::vector<int>{5, 7, 3}));
    std::vector<unsigned char> bytes;
    ASSERT_EQ(HrText(VariantArrayToByteVector(&input, bytes)), HrText(S_OK));
    EXPECT_EQ(bytes, (std::vector<unsigned char>{5, 7, 3}));
}

// A bad element is reported by an exception, while a bad array shape is reported by the returned
// HRESULT. Callers of the array readers have to be ready for both.
TEST(VariantArrayToVector, AnElementThatCannotBeConvertedThrowsItsHResult) {
    _variant_t input = Holding(VariantArray({_variant_t(short{1}, VT_I2), Bstr(L"seven")}), VT_VARIANT);
    std::vector<short> shorts;
    try {
        VariantArrayToShortVector(&input, shorts);
        // Reached only if nothing was thrown. Without it, a reader that swallowed the error would
        // pass.
        FAIL() << "expected a _com_error";
    } catch (const _com_error& error) {
        EXPECT_EQ(HrText(error.Error()), HrText(DISP_E_TYPEMISMATCH));
    }
}

// A value that is no number gives a type mismatch, while a number outside the target range gives
// an overflow: 70000 exceeds 32767, 256 exceeds 255, -1 is below 0 and 1e10 exceeds 2147483647.
// Nothing is cut down to fit.
TEST(VariantToElement, ConversionFailuresCarryVariantChangeTypesHResult) {
    const struct {
        const char* what;
        _variant_t element;
        std::function<void(const VARIANT&)> convert;
        HRESULT expected;
    } kCases[] = {
        {"a text to short", Bstr(L"abc"), [](const VARIANT& v) { VariantToShort(v); }, DISP_E_TYPEMISMATCH},
        {"70000 to short", _variant_t(70000L), [](const VARIANT& v) { VariantToShort(v); }, DISP_E_OVERFLOW},
        {"256 to byte", _variant_t(256L), [](const VARIANT& v) { VariantToByte(v); }, DISP_E_OVERFLOW},
        {"-1 to byte", _variant_t(short{-1}, VT_I2), [](const VARIANT& v) { VariantToByte(v); }, DISP_E_OVERFLOW},
        {"1e10 to int", _variant_t(1e10), [](const VARIANT& v) { VariantToInt(v); }, DISP_E_OVERFLOW},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        try {
            c.convert(c.element);
            // Not fatal, unlike FAIL, so the remaining cases still run.
            ADD_FAILURE() << "expected a _com_error";
        } catch (const _com_error& error) {
            EXPECT_EQ(HrText(error.Error()), HrText(c.expected));
        }
    }
    // The limits themselves are accepted: the lowest short, the lowest int and the highest byte
    // convert without an overflow.
    EXPECT_EQ(VariantToShort(_variant_t(short{-32768}, VT_I2)), -32768);
    EXPECT_EQ(VariantToInt(_variant_t(static_cast<long>(INT_MIN), VT_I4)), INT_MIN);
    EXPECT_EQ(VariantToByte(_variant_t(BYTE{255})), 255);
    EXPECT_EQ(VariantToInt(Bstr(L"-12")), -12);
}

// ------------------------------------------------------------------ shapes that are refused

enum class Reader { VariantShorts, VariantInts, VariantBytes, TypedShorts, TypedInts, TypedBytes };

// Runs one of the six readers and hands the result back as ints, so that a single table of cases
// can cover them. The int readers write straight into out; the others fill a local vector that is
// widened afterwards.
HRESULT Read(Reader reader, const VARIANT* input, std::vector<int>& out) {
    std::vector<short> shorts;
    std::vector<unsigned char> bytes;
    HRESULT hr = S_OK;
    switch (reader) {
        case Reader::VariantShorts: hr = VariantArrayToShortVector(input, shorts); break;
        case Reader::VariantInts: return VariantArrayToIntVector(input, out);
        case Reader::VariantBytes: hr = VariantArrayToByteVector(input, bytes); break;
        case Reader::TypedShorts: hr = TypedSafeArrayToShortVector(input, shorts); break;
        case Reader::TypedInts: return TypedSafeArrayToIntVector(input, out);
        case Reader::TypedBytes: hr = TypedSafeArrayToByteVector(input, bytes); break;
    }
    // Copied only when there is something to copy. A short or byte reader that yields nothing
    // leaves out as it was, so out says nothing about how such a reader treats its own vector.
    if (!shorts.empty()) out.assign(shorts.begin(), shorts.end());
    if (!bytes.empty()) out.assign(bytes.begin(), bytes.end());
    return hr;
}

SAFEARRAY* TwoDimensions(VARTYPE type) {
    // Two elements from lower bound 0 in both dimensions, so the number of dimensions is the one
    // thing a reader can object to.
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    return ::SafeArrayCreate(type, 2, bounds);
}

// The readers of VARIANT arrays tell two failures apart: DISP_E_TYPEMISMATCH when the input is no
// array of VARIANTs, E_UNEXPECTED when it is one but has the wrong bounds or dimensions. The typed
// readers answer E_UNEXPECTED in all these cases. Among them is a VT_I4 declaration over three
// bytes, where trusting the declaration would read 3 * 4 = 12 bytes from a 3-byte array.
TEST(ArrayToVector, ShapesThatAreNotOneDimensionalArraysOfTheRightTypeAreRefused) {
    // Static, so the lambdas can use it without a capture and its address is still good after the
    // lambda that stored it has returned.
    static SAFEARRAY* nullArray = nullptr;
    const struct {
        const char* what;
        // A factory, so the VARIANT is built when its case runs and is released before the next
        // one.
        std::function<_variant_t()> make;
        Reader reader;
        HRESULT expected;
    } kCases[] = {
        {"VARIANTs from lower bound 1", [] { return Holding(VariantArray({_variant_t(1L)}, 1), VT_VARIANT); },
         Reader::VariantInts, E_UNEXPECTED},
        {"VARIANTs in two dimensions", [] { return Holding(TwoDimensions(VT_VARIANT), VT_VARIANT); },
         Reader::VariantShorts, E_UNEXPECTED},
        {"a VT_I2 array where VARIANTs are expected",
         [] { return Holding(TypedArray<short>(VT_I2, {1, 2}), VT_I2); }, Reader::VariantShorts, DISP_E_TYPEMISMATCH},
        {"a text where VARIANTs are expected", [] { return Bstr(L"1,2"); }, Reader::VariantBytes,
         DISP_E_TYPEMISMATCH},
        {"an empty VARIANT where VARIANTs are expected", [] { return _variant_t(); }, Reader::VariantInts,
         DISP_E_TYPEMISMATCH},
        {"declared VARIANTs over a VT_I2 array", [] { return Holding(TypedArray<short>(VT_I2, {1, 2}), VT_VARIANT); },
         Reader::VariantShorts, DISP_E_TYPEMISMATCH},
        {"declared VARIANTs without an array", [] { return Holding(nullArray, VT_VARIANT); }, Reader::VariantInts,
         DISP_E_TYPEMISMATCH},
        {"a VT_I4 array read as 16-bit values", [] { return Holding(TypedArray<int>(VT_I4, {1, 2}), VT_I4); },
         Reader::TypedShorts, E_UNEXPECTED},
        {"declared VT_I4 over a 3-byte VT_UI1 array",
         [] { return Holding(TypedArray<unsigned char>(VT_UI1, {1, 2, 3}), VT_I4); }, Reader::TypedInts,
         E_UNEXPECTED},
        {"declared VT_UI1 over VARIANTs", [] { return Holding(VariantArray({_variant_t(1L)}), VT_UI1); },
         Reader::TypedBytes, E_UNEXPECTED},
        {"a typed array from lower bound 1",
         [] {
             _variant_t v = Holding(TypedArray<short>(VT_I2, {1, 2}), VT_I2);
             ::SafeArrayDestroy(v.parray);
             // TypedArray starts at 0, so its array is swapped for one whose indexes run from 1 to
             // 2. The declared type stays as Holding set it.
             v.parray = ::SafeArrayCreateVector(VT_I2, 1, 2);
             return v;
         },
         Reader::TypedShorts, E_UNEXPECTED},
        {"a typed array in two dimensions", [] { return Holding(TwoDimensions(VT_I4), VT_I4); }, Reader::TypedInts,
         E_UNEXPECTED},
        {"declared VT_I2 without an array", [] { return Holding(nullArray, VT_I2); }, Reader::TypedShorts,
         E_UNEXPECTED},
        {"a number where a typed array is expected", [] { return _variant_t(5L); }, Reader::TypedInts, E_UNEXPECTED},
        {"a reference to an array whose pointer is null",
         [] {
             _variant_t v;
             v.vt = VT_BYREF | VT_ARRAY | VT_I2;
             // The reference is valid, but the array pointer it leads to is null. A reader must
             // check both levels.
             v.pparray = &nullArray;
             return v;
         },
         Reader::TypedShorts, E_UNEXPECTED},
        {"a null reference to an array",
         [] {
             _variant_t v;
             v.vt = VT_BYREF | VT_ARRAY | VT_VARIANT;
             // Here the reference itself is null, so looking at the array pointer behind it would
             // already be an access through null.
             v.pparray = nullptr;
             return v;
         },
         Reader::VariantShorts, DISP_E_TYPEMISMATCH},
        {"a null reference to a VARIANT (typed)",
         [] {
             _variant_t v;
             v.vt = VT_BYREF | VT_VARIANT;
             // The same for a reference to a VARIANT: the pointer must be checked before the inner
             // type is read.
             v.pvarVal = nullptr;
             return v;
         },
         Reader::TypedInts, E_UNEXPECTED},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        _variant_t input = c.make();
        // 42 is a marker that none of these inputs contains, so a change to the vector would show.
        std::vector<int> out = {42};
        EXPECT_EQ(HrText(Read(c.reader, &input, out)), HrText(c.expected));
        // This reader works directly on out. The short and byte readers fill vectors local to
        // Read, where the marker could not show a change.
        if (c.reader == Reader::TypedInts) {
            EXPECT_EQ(out, std::vector<int>{42}) << "a refused read keeps the vector";
        }
        // Keep the test's own VARIANTs from being cleared through pointers they do not own.
        if ((input.vt & VT_BYREF) != 0 || input.parray == nullptr) input.vt = VT_EMPTY;
    }
}

// A null pointer is not the same as an empty VARIANT: the typed reader gives an empty vector for
// the latter but refuses the former, in line with IsEmptyOrNullVariant being false for null.
TEST(ArrayToVector, ANullVariantPointerIsRefusedAsANonArray) {
    std::vector<int> out = {42};
    EXPECT_EQ(HrText(VariantArrayToIntVector(nullptr, out)), HrText(DISP_E_TYPEMISMATCH));
    EXPECT_EQ(HrText(TypedSafeArrayToIntVector(nullptr, out)), HrText(E_UNEXPECTED));
    EXPECT_EQ(out, std::vector<int>{42});
    EXPECT_FALSE(IsSafeArrayOfType(nullptr, VT_I4));
    EXPECT_FALSE(IsEmptyOrNullVariant(nullptr));
    EXPECT_EQ(GetSafeArrayOfVariant(nullptr), nullptr);
}

// For the typed readers, no value means no elements, also behind a reference to a VARIANT. The
// readers of VARIANT arrays differ: an empty VARIANT is a type mismatch there.
TEST(TypedArrayToVector, EmptyAndNullVariantsGiveAnEmptyVector) {
    VARIANT nullVariant;
    nullVariant.vt = VT_NULL;
    VARIANT emptyVariant;
    emptyVariant.vt = VT_EMPTY;
    VARIANT toEmpty;
    toEmpty.vt = VT_BYREF | VT_VARIANT;
    toEmpty.pvarVal = &emptyVariant;
    for (const VARIANT* input : std::vector<const VARIANT*>{&emptyVariant, &nullVariant, &toEmpty}) {
        EXPECT_TRUE(IsEmptyOrNullVariant(input));
        EXPECT_EQ(GetSafeArrayOfVariant(input), nullptr);
        // Filled beforehand, so the check below shows that old content is removed and not just
        // that nothing was added.
        std::vector<short> shorts = {1, 2};
        EXPECT_EQ(HrText(TypedSafeArrayToShortVector(input, shorts)), HrText(S_OK));
        EXPECT_TRUE(shorts.empty());
    }
}

TEST(TypedArrayToVector, ArraysAreReachedDirectlyAndThroughEitherReference) {
    _variant_t direct = Holding(TypedArray<short>(VT_I2, {-3, 4}), VT_I2);
    // A second pointer to the array, not a second owner. direct frees it; the two references are
    // plain VARIANTs and free nothing.
    SAFEARRAY* held = direct.parray;
    VARIANT toArray;
    toArray.vt = VT_BYREF | VT_ARRAY | VT_I2;
    toArray.pparray = &held;
    VARIANT toVariant;
    toVariant.vt = VT_BYREF | VT_VARIANT;
    toVariant.pvarVal = &direct;
    for (const VARIANT* input : std::vector<const VARIANT*>{&direct, &toArray, &toVariant}) {
        EXPECT_TRUE(IsSafeArrayOfType(input, VT_I2));
        EXPECT_FALSE(IsSafeArrayOfType(input, VT_I4));
        // The same pointer comes back by all three routes, so the caller gets the client's own
        // array and must not destroy it.
        EXPECT_EQ(GetSafeArrayOfVariant(input), held);
        std::vector<short> shorts;
        EXPECT_EQ(HrText(TypedSafeArrayToShortVector(input, shorts)), HrText(S_OK));
        EXPECT_EQ(shorts, (std::vector<short>{-3, 4}));
    }
}

// ------------------------------------------------------------------ writing arrays of VARIANTs

TEST(VectorToVariantArray, EachElementTypeStoresTheValueInItsOwnField) {
    // Out-of-range values are cut to their low bits when written, while the readers report an
    // overflow: 0x12345678 becomes 0x5678 as VT_I2 and 0x180 becomes 0x80 as VT_UI1. A VT_BOOL
    // keeps the 1 as given instead of turning it into -1. The value 16777217 is 2^24 + 1, which a
    // float cannot hold, so the VT_R8 row would expose a detour through float.
    const struct {
        VARTYPE type;
        int value;
        // Differs from the requested type in one row: VT_NULL yields elements of type VT_EMPTY.
        VARTYPE stored;
        // Looks at the union member that belongs to the type, since reading another member would
        // give a meaningless number.
        std::function<bool(const VARIANT&)> holds;
    } kRows[] = {
        {VT_EMPTY, 7, VT_EMPTY, [](const VARIANT&) { return true; }},
        {VT_NULL, 7, VT_EMPTY, [](const VARIANT&) { return true; }},
        {VT_I2, 0x12345678, VT_I2, [](const VARIANT& v) { return v.iVal == 0x5678; }},
        {VT_UI2, -1, VT_UI2, [](const VARIANT& v) { return v.uiVal == 0xFFFF; }},
        {VT_BOOL, 1, VT_BOOL, [](const VARIANT& v) { return v.boolVal == 1; }},
        {VT_I4, INT_MIN, VT_I4, [](const VARIANT& v) { return v.lVal == INT_MIN; }},
        {VT_UI4, -1, VT_UI4, [](const VARIANT& v) { return v.ulVal == 0xFFFFFFFFu; }},
        {VT_INT, 123456, VT_INT, [](const VARIANT& v) { return v.intVal == 123456; }},
        {VT_UINT, 7, VT_UINT, [](const VARIANT& v) { return v.uintVal == 7u; }},
        {VT_R4, -3, VT_R4, [](const VARIANT& v) { return v.fltVal == -3.0f; }},
        {VT_R8, 16777217, VT_R8, [](const VARIANT& v) { return v.dblVal == 16777217.0; }},
        {VT_DATE, 2, VT_DATE, [](const VARIANT& v) { return v.date == 2.0; }},
        {VT_I1, 0x1FF, VT_I1, [](const VARIANT& v) { return static_cast<unsigned char>(v.cVal) == 0xFF; }},
        {VT_UI1, 0x180, VT_UI1, [](const VARIANT& v) { return v.bVal == 0x80; }},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE("element type " + std::to_string(row.type));
        _variant_t output;
        // The value is given twice, so that the loop below checks a second element as well as the
        // first.
        ASSERT_EQ(HrText(IntVectorToVariantArray({row.value, row.value}, &output, row.type)), HrText(S_OK));
        ASSERT_EQ(output.vt, VT_ARRAY | VT_VARIANT);
        // The declaration in vt and the type stored in the array are set separately, so both are
        // checked.
        EXPECT_EQ(OwnType(output.parray), VT_VARIANT);
        for (LONG i = 0; i < 2; ++i) {
            _variant_t element = ElementAt(output.parray, i);
            EXPECT_EQ(element.vt, row.stored);
            EXPECT_TRUE(row.holds(element));
        }
    }
}

// The call fails but still leaves an array behind: the output holds three empty elements next to
// DISP_E_TYPEMISMATCH. The caller therefore has something to free after this failure too.
TEST(VectorToVariantArray, AnUnsupportedElementTypeLeavesTheElementsEmpty) {
    _variant_t output;
    EXPECT_EQ(HrText(ShortVectorToVariantArray({1, 2, 3}, &output, VT_BSTR)), HrText(DISP_E_TYPEMISMATCH));
    ASSERT_EQ(output.vt, VT_ARRAY | VT_VARIANT);
    for (LONG i = 0; i < 3; ++i) EXPECT_EQ(ElementAt(output.parray, i).vt, VT_EMPTY);
    EXPECT_EQ(HrText(ByteVectorToVariantArray({1}, nullptr, VT_UI1)), HrText(E_POINTER));
}

TEST(VectorToVariantArray, SignedAndUnsignedSourcesKeepTheirValues) {
    _variant_t output;
    ASSERT_EQ(HrText(ByteVectorToVariantArray({0, 255}, &output, VT_I4)), HrText(S_OK));
    // A detour through a signed 8-bit type would turn 255 into -1.
    EXPECT_EQ(ElementAt(output.parray, 1).lVal, 255) << "bytes count from 0 to 255";
    ASSERT_EQ(HrText(ShortVectorToVariantArray({-32768, 32767}, &output, VT_I4)), HrText(S_OK));
    EXPECT_EQ(ElementAt(output.parray, 0).lVal, -32768) << "shorts count as signed";
}

// Every width goes out and back in both shapes at the limits of its range.
TEST(Conversions, ValuesAtTheLimitsOfEachWidthComeBackUnchanged) {
    const std::vector<short> shorts = {SHRT_MIN, -1, 0, 1, SHRT_MAX};
    const std::vector<int> ints = {INT_MIN, -1, 0, 1, INT_MAX};
    // 127 and 128 lie on either side of the sign bit of an 8-bit value, where a signed char would
    // go from 127 to -128.
    const std::vector<unsigned char> bytes = {0, 1, 127, 128, 255};
    {
        // One output for each shape: an array of plain shorts and an array of VARIANTs that hold
        // shorts.
        _variant_t typed, variants;
        std::vector<short> back, backFromVariants;
        ASSERT_EQ(HrText(ShortVectorToTypedSafeArray(shorts, &typed)), HrText(S_OK));
        EXPECT_EQ(typed.vt, VT_ARRAY | VT_I2);
        EXPECT_EQ(OwnType(typed.parray), VT_I2);
        // Read with the system's own calls first, so that a mistake shared by the writer and the
        // reader cannot cancel itself out in the round trip.
        EXPECT_EQ(TypedValues<short>(typed.parray), shorts);
        EXPECT_EQ(HrText(TypedSafeArrayToShortVector(&typed, back)), HrText(S_OK));
        EXPECT_EQ(back, shorts);
        ASSERT_EQ(HrText(ShortVectorToVariantArray(shorts, &variants, VT_I2)), HrText(S_OK));
        EXPECT_EQ(HrText(VariantArrayToShortVector(&variants, backFromVariants)), HrText(S_OK));
        EXPECT_EQ(backFromVariants, shorts);
    }
    {
        _variant_t typed, variants;
        std::vector<int> back, backFromVariants;
        ASSERT_EQ(HrText(IntVectorToTypedSafeArray(ints, &typed)), HrText(S_OK));
        EXPECT_EQ(typed.vt, VT_ARRAY | VT_I4);
        EXPECT_EQ(TypedValues<int>(typed.parray), ints);
        EXPECT_EQ(HrText(TypedSafeArrayToIntVector(&typed, back)), HrText(S_OK));
        EXPECT_EQ(back, ints);
        ASSERT_EQ(HrText(IntVectorToVariantArray(ints, &variants, VT_I4)), HrText(S_OK));
        EXPECT_EQ(HrText(VariantArrayToIntVector(&variants, backFromVariants)), HrText(S_OK));
        EXPECT_EQ(backFromVariants, ints);
    }
    {
        _variant_t typed, variants;
        std::vector<unsigned char> back, backFromVariants;
        ASSERT_EQ(HrText(ByteVectorToTypedSafeArray(bytes, &typed)), HrText(S_OK));
        EXPECT_EQ(typed.vt, VT_ARRAY | VT_UI1);
        EXPECT_EQ(TypedValues<unsigned char>(typed.parray), bytes);
        EXPECT_EQ(HrText(TypedSafeArrayToByteVector(&typed, back)), HrText(S_OK));
        EXPECT_EQ(back, bytes);
        ASSERT_EQ(HrText(ByteVectorToVariantArray(bytes, &variants, VT_UI1)), HrText(S_OK));
        EXPECT_EQ(HrText(VariantArrayToByteVector(&variants, backFromVariants)), HrText(S_OK));
        EXPECT_EQ(backFromVariants, bytes);
    }
}

// ------------------------------------------------------------------ writing typed arrays

TEST(VectorToTypedArray, AnEmptyVectorLeavesTheOutputAsItWas) {
    // S_OK does not promise an array: an empty vector returns early, with the 42 and its type
    // still in place. A caller that needs an array has to check vt as well.
    _variant_t output(42L);
    EXPECT_EQ(HrText(IntVectorToTypedSafeArray({}, &output)), HrText(S_OK));
    EXPECT_EQ(output.vt, VT_I4);
    EXPECT_EQ(output.lVal, 42);
    EXPECT_EQ(HrText(IntVectorToTypedSafeArray({1}, nullptr)), HrText(E_POINTER));
}

TEST(VectorToTypedArray, AReferenceToAnArrayReceivesTheNewArrayThroughIt) {
    SAFEARRAY* slot = nullptr;
    VARIANT output;
    // The client's variable is slot, and the VARIANT only points to it. The writer must store the
    // array there and leave the VARIANT's own type and pointer unchanged.
    output.vt = VT_BYREF | VT_ARRAY | VT_I2;
    output.pparray = &slot;
    ASSERT_EQ(HrText(ShortVectorToTypedSafeArray({7, 8}, &output)), HrText(S_OK));
    EXPECT_EQ(output.vt, VT_BYREF | VT_ARRAY | VT_I2);
    EXPECT_EQ(output.pparray, &slot);
    // Fatal, because the calls below would otherwise work on a null array. The array now belongs
    // to the holder of slot, which is why the test destroys it.
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(TypedValues<short>(slot), (std::vector<short>{7, 8}));
    ::SafeArrayDestroy(slot);
}

TEST(VectorToTypedArray, AReferenceToAVariantMakesThatVariantTheArray) {
    // A _variant_t, so the array placed in it is freed at the end. output is a plain reference and
    // owns nothing.
    _variant_t client;
    VARIANT output;
    output.vt = VT_BYREF | VT_VARIANT;
    output.pvarVal = &client;
    ASSERT_EQ(HrText(ByteVectorToTypedSafeArray({9}, &output)), HrText(S_OK));
    EXPECT_EQ(output.vt, VT_BYREF | VT_VARIANT);
    ASSERT_EQ(client.vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(TypedValues<unsigned char>(client.parray), std::vector<unsigned char>{9});
}

// A reference to an array of one type is a slot the client frees as that type: retyping it
// would leave the client's old array unfreed and its next read meeting another type.
TEST(VectorToTypedArray, AReferenceToAnArrayOfAnotherTypeIsRefused) {
    // Pairs of the type the reference declares and the type the call is asked to make. VT_I2 with
    // VT_UI1 and VT_UI1 with VT_I4 show that neither a smaller nor a larger element is accepted.
    const struct {
        VARTYPE referenced;
        VARTYPE made;
    } cases[] = {{VT_VARIANT, VT_I2}, {VT_I4, VT_I2}, {VT_I2, VT_UI1}, {VT_UI1, VT_I4}, {VT_BSTR, VT_I4}};
    for (const auto& c : cases) {
        SCOPED_TRACE("a reference to an array of " + std::to_string(c.referenced) + ", made " + std::to_string(c.made));
        SAFEARRAY* old = ::SafeArrayCreateVector(c.referenced, 0, 2);
        ASSERT_NE(old, nullptr);
        // A copy of the pointer, so that old still identifies the client's array if the call
        // should change slot.
        SAFEARRAY* slot = old;
        VARIANT output;
        output.vt = VT_BYREF | VT_ARRAY | c.referenced;
        output.pparray = &slot;
        // Starts as null and must stay so: a refused call hands out no array.
        SAFEARRAY* created = nullptr;
        EXPECT_EQ(HrText(CreateVariantSafeArray(&output, c.made, 3, &created)), HrText(DISP_E_TYPEMISMATCH));
        EXPECT_EQ(output.vt, VT_BYREF | VT_ARRAY | c.referenced);
        EXPECT_EQ(output.pparray, &slot);
        EXPECT_EQ(slot, old) << "the client's array stays in its slot";
        EXPECT_EQ(created, nullptr);

        // The same behind a reference to a VARIANT.
        VARIANT outer;
        outer.vt = VT_BYREF | VT_VARIANT;
        // Two steps to the slot, from outer to output and from there to slot. The type check has
        // to be made at the inner reference.
        outer.pvarVal = &output;
        EXPECT_EQ(HrText(CreateVariantSafeArray(&outer, c.made, 3, nullptr)), HrText(DISP_E_TYPEMISMATCH));
        EXPECT_EQ(output.vt, VT_BYREF | VT_ARRAY | c.referenced);
        EXPECT_EQ(slot, old);
        ::SafeArrayDestroy(old);
    }
    // The slot is empty here, so no old array could be lost, and the call is refused all the same.
    // The declared type decides, not the content of the slot.
    SAFEARRAY* slot = nullptr;
    VARIANT output;
    output.vt = VT_BYREF | VT_ARRAY | VT_VARIANT;
    output.pparray = &slot;
    EXPECT_EQ(HrText(ShortVectorToTypedSafeArray({7, 8}, &output)), HrText(DISP_E_TYPEMISMATCH));
    EXPECT_EQ(output.vt, VT_BYREF | VT_ARRAY | VT_VARIANT);
    EXPECT_EQ(slot, nullptr);
}

// Two kinds of refusal: DISP_E_TYPEMISMATCH if the reference leads to something that cannot hold
// an array, E_POINTER if it leads nowhere.
TEST(VectorToTypedArray, ReferencesWithNoRoomForAnArrayAreRefused) {
    // Four bytes wide. On a 64-bit build an array pointer stored here would also overwrite the
    // memory behind it.
    LONG number = 5;
    VARIANT toNumber;
    toNumber.vt = VT_BYREF | VT_I4;
    toNumber.plVal = &number;
    EXPECT_EQ(HrText(IntVectorToTypedSafeArray({1}, &toNumber)), HrText(DISP_E_TYPEMISMATCH));
    EXPECT_EQ(number, 5) << "a 32-bit slot is not overwritten with a pointer";
    VARIANT nullArrayReference;
    nullArrayReference.vt = VT_BYREF | VT_ARRAY | VT_I4;
    nullArrayReference.pparray = nullptr;
    EXPECT_EQ(HrText(IntVectorToTypedSafeArray({1}, &nullArrayReference)), HrText(E_POINTER));
    VARIANT nullVariantReference;
    nullVariantReference.vt = VT_BYREF | VT_VARIANT;
    nullVariantReference.pvarVal = nullptr;
    EXPECT_EQ(HrText(IntVectorToTypedSafeArray({1}, &nullVariantReference)), HrText(E_POINTER));
    EXPECT_EQ(HrText(CreateVariantSafeArray(nullptr, VT_I4, 1, nullptr)), HrText(E_POINTER));
}

TEST(VectorToTypedArray, ThePreviousContentIsReleased) {
    // Starts as a text it owns. Unlike a reference, whose declared type is binding, a direct
    // output may change its type to take the array.
    _variant_t output(L"replaced");
    ASSERT_EQ(HrText(IntVectorToTypedSafeArray({1, 2}, &output)), HrText(S_OK));
    EXPECT_EQ(output.vt, VT_ARRAY | VT_I4);
    EXPECT_EQ(TypedValues<int>(output.parray), (std::vector<int>{1, 2}));
}

// ------------------------------------------------------------------ a failing creation

SAFEARRAY* WINAPI NoArray(VARTYPE, LONG, ULONG, PVOID) { return nullptr; }

// Replaces the function that creates arrays for the length of one test, which makes the
// out-of-memory path reachable without using up memory.
class FailingCreation : public ::testing::Test {
protected:
    void SetUp() override { mPrevious = SetSafeArrayCreator(&NoArray); }
    // Puts the earlier creator back, also after a failed test. Otherwise later tests in the same
    // process would get no arrays.
    void TearDown() override { SetSafeArrayCreator(mPrevious); }
    SafeArrayCreator mPrevious = nullptr;
};

TEST_F(FailingCreation, IsReportedAsOutOfMemory) {
    _variant_t output(5L);
    // The order of the calls matters: this first one meets the value 5 and clears it, and the
    // later ones start from the empty output.
    EXPECT_EQ(HrText(ShortVectorToVariantArray({1, 2}, &output, VT_I2)), HrText(E_OUTOFMEMORY));
    // After this failure the old value is gone, so a caller cannot fall back on it. An empty
    // vector, by contrast, leaves the output alone.
    EXPECT_EQ(output.vt, VT_EMPTY) << "the output was cleared first";
    EXPECT_EQ(HrText(IntVectorToTypedSafeArray({1}, &output)), HrText(E_OUTOFMEMORY));
    EXPECT_EQ(HrText(WStringVectorToVariant({L"a"}, &output)), HrText(E_OUTOFMEMORY));
    EXPECT_EQ(HrText(CreateVariantSafeArray(&output, VT_I4, 3, nullptr)), HrText(E_OUTOFMEMORY));
}

// ------------------------------------------------------------------ text lists

TEST(WStringVectorToVariant, GivesBstrsOrVariantsAsTheOutputAsks) {
    // The length 3 keeps the zero inside the second text, which a constructor without a length
    // would cut to "a". The empty text checks that it still takes up an element.
    const std::vector<std::wstring> texts = {L"Tyxo3 USB", std::wstring(L"a\0b", 3), L""};
    _variant_t plain;
    ASSERT_EQ(HrText(WStringVectorToVariant(texts, &plain)), HrText(S_OK));
    ASSERT_EQ(plain.vt, VT_ARRAY | VT_BSTR);
    EXPECT_EQ(OwnType(plain.parray), VT_BSTR);
    for (LONG i = 0; i < 3; ++i) {
        BSTR text = nullptr;
        ::SafeArrayGetElement(plain.parray, &i, &text);
        // SysStringLen gives the stored length. Measuring up to the first zero would find 1
        // instead of 3 for the second text.
        EXPECT_EQ(std::wstring(text, ::SysStringLen(text)), texts[static_cast<size_t>(i)]);
        ::SysFreeString(text);
    }

    // The array has no elements; its declared type is the request. An output that already says
    // array of VARIANTs gets its texts as VARIANTs, and an empty one gets plain BSTRs.
    _variant_t asked = Holding(VariantArray({}), VT_VARIANT);
    ASSERT_EQ(HrText(WStringVectorToVariant(texts, &asked)), HrText(S_OK));
    ASSERT_EQ(asked.vt, VT_ARRAY | VT_VARIANT);
    for (LONG i = 0; i < 3; ++i) {
        _variant_t element = ElementAt(asked.parray, i);
        ASSERT_EQ(element.vt, VT_BSTR);
        EXPECT_EQ(std::wstring(element.bstrVal, ::SysStringLen(element.bstrVal)), texts[static_cast<size_t>(i)]);
    }
    // Starts at -1, so a failed call cannot pass for the expected 0.
    LONG lower = -1;
    ::SafeArrayGetLBound(asked.parray, 1, &lower);
    EXPECT_EQ(lower, 0);
}

TEST(WStringVectorToVariant, AnEmptyListLeavesTheOutputAndANullOutputIsRefused) {
    _variant_t output(3L);
    // The same rule as for the typed arrays: nothing to write means success and an untouched
    // output, here still the 3.
    EXPECT_EQ(HrText(WStringVectorToVariant({}, &output)), HrText(S_OK));
    EXPECT_EQ(output.vt, VT_I4);
    EXPECT_EQ(HrText(WStringVectorToVariant({L"a"}, nullptr)), HrText(E_POINTER));
}

// ------------------------------------------------------------------ texts and booleans

TEST(StringConversion, BstrsHoldTheTexts) {
    _bstr_t narrow = StringToBstr("Device not open.");
    EXPECT_STREQ(static_cast<const wchar_t*>(narrow), L"Device not open.");
    EXPECT_EQ(StringToBstr("").length(), 0u);
    // The first character lies outside the 8-bit range and the third is a zero, so neither a
    // narrowing copy nor one that stops at a zero would pass.
    const std::wstring wide = {0x0141, L'a', 0, L'b'};
    _bstr_t copy = WStringToBstr(wide);
    // Fatal, because the line below reads four characters whatever the length is.
    ASSERT_EQ(copy.length(), 4u) << "a zero inside is kept";
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(copy), 4), wide);
}

// COM's true is -1, all 16 bits set, so writing must produce that value. Reading is more lenient:
// 1 counts as true as well, which suits the 1 that a VT_BOOL element keeps above.
TEST(StringConversion, BooleansFollowTheComConvention) {
    EXPECT_EQ(ToVariantBool(true), -1);
    EXPECT_EQ(ToVariantBool(false), 0);
    EXPECT_TRUE(FromVariantBool(1));
    EXPECT_TRUE(FromVariantBool(VARIANT_TRUE));
    EXPECT_FALSE(FromVariantBool(VARIANT_FALSE));
    EXPECT_TRUE(toBool(2));
    EXPECT_TRUE(toBool(-1));
    EXPECT_FALSE(toBool(0));
}

}  // namespace
}  // namespace tyxo
