// Placeholder replaced by the Error tests.
#include <gtest/gtest.h>
#include "core/Error.h"
TEST(Error, DefaultIsClear) { tyxo::Error e; EXPECT_TRUE(e.isClear()); }
