// error_codes_test - the error range of the size type.
#include <gtest/gtest.h>

#include "common/error_private.h"

TEST(ErrorRange, LargestValuesAreErrors) {
    EXPECT_TRUE(vorn::isError(size_t(0) - 1));
    EXPECT_TRUE(vorn::isError(size_t(0) - 119));
    EXPECT_FALSE(vorn::isError(size_t(0) - 120));
    EXPECT_EQ(vorn::errorCodeOf(VORN_ERROR(errCorruptData)), errCorruptData);
}
