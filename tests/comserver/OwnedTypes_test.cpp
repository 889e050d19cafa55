// The owning BSTR and VARIANT types: what they hand over to an [out] parameter, what they
// keep of a text (its own length, zeros included), and that a moved-from owner is empty.
#include "comserver/OwnedTypes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using tyxo::comserver::UniqueBstr;
using tyxo::comserver::UniqueVariant;

namespace {

TEST(OwnedTypesTest, BstrKeepsItsOwnLengthAndNullIsTheEmptyText) {
    const std::wstring text(L"a\0b", 3);
    UniqueBstr owned{std::wstring_view(text)};
    ASSERT_TRUE(owned.valid());
    EXPECT_EQ(::SysStringLen(owned.get()), 3u);
    EXPECT_EQ(owned.view(), text);
    UniqueBstr none;
    EXPECT_TRUE(none.view().empty());
}

TEST(OwnedTypesTest, BstrHandsOverToAnOutParameterAndMovesLeaveNothing) {
    UniqueBstr owned{std::wstring_view(L"text")};
    UniqueBstr moved = std::move(owned);
    EXPECT_FALSE(owned.valid());
    BSTR out = moved.release();
    EXPECT_FALSE(moved.valid());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::wstring(out), L"text");
    ::SysFreeString(out);

    UniqueBstr filled;
    *filled.put() = ::SysAllocString(L"from a call");
    EXPECT_EQ(filled.view(), L"from a call");
}

TEST(OwnedTypesTest, VariantHandsItsContentOverAndIsLeftEmpty) {
    UniqueVariant owned;
    VARIANT* value = owned.put();
    V_VT(value) = VT_BSTR;
    V_BSTR(value) = ::SysAllocString(L"kept");
    UniqueVariant moved = std::move(owned);
    EXPECT_EQ(owned.type(), VT_EMPTY);
    ASSERT_EQ(moved.type(), VT_BSTR);

    VARIANT out;
    ::VariantInit(&out);
    moved.release(&out);
    EXPECT_EQ(moved.type(), VT_EMPTY);
    ASSERT_EQ(V_VT(&out), VT_BSTR);
    EXPECT_EQ(std::wstring(V_BSTR(&out)), L"kept");
    ::VariantClear(&out);
}

}  // namespace
