// SPDX-License-Identifier: MIT
#include "core/arithmetic.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <optional>

#include "support/failure_of.h"

namespace brelna {
namespace {

using test::failureOf;

TEST(CheckedArithmetic, DivisionFollowsTheRule) {
    struct Case {
        double a, b;
        std::optional<FailureCode> failure;
    };
    // With a zero divisor the dividend decides: 0 is an invalid operation and gives Overflow, 5 or
    // -5 gives DivisionByZero. DBL_MAX / 0.5 is infinite and so refused, while DBL_MIN / 1e300
    // becomes 0, which is finite.
    const Case cases[] = {
        {1, 2, std::nullopt},
        {0, 5, std::nullopt},
        {0, 0, FailureCode::Overflow},
        {5, 0, FailureCode::DivisionByZero},
        {-5, 0, FailureCode::DivisionByZero},
        {DBL_MAX, 0.5, FailureCode::Overflow},
        {DBL_MIN, 1e300, std::nullopt},  // underflow passes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
        EXPECT_EQ(failureOf([&] { checkedDivide(c.a, c.b); }), c.failure);
    }
    EXPECT_EQ(checkedDivide(1, 4), 0.25);
}

TEST(CheckedArithmetic, SinglePrecisionRoundsAndOverflowsAtTheEdge) {
    // Neighbouring floats lie about 2.4e-7 apart just above 2 and 1.2e-7 just above 1, so an
    // excess of 1e-7 rounds down here and up in the next check.
    EXPECT_EQ(toSingle(2.0000001), 2.0f);
    EXPECT_EQ(toSingle(1.0000001), std::nextafter(1.0f, 2.0f));
    EXPECT_EQ(toSingle(FLT_MAX), FLT_MAX);
    // Just below halfway to 2^128 still rounds down to the largest binary32.
    EXPECT_EQ(toSingle(std::nextafter(0x1.ffffffp127, 0.0)), FLT_MAX);
    EXPECT_EQ(toSingle(-std::nextafter(0x1.ffffffp127, 0.0)), -FLT_MAX);
    // The first two values are the exact tie, where overflow begins for either sign.
    for (double x : {0x1.ffffffp127, -0x1.ffffffp127, 1e39, -1e39, 1e308, double{HUGE_VAL}, double{NAN}}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(failureOf([&] { toSingle(x); }), FailureCode::Overflow);
    }
    EXPECT_EQ(toSingle(1e-50), 0.0f);  // underflow passes
}

}  // namespace
}  // namespace brelna
