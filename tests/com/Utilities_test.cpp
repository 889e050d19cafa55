// The Utilities object of a Job from the registered TyxoPrinter.dll, called on its vtable,
// through IDispatch and from another apartment: BytePtrToVariantArray with its refusals and
// the one byte a late-bound or marshalled call brings, and the six array conversions on
// arrays of each shape. The case of an element that cannot be stored uses the test's own
// copy of the classes, whose array maker it can replace.
// ctest: RESOURCE_LOCK registration;datafolder
// ctest: FIXTURES_REQUIRED registered_dll
#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TyxoPrinter.h"
#include "comserver/OwnedTypes.h"
#include "core/VariantConversion.h"
#include "tests/support/InProcessServer.h"
#include "tests/support/StatusText.h"
#include "tests/support/SystemPrograms.h"

namespace tyxo::test {
namespace {

using Microsoft::WRL::ComPtr;

// The high word 0x8004 is a failure in FACILITY_ITF, and the low word 0xFDF0 is 65008, the number
// that both message texts below carry.
constexpr HRESULT kBadArgument = static_cast<HRESULT>(0x8004FDF0);  // 65008
// Compared whole with the error info, so a changed word or full stop in the library's message
// fails the tests that use it.
constexpr char kInvalidArgument[] = "BytePtrToVariantArray Failed (65008) - SDK: Invalid argument.";
// The late-bound test compares this after cutting trailing line ends. The script test at the end
// spells the same sentence out in its expected output, so a new wording has to go into both
// places.
constexpr char kOneByteOnly[] =
    "BytePtrToVariantArray Failed (65008) - Only one byte reaches a call through IDispatch or from another "
    "apartment: byteCount must be 1.";

// Each wide character is cut to one char, which keeps ASCII text and nothing beyond it. The length
// comes from the caller because a BSTR carries its own length.
std::string Narrow(const wchar_t* text, size_t length) {
    std::string narrow;
    for (size_t i = 0; i < length; ++i) narrow.push_back(static_cast<char>(text[i]));
    return narrow;
}

// A VARIANT that clears itself; v is the VARIANT, &var its address.
struct Var {
    // Must stay the first member: members are initialised in declaration order, and v binds to the
    // VARIANT that owned already holds.
    comserver::UniqueVariant owned;
    VARIANT& v = *owned.get();
    // Lets a Var stand where a COM call wants a VARIANT*. Tests of an out-VARIANT that already
    // holds something set v first and count on the callee seeing exactly that content.
    VARIANT* operator&() { return owned.get(); }
};

// A one-dimensional array of VARIANTs from lowerBound holding copies of the elements.
void MakeVariantArray(VARIANT* out, const std::vector<VARIANT>& elements, LONG lowerBound = 0) {
    // The element count comes first and the lower bound second. Two elements from lower bound 1
    // give the valid indices 1 and 2.
    SAFEARRAYBOUND bound{static_cast<ULONG>(elements.size()), lowerBound};
    SAFEARRAY* array = ::SafeArrayCreate(VT_VARIANT, 1, &bound);
    for (LONG i = 0; i < static_cast<LONG>(elements.size()); ++i) {
        // SafeArrayPutElement counts in the array's own bounds, not from zero: with lowerBound 1
        // the element i = 0 goes in at index 1. The call stores a copy, strings included, so the
        // vector's elements still belong to the caller.
        LONG index = lowerBound + i;
        ::SafeArrayPutElement(array, &index, const_cast<VARIANT*>(&elements[static_cast<size_t>(i)]));
    }
    // The array passes to out, whose owner destroys it. Whatever out held before is overwritten
    // without being cleared, so out has to arrive empty.
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = array;
}

// The numeric makers I2, I4 and R8 hold no allocation, so a vector made of these alone may skip
// FreeAll; one with a Text element may not.
VARIANT I2(short n) {
    VARIANT v;
    v.vt = VT_I2;
    v.iVal = n;
    return v;
}
VARIANT I4(LONG n) {
    VARIANT v;
    v.vt = VT_I4;
    v.lVal = n;
    return v;
}
VARIANT R8(double n) {
    VARIANT v;
    v.vt = VT_R8;
    v.dblVal = n;
    return v;
}
// The caller frees it (FreeAll) once the array holds its copy.
VARIANT Text(const wchar_t* text) {
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = ::SysAllocString(text);
    return v;
}
// Frees the strings made by Text and leaves each element VT_EMPTY. It has to run after
// MakeVariantArray, since the array copies from the live elements.
void FreeAll(std::vector<VARIANT>& elements) {
    for (VARIANT& element : elements) ::VariantClear(&element);
}

// Copies raw memory, so T must be exactly as wide as an element of the given type: short for
// VT_I2, int for VT_I4, unsigned char for VT_UI1. Element types that own memory, such as VT_BSTR,
// cannot go this way because only their pointers would be copied.
template <class T>
void MakeTypedArray(VARIANT* out, VARTYPE type, const std::vector<T>& values) {
    SAFEARRAY* array = ::SafeArrayCreateVector(type, 0, static_cast<ULONG>(values.size()));
    void* data = nullptr;
    ::SafeArrayAccessData(array, &data);
    // An empty vector may return a null data(), which must not reach memcpy even for zero bytes.
    if (!values.empty()) std::memcpy(data, values.data(), values.size() * sizeof(T));
    ::SafeArrayUnaccessData(array);
    // As in MakeVariantArray, the array now belongs to out, and an earlier value there is not
    // cleared.
    out->vt = VT_ARRAY | type;
    out->parray = array;
}

// The values of a typed array, or of an array of VARIANTs with the type of each element.
template <class T>
std::vector<T> TypedValues(SAFEARRAY* array) {
    // Reads the first bound only, so the array must have one dimension, and T must match the
    // element's width. The tests therefore check vt before they call this.
    std::vector<T> values(array->rgsabound[0].cElements);
    void* data = nullptr;
    ::SafeArrayAccessData(array, &data);
    if (!values.empty()) std::memcpy(values.data(), data, values.size() * sizeof(T));
    ::SafeArrayUnaccessData(array);
    return values;
}

// "VT_I4:5,VT_I4:7"-like text of an array of VARIANTs.
std::string VariantsText(SAFEARRAY* array) {
    // Each element becomes a type tag, a colon and its value, so a VT_I2 array of -2 and 300 reads
    // "I2:-2,I2:300". One comparison thus covers count, order, types and values.
    std::string text;
    VARIANT* elements = nullptr;
    ::SafeArrayAccessData(array, reinterpret_cast<void**>(&elements));
    for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i) {
        // A view into the locked array data, valid only until SafeArrayUnaccessData.
        const VARIANT& e = elements[i];
        if (!text.empty()) text += ",";
        switch (e.vt) {
            case VT_I2: text += "I2:" + std::to_string(e.iVal); break;
            case VT_I4: text += "I4:" + std::to_string(e.lVal); break;
            case VT_UI1: text += "UI1:" + std::to_string(e.bVal); break;
            // An unexpected type shows as its number, for example "vt8" for VT_BSTR, so a failed
            // comparison tells what arrived.
            default: text += "vt" + std::to_string(e.vt); break;
        }
    }
    ::SafeArrayUnaccessData(array);
    return text;
}

LONG LowerBound(SAFEARRAY* array) {
    // Starts at -1 so that a failed query cannot pass for the lower bound 0 that the test expects.
    LONG lower = -1;
    ::SafeArrayGetLBound(array, 1, &lower);
    return lower;
}

class UtilitiesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Insists on S_OK: S_FALSE would mean that this thread was already initialised, so an
        // earlier CoInitializeEx had not been balanced.
        ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        // COM finds the class through the registry, which is why these tests need the DLL to be
        // registered first.
        ASSERT_EQ(::CoCreateInstance(CLSID_Job, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&mJob)), S_OK);
        ASSERT_EQ(mJob->get_Utilities(&mUtilities), S_OK);
    }
    void TearDown() override {
        // The interface pointers go before CoUninitialize, which may unload the DLL. Left to the
        // members' destructors, which run after TearDown, their Release calls would come too late.
        mUtilities.Reset();
        mJob.Reset();
        ::CoUninitialize();
    }

    // BytePtrToVariantArray through IDispatch, as a script calls it: the byte as a number.
    HRESULT invokeBytePtr(LONG byte, LONG count, VARIANT* out, EXCEPINFO* exception) {
        // DISPPARAMS holds the arguments last to first, so index 2 is the byte, index 1 the count
        // and index 0 the out-VARIANT.
        VARIANTARG arguments[3];
        arguments[2] = I4(byte);
        arguments[1] = I4(count);
        arguments[0].vt = VT_BYREF | VT_VARIANT;
        // By reference, so that the method's result lands in the caller's VARIANT and not in the
        // argument array.
        arguments[0].pvarVal = out;
        // Three arguments, none of them named.
        DISPPARAMS params{arguments, nullptr, 3, 0};
        // Member id 1 selects BytePtrToVariantArray. When the method itself fails, Invoke returns
        // DISP_E_EXCEPTION and puts the method's code and texts into exception, whose strings the
        // caller must free.
        return mUtilities->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, exception, nullptr);
    }

    ComPtr<IJob> mJob;
    ComPtr<IUtilities> mUtilities;
};

