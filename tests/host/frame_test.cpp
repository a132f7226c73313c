#include <gtest/gtest.h>
#include "testhost/testhost.h"
TEST(Frame, Loads) { EXPECT_NE(testhost::sharedLibrary().getPlugInfo, nullptr); }
