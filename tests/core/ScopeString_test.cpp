// The method-name guard: set for the scope, empty (not the old name) after it.
#include "core/ScopeString.h"

#include <gtest/gtest.h>

namespace tyxo {
namespace {

TEST(ScopeStringTest, NamesTheMethodForItsScopeAndLeavesTheEmptyText) {
    const char* name = "";
    {
        ScopeString outer(&name, "Open");
        EXPECT_STREQ(name, "Open");
        {
            ScopeString inner(&name, "Close");
            EXPECT_STREQ(name, "Close");
        }
        EXPECT_STREQ(name, "") << "the guard leaves the empty text, not the previous name";
    }
    EXPECT_STREQ(name, "");
}

}  // namespace
}  // namespace tyxo
