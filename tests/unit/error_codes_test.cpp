// error_codes_test - the error range of the size type.
#include <gtest/gtest.h>

#include "common/error_private.h"

// Pins the edge of the error range at the top of size_t: an error is returned as its negated
// number, so size_t(0) - 119 still counts as an error and size_t(0) - 120 is an ordinary size. The
// second test maps results to message texts and checks that VORN_isErrorResult draws the same
// line.
TEST(ErrorRange, LargestValuesAreErrors) {
    EXPECT_TRUE(vorn::isError(size_t(0) - 1));
    EXPECT_TRUE(vorn::isError(size_t(0) - 119));
    EXPECT_FALSE(vorn::isError(size_t(0) - 120));
    EXPECT_EQ(vorn::errorCodeOf(VORN_ERROR(errCorruptData)), errCorruptData);
}

TEST(ErrorMessages, TableAndHoles) {
    // Numbers inside the range without a text of their own, such as 11, 103 and 119, get the
    // fallback message, while 0 and size_t(0) - 120 read as no error.
    struct Case { size_t result; const char* message; } const cases[] = {
        {0, "No error detected"},
        {size_t(0) - 120, "No error detected"},
        {size_t(0) - 1, "Error (generic)"},
        {size_t(0) - 10, "Unknown frame descriptor"},
        {size_t(0) - 11, "Unspecified error code"},
        {size_t(0) - 16, "Frame requires too much memory for decoding"},
        {size_t(0) - 20, "Corrupted block detected"},
        {size_t(0) - 102, "An I/O error occurred when reading/seeking"},
        {size_t(0) - 103, "Unspecified error code"},
        {size_t(0) - 110, "Unspecified error code"},
        {size_t(0) - 119, "Unspecified error code"},
    };
    for (auto const& c : cases) EXPECT_STREQ(VORN_errorMessage(c.result), c.message) << c.result;
    EXPECT_EQ(VORN_isErrorResult(size_t(0) - 119), 1u);
    EXPECT_EQ(VORN_isErrorResult(size_t(0) - 120), 0u);
}