TEST_F(UtilitiesTest, BytePtrToVariantArrayCopiesTheBytesIntoAByteArray) {
    // The leading 0 shows that the bytes are copied by count: a copy that stopped at a zero byte
    // would give an empty array.
    unsigned char bytes[] = {0, 1, 2};
    Var out;
    ASSERT_EQ(mUtilities->BytePtrToVariantArray(bytes, 3, &out), S_OK) << ErrorInfoText();
    ASSERT_EQ(out.v.vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(::SafeArrayGetDim(out.v.parray), 1u);
    EXPECT_EQ(LowerBound(out.v.parray), 0);
    EXPECT_EQ(TypedValues<unsigned char>(out.v.parray), (std::vector<unsigned char>{0, 1, 2}));
}

TEST_F(UtilitiesTest, BytePtrToVariantArrayRefusesWhatItCannotUse) {
    unsigned char bytes[] = {7, 8, 9};
    // The counts cover zero, -1 and -2147483648, whose negation does not fit a LONG. Each row
    // breaks one condition only, so a missing check shows under its own name.
    const struct {
        const char* what;
        unsigned char* bytes;
        LONG count;
        bool nullOut;
    } cases[] = {
        {"count 0", bytes, 0, false},
        {"negative count", bytes, -1, false},
        {"the lowest count", bytes, LONG(0x80000000), false},
        {"null bytes", nullptr, 3, false},
        {"null out-pointer", bytes, 3, true},
    };
    for (const auto& c : cases) {
        Var out;
        // In the null out-pointer row out is never handed over, so its VT_EMPTY check below has
        // something to prove only in the other rows.
        EXPECT_EQ(mUtilities->BytePtrToVariantArray(c.bytes, c.count, c.nullOut ? nullptr : &out), kBadArgument)
            << c.what << ": " << Says(65008);
        EXPECT_EQ(ErrorInfoText(), kInvalidArgument) << c.what;
        EXPECT_EQ(out.v.vt, VT_EMPTY) << c.what;
    }

    // A plain value in the out-VARIANT is refused here, while the by-reference VARIANT of the next
    // test is accepted. A client must therefore clear its VARIANT before using it again.
    Var holding;
    holding.v.vt = VT_I4;
    holding.v.lVal = 1234;
    EXPECT_EQ(mUtilities->BytePtrToVariantArray(bytes, 3, &holding), kBadArgument) << Says(65008);
    EXPECT_EQ(ErrorInfoText(), kInvalidArgument);
    EXPECT_EQ(holding.v.vt, VT_I4) << "an out-VARIANT holding a value is left as it was";
    EXPECT_EQ(holding.v.lVal, 1234);
}

TEST_F(UtilitiesTest, BytePtrToVariantArrayHoldsTheArrayDirectlyInAByReferenceOut) {
    unsigned char bytes[] = {5, 6};
    // Holds a value of its own, so that a write through the reference would show as a changed type
    // or number.
    Var target;
    target.v.vt = VT_I4;
    target.v.lVal = 99;
    Var out;
    // A by-reference VARIANT owns nothing, so the method can overwrite it with the array without
    // leaking. The typed conversions behave differently: they store through such a reference, as
    // TypedResultsGoThroughAByReferenceOut shows.
    out.v.vt = VT_BYREF | VT_VARIANT;
    out.v.pvarVal = &target.v;
    ASSERT_EQ(mUtilities->BytePtrToVariantArray(bytes, 2, &out), S_OK) << ErrorInfoText();
    ASSERT_EQ(out.v.vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(TypedValues<unsigned char>(out.v.parray), (std::vector<unsigned char>{5, 6}));
    EXPECT_EQ(target.v.vt, VT_I4) << "the reference is not followed";
    EXPECT_EQ(target.v.lVal, 99);
}

// Through IDispatch the type library's pointer to one byte carries one byte, whatever the
// count says: a count above 1 would copy memory that is not the caller's.
TEST_F(UtilitiesTest, LateBoundBytePtrToVariantArrayTakesOneByteAndRefusesMore) {
    Var one;
    EXCEPINFO exception{};
    // The byte travels as the VT_I4 number 65, and Invoke converts it to the byte that the pointer
    // parameter refers to.
    ASSERT_EQ(invokeBytePtr(65, 1, &one, &exception), S_OK);
    ASSERT_EQ(one.v.vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(TypedValues<unsigned char>(one.v.parray), (std::vector<unsigned char>{65}));

    // 2 is the smallest count that must be refused; 100 is far beyond the single byte that
    // arrived.
    for (LONG count : {2, 3, 100}) {
        Var out;
        // A fresh structure for each round: the strings of the round before are freed at its end,
        // and a stale pointer left here would be freed again.
        exception = EXCEPINFO{};
        // Invoke's own result is the same for each failure inside the method; the method's HRESULT
        // is found in scode.
        EXPECT_EQ(invokeBytePtr(65, count, &out, &exception), DISP_E_EXCEPTION) << count;
        EXPECT_EQ(exception.scode, kBadArgument) << count << ": " << Says(65008);
        // The description may be null, and then an empty text goes into the comparison instead of
        // a null pointer into Narrow.
        const std::string description =
            exception.bstrDescription ? Narrow(exception.bstrDescription, ::SysStringLen(exception.bstrDescription))
                                      : std::string();
        // Cuts trailing line ends only. For "abc\r\n" the last other character is at 2, so 3
        // characters are kept. A text of nothing but line ends gives npos, and npos + 1 is 0,
        // which leaves an empty string.
        EXPECT_EQ(description.substr(0, description.find_last_not_of("\r\n") + 1), kOneByteOnly) << count;
        EXPECT_EQ(out.v.vt, VT_EMPTY) << "nothing is returned for count " << count;
        ::SysFreeString(exception.bstrDescription);
        ::SysFreeString(exception.bstrSource);
        ::SysFreeString(exception.bstrHelpFile);
    }

    // The same object on its vtable keeps the count it is given.
    unsigned char bytes[] = {1, 2, 3};
    // Comes after the refused calls on purpose: the limit belongs to the way a call arrives and
    // does not stick to the object.
    Var out;
    ASSERT_EQ(mUtilities->BytePtrToVariantArray(bytes, 3, &out), S_OK) << ErrorInfoText();
    EXPECT_EQ(TypedValues<unsigned char>(out.v.parray), (std::vector<unsigned char>{1, 2, 3}));
}

// Wine's ntdll exports wine_get_version and the one of Windows does not. ntdll is loaded in each
// process, so asking for its handle is enough and nothing has to be released.
bool UnderWine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// OLE's marshaller carries the pointer's one byte to the object's apartment: a Job made on
// an MTA thread lives in COM's host STA, and this thread calls its Utilities through a proxy.
TEST_F(UtilitiesTest, MarshalledBytePtrToVariantArrayTakesOneByteAndRefusesMore) {
    // The starting values match none of the expectations below, so a thread that gives up early,
    // because COM or the Job could not be had, makes the test fail and not pass unnoticed.
    HRESULT one = E_FAIL, three = E_FAIL;
    VARTYPE threeType = VT_NULL;
    std::vector<unsigned char> oneValues;
    // The lambda writes the locals above by reference; they may be read only after join.
    std::thread caller([&] {
        if (FAILED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return;
        {
            // The inner block ends the interface pointers and both VARIANTs before this thread's
            // CoUninitialize.
            ComPtr<IJob> job;
            ComPtr<IUtilities> proxy;
            if (SUCCEEDED(::CoCreateInstance(CLSID_Job, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&job))) &&
                SUCCEEDED(job->get_Utilities(&proxy))) {
                // Only 42 can cross to the other apartment. 43 and 44 stay behind, so a call with
                // count 3 would read bytes there that never came from here.
                unsigned char bytes[] = {42, 43, 44};
                Var a, b;
                one = proxy->BytePtrToVariantArray(bytes, 1, &a);
                // parray means something only when the type says array, so the type is checked
                // before the values are read.
                if (a.v.vt == (VT_ARRAY | VT_UI1)) oneValues = TypedValues<unsigned char>(a.v.parray);
                three = proxy->BytePtrToVariantArray(bytes, 3, &b);
                threeType = b.v.vt;
            }
        }
        ::CoUninitialize();
    });
    // join pumps no messages on this single-threaded apartment. That does not block the proxy's
    // calls, because the object lives in the host apartment and not on this thread.
    caller.join();
    // The checks of the one-byte call stand above the skip, which leaves the test at once, so they
    // count under Wine too.
    EXPECT_EQ(one, S_OK);
    EXPECT_EQ(oneValues, (std::vector<unsigned char>{42}));
    // Wine 8 gives the object no call context (CoGetCallContext: RPC_E_CALL_COMPLETE), so it cannot tell.
    if (UnderWine()) GTEST_SKIP() << "Wine 8 shows no call context: a marshalled count above 1 is not refused";
    EXPECT_EQ(three, kBadArgument) << Says(65008);
    EXPECT_EQ(threeType, VT_EMPTY);
}

TEST_F(UtilitiesTest, VariantArraysBecomeTypedArrays) {
    // Each element needs its own conversion: a short as it is, the text "7" parsed, 2.6 rounded to
    // 3 and not cut to 2, and a negative number that must keep its sign.
    std::vector<VARIANT> elements = {I2(5), Text(L"7"), R8(2.6), I4(-3)};
    Var input;
    MakeVariantArray(&input, elements);
    // The array has its own copies by now, so the conversions below also prove that it does not
    // lean on these strings.
    FreeAll(elements);

    Var shorts, longs, bytes;
    // The input goes by value: the callee gets a copy of the VARIANT that shares the array. input
    // stays the owner, and the next conversion uses the same array again.
    ASSERT_EQ(mUtilities->VariantArrayToIntArray(input.v, &shorts), S_OK) << ErrorInfoText();
    ASSERT_EQ(shorts.v.vt, VT_ARRAY | VT_I2);
    EXPECT_EQ(TypedValues<short>(shorts.v.parray), (std::vector<short>{5, 7, 3, -3}));
    ASSERT_EQ(mUtilities->VariantArrayToLongArray(input.v, &longs), S_OK) << ErrorInfoText();
    ASSERT_EQ(longs.v.vt, VT_ARRAY | VT_I4);
    EXPECT_EQ(TypedValues<int>(longs.v.parray), (std::vector<int>{5, 7, 3, -3}));

    // 200 lies above 127, so a conversion by way of a signed byte would fail or change it.
    std::vector<VARIANT> byteElements = {I4(200), Text(L"1"), R8(3.0)};
    Var byteInput;
    MakeVariantArray(&byteInput, byteElements);
    FreeAll(byteElements);
    ASSERT_EQ(mUtilities->VariantArrayToByteArray(byteInput.v, &bytes), S_OK) << ErrorInfoText();
    ASSERT_EQ(bytes.v.vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(TypedValues<unsigned char>(bytes.v.parray), (std::vector<unsigned char>{200, 1, 3}));
}

TEST_F(UtilitiesTest, TypedArraysBecomeArraysOfVariants) {
    Var shorts, longs, bytes;
    // The values sit where a wrong width or sign would show: 70000 does not fit 16 bits, and 255
    // read as a signed byte would be -1.
    MakeTypedArray<short>(&shorts, VT_I2, {-2, 300});
    MakeTypedArray<int>(&longs, VT_I4, {70000, -1});
    MakeTypedArray<unsigned char>(&bytes, VT_UI1, {0, 255});
    Var a, b, c;
    ASSERT_EQ(mUtilities->IntArrayToVariantArray(shorts.v, &a), S_OK) << ErrorInfoText();
    ASSERT_EQ(a.v.vt, VT_ARRAY | VT_VARIANT);
    // Each element keeps the type of its source array, so the tag is checked along with the value.
    EXPECT_EQ(VariantsText(a.v.parray), "I2:-2,I2:300");
    ASSERT_EQ(mUtilities->LongArrayToVariantArray(longs.v, &b), S_OK) << ErrorInfoText();
    EXPECT_EQ(VariantsText(b.v.parray), "I4:70000,I4:-1");
    ASSERT_EQ(mUtilities->ByteArrayToVariantArray(bytes.v, &c), S_OK) << ErrorInfoText();
    EXPECT_EQ(VariantsText(c.v.parray), "UI1:0,UI1:255");
}

TEST_F(UtilitiesTest, ConversionsRefuseArraysOfTheWrongShape) {
    // Numbers only, so no FreeAll follows. The array serves twice below: for its lower bound of 1,
    // and as an array of VARIANTs given to a conversion that wants bytes.
    std::vector<VARIANT> elements = {I2(1), I2(2)};
    Var fromOne;
    MakeVariantArray(&fromOne, elements, 1);

    Var twoDimensions;
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    twoDimensions.v.vt = VT_ARRAY | VT_VARIANT;
    twoDimensions.v.parray = ::SafeArrayCreate(VT_VARIANT, 2, bounds);
    // A second two-dimensional array of the right element type, so that IntArrayToVariantArray can
    // refuse it for its dimensions alone.
    Var twoDimensionsI2;
    twoDimensionsI2.v.vt = VT_ARRAY | VT_I2;
    twoDimensionsI2.v.parray = ::SafeArrayCreate(VT_I2, 2, bounds);

    Var shorts, longsTyped;
    MakeTypedArray<short>(&shorts, VT_I2, {1, 2});
    MakeTypedArray<int>(&longsTyped, VT_I4, {1, 2});

    // Lambdas without captures convert to the plain function pointer in call. A typed array given
    // to a VariantArrayTo conversion is the one row with DISP_E_TYPEMISMATCH; the other rows give
    // E_UNEXPECTED.
    const struct {
        const char* what;
        HRESULT (*call)(IUtilities*, VARIANT, VARIANT*);
        VARIANT* input;
        HRESULT result;
    } cases[] = {
        {"VariantArrayToIntArray from lower bound 1",
         [](IUtilities* u, VARIANT in, VARIANT* out) { return u->VariantArrayToIntArray(in, out); }, &fromOne,
         E_UNEXPECTED},
        {"VariantArrayToLongArray of two dimensions",
         [](IUtilities* u, VARIANT in, VARIANT* out) { return u->VariantArrayToLongArray(in, out); },
         &twoDimensions, E_UNEXPECTED},
        {"VariantArrayToByteArray of a typed array",
         [](IUtilities* u, VARIANT in, VARIANT* out) { return u->VariantArrayToByteArray(in, out); }, &shorts,
         DISP_E_TYPEMISMATCH},
        {"LongArrayToVariantArray of VT_I2",
         [](IUtilities* u, VARIANT in, VARIANT* out) { return u->LongArrayToVariantArray(in, out); }, &shorts,
         E_UNEXPECTED},
        {"IntArrayToVariantArray of VT_I4",
         [](IUtilities* u, VARIANT in, VARIANT* out) { return u->IntArrayToVariantArray(in, out); }, &longsTyped,
         E_UNEXPECTED},
        {"IntArrayToVariantArray of two dimensions",
         [](IUtilities* u, VARIANT in, VARIANT* out) { return u->IntArrayToVariantArray(in, out); },
         &twoDimensionsI2, E_UNEXPECTED},
        {"ByteArrayToVariantArray of an array of VARIANTs",
         [](IUtilities* u, VARIANT in, VARIANT* out) { return u->ByteArrayToVariantArray(in, out); }, &fromOne,
         E_UNEXPECTED},
    };
    for (const auto& c : cases) {
        Var out;
        EXPECT_EQ(c.call(mUtilities.Get(), *c.input, &out), c.result) << c.what;
        // The text before the first space is the method name and builds the expected message:
        // "IntArrayToVariantArray of VT_I4" gives "IntArrayToVariantArray Failed!\nWin32 Error.".
        // A new row must therefore begin with the method's exact name.
        const std::string method = std::string(c.what).substr(0, std::string(c.what).find(' '));
        EXPECT_EQ(ErrorInfoText(), method + " Failed!\nWin32 Error.") << c.what;
    }
}

TEST_F(UtilitiesTest, AnElementThatIsNoNumberFailsWithItsTypeMismatch) {
    // The first element converts and the second does not, so the failure comes in the middle of
    // the work, and out must still not receive a half-filled array.
    std::vector<VARIANT> elements = {I2(1), Text(L"abc")};
    Var input;
    MakeVariantArray(&input, elements);
    FreeAll(elements);
    Var out;
    EXPECT_EQ(mUtilities->VariantArrayToIntArray(input.v, &out), DISP_E_TYPEMISMATCH);
    // An element failure names its HRESULT, 0x80020005 for DISP_E_TYPEMISMATCH, unlike the fixed
    // text for a wrong shape. The double space and the trailing space are part of the comparison.
    EXPECT_EQ(ErrorInfoText(), "VariantArrayToIntArray Failed -  0x80020005 ");
    EXPECT_EQ(out.v.vt, VT_EMPTY);
}

TEST_F(UtilitiesTest, EmptyInputsGiveEmptyResults) {
    // A VT_EMPTY input counts as an array without elements and yields a real array of length 0,
    // not an empty VARIANT.
    Var empty, variants;
    ASSERT_EQ(mUtilities->IntArrayToVariantArray(empty.v, &variants), S_OK) << ErrorInfoText();
    ASSERT_EQ(variants.v.vt, VT_ARRAY | VT_VARIANT);
    EXPECT_EQ(variants.v.parray->rgsabound[0].cElements, 0u);

    // An empty array of VARIANTs writes nothing: the out-VARIANT is as it was.
    Var none;
    MakeVariantArray(&none, {});
    Var kept;
    // Holds 42 so that either a write or a mere clearing of the out-VARIANT would show.
    kept.v.vt = VT_I4;
    kept.v.lVal = 42;
    ASSERT_EQ(mUtilities->VariantArrayToByteArray(none.v, &kept), S_OK) << ErrorInfoText();
    EXPECT_EQ(kept.v.vt, VT_I4);
    EXPECT_EQ(kept.v.lVal, 42);
}

TEST_F(UtilitiesTest, TypedResultsGoThroughAByReferenceOut) {
    std::vector<VARIANT> elements = {I2(4), I2(9)};
    Var input;
    MakeVariantArray(&input, elements);

    // The client's own VARIANT behind a reference receives the array.
    Var target, out;
    out.v.vt = VT_BYREF | VT_VARIANT;
    out.v.pvarVal = &target.v;
    ASSERT_EQ(mUtilities->VariantArrayToIntArray(input.v, &out), S_OK) << ErrorInfoText();
    // The reference itself stays in place and only its target changes, the reverse of what
    // BytePtrToVariantArray does. target then owns the array and frees it.
    EXPECT_EQ(out.v.vt, VT_BYREF | VT_VARIANT);
    ASSERT_EQ(target.v.vt, VT_ARRAY | VT_I2);
    EXPECT_EQ(TypedValues<short>(target.v.parray), (std::vector<short>{4, 9}));

    // A reference to an array pointer gets the new array through it.
    SAFEARRAY* clientArray = nullptr;
    // A plain VARIANT and not a Var, as it owns nothing. The array arrives in clientArray and
    // belongs to the test, which destroys it by hand.
    VARIANT byReference;
    byReference.vt = VT_BYREF | VT_ARRAY | VT_I4;
    byReference.pparray = &clientArray;
    ASSERT_EQ(mUtilities->VariantArrayToLongArray(input.v, &byReference), S_OK) << ErrorInfoText();
    EXPECT_EQ(byReference.vt, VT_BYREF | VT_ARRAY | VT_I4);
    ASSERT_NE(clientArray, nullptr);
    EXPECT_EQ(TypedValues<int>(clientArray), (std::vector<int>{4, 9}));
    ::SafeArrayDestroy(clientArray);
}

// The test's own copy of the classes, whose array maker the test replaces.
class InProcessUtilitiesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        // The server has to exist before CoCreateInstance, so that CLSID_Job leads to the classes
        // inside this program, the only ones whose array maker SetSafeArrayCreator reaches.
        mServer = std::make_unique<InProcessServer>();
        ASSERT_TRUE(mServer->registered()) << std::hex << mServer->result();
        ASSERT_EQ(::CoCreateInstance(CLSID_Job, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&mJob)), S_OK);
        ASSERT_EQ(mJob->get_Utilities(&mUtilities), S_OK);
    }
    void TearDown() override {
        // The maker is set through a free function and not on the object, so without this call a
        // replacement would outlive its test.
        SetSafeArrayCreator(nullptr);
        mUtilities.Reset();
        mJob.Reset();
        // Goes after the interface pointers, whose code it serves, and before COM is closed.
        mServer.reset();
        ::CoUninitialize();
    }
    std::unique_ptr<InProcessServer> mServer;
    ComPtr<IJob> mJob;
    ComPtr<IUtilities> mUtilities;
};

// An array with room for no element, whatever was asked: every element fails to go in.
SAFEARRAY* WINAPI NoRoom(VARTYPE type, LONG lowerBound, ULONG, PVOID extra) {
    // The requested count has no name because it is ignored. With zero elements even index 0 is
    // out of bounds, so storing the first byte gives DISP_E_BADINDEX.
    return ::SafeArrayCreateVectorEx(type, lowerBound, 0, extra);
}
// Stands for an array that cannot be allocated.
SAFEARRAY* WINAPI NoArray(VARTYPE, LONG, ULONG, PVOID) { return nullptr; }

TEST_F(InProcessUtilitiesTest, AByteThatCannotBeStoredLeavesTheOutEmpty) {
    unsigned char bytes[] = {1, 2, 3};
    SetSafeArrayCreator(&NoRoom);
    Var out;
    EXPECT_EQ(mUtilities->BytePtrToVariantArray(bytes, 3, &out), DISP_E_BADINDEX);
    EXPECT_EQ(out.v.vt, VT_EMPTY);

    // out is still VT_EMPTY after the first failure, so it can be passed again without being
    // refused as already holding a value.
    SetSafeArrayCreator(&NoArray);
    EXPECT_EQ(mUtilities->BytePtrToVariantArray(bytes, 3, &out), E_OUTOFMEMORY);
    EXPECT_EQ(out.v.vt, VT_EMPTY) << "no array VARIANT without an array";
}

// A VBScript client under Wine's cscript. Wine's VBScript cannot index a typed array such as
// VT_ARRAY|VT_UI1, so a typed result is handed to the reverse conversion and read from there.
TEST(UtilitiesScriptTest, ScriptConvertsArraysBothWaysAndIsRefusedMoreThanOneByte) {
    // On Error Resume Next lets the script go on after a failure and print Err.Number at each
    // step. Err.Clear follows each step expected to fail, or its number would show up in later
    // lines. Flat removes line ends so that a message stays on one output line, and Listed prints
    // the element count in brackets before type and value. intAsLong hands the VT_I2 array of the
    // step before to the Long conversion to provoke a refusal.
    ProgramRun run = RunVbscript(
        "On Error Resume Next\r\n"
        "Function Flat(text)\r\n"
        "  Flat = Replace(Replace(text, vbCr, \"\"), vbLf, \"\")\r\n"
        "End Function\r\n"
        "Function Listed(values)\r\n"
        "  Dim i, text\r\n"
        "  text = \"[\" & (UBound(values) + 1) & \"]\"\r\n"
        "  For i = 0 To UBound(values)\r\n"
        "    text = text & \" \" & TypeName(values(i)) & \":\" & values(i)\r\n"
        "  Next\r\n"
        "  Listed = text\r\n"
        "End Function\r\n"
        "Set u = CreateObject(\"TyxoPrinter.Job\").Utilities\r\n"
        "If Err.Number <> 0 Then WScript.Echo \"create=\" & Hex(Err.Number) : WScript.Quit 1\r\n"
        "Dim one, many, typed, back\r\n"
        "u.BytePtrToVariantArray 65, 1, one\r\n"
        "u.ByteArrayToVariantArray one, back\r\n"
        "WScript.Echo \"byte=\" & Hex(Err.Number) & \" \" & VarType(one) & \" \" & Listed(back)\r\n"
        "Err.Clear\r\n"
        "u.BytePtrToVariantArray 65, 100, many\r\n"
        "WScript.Echo \"bytes=\" & Hex(Err.Number) & \" \" & IsEmpty(many) & \" \" & Flat(Err.Description)\r\n"
        "Err.Clear\r\n"
        "u.VariantArrayToIntArray Array(5, \"7\"), typed\r\n"
        "u.IntArrayToVariantArray typed, back\r\n"
        "WScript.Echo \"int=\" & Hex(Err.Number) & \" \" & VarType(typed) & \" \" & Listed(back)\r\n"
        "u.LongArrayToVariantArray typed, back\r\n"
        "WScript.Echo \"intAsLong=\" & Hex(Err.Number) & \" \" & Flat(Err.Description)\r\n"
        "Err.Clear\r\n"
        "u.VariantArrayToLongArray Array(70000, -1), typed\r\n"
        "u.LongArrayToVariantArray typed, back\r\n"
        "WScript.Echo \"long=\" & Hex(Err.Number) & \" \" & VarType(typed) & \" \" & Listed(back)\r\n"
        "u.VariantArrayToByteArray Array(1, 200), typed\r\n"
        "u.ByteArrayToVariantArray typed, back\r\n"
        "WScript.Echo \"byteArray=\" & Hex(Err.Number) & \" \" & VarType(typed) & \" \" & Listed(back)\r\n"
        "u.IntArrayToVariantArray Empty, back\r\n"
        "WScript.Echo \"empty=\" & Hex(Err.Number) & \" \" & Listed(back)\r\n"
        "u.VariantArrayToIntArray Array(1, \"abc\"), typed\r\n"
        "WScript.Echo \"abc=\" & Hex(Err.Number) & \" \" & Flat(Err.Description)\r\n"
        "WScript.Quit 0\r\n");
    ASSERT_TRUE(run.succeeded()) << Describe(run);
    // VarType adds 8192 for an array to the element type: 8194 is 8192 + 2 for VT_I2, and 8195 is
    // 8192 + 3 for VT_I4. "Failed!Win32 Error." has lost its line break to Flat.
    const char* const lines[] = {
        "byte=0 8209 [1] Byte:65",  // 8209: VT_ARRAY|VT_UI1
        "bytes=8004FDF0 True BytePtrToVariantArray Failed (65008) - Only one byte reaches a call through IDispatch "
        "or from another apartment: byteCount must be 1.",
        "int=0 8194 [2] Integer:5 Integer:7",
        "intAsLong=8000FFFF LongArrayToVariantArray Failed!Win32 Error.",
        "long=0 8195 [2] Long:70000 Long:-1",
        "byteArray=0 8209 [2] Byte:1 Byte:200",
        "empty=0 [0]",
        "abc=80020005 VariantArrayToIntArray Failed -  0x80020005 ",
    };
    // Each line is looked for anywhere in the output, so the order is not checked, and a failure
    // prints the whole run.
    for (const char* line : lines) EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << Describe(run);
}

}  // namespace
}  // namespace tyxo::test
