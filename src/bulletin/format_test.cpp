// SPDX-License-Identifier: MIT
#include "bulletin/format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace brelna {
namespace {

// The percentages cover the ways rounding can go. 12.125 is exactly 1212.5 hundredths, and the
// half goes up to 1213; 0.145 and 9.995 are stored slightly low and stay down; 99.995 is stored
// slightly high, and its carry runs through all the nines to 100.00.
TEST(FormatFields, Examples) {
    struct Example {
        const char* input;
        std::string field;
        const char* expected;
    };
    const Example examples[] = {
        {"count 0", formatCount(0), "     0"},
        {"count 42", formatCount(42), "    42"},
        {"count 999999", formatCount(999999), "999999"},
        {"count 1000000", formatCount(1000000), "%1000000"},
        {"count 2097151", formatCount(2097151), "%2097151"},
        {"percent 0", formatPercent(0.0f), "  0.00"},
        {"percent 0.004", formatPercent(0.004f), "  0.00"},
        {"percent 0.006", formatPercent(0.006f), "  0.01"},
        {"percent 0.5", formatPercent(0.5f), "  0.50"},
        {"percent 7.2", formatPercent(7.2f), "  7.20"},
        {"percent 9.995", formatPercent(9.995f), "  9.99"},
        {"percent 12.125 (a tie goes up)", formatPercent(12.125f), " 12.13"},
        {"percent 100/3", formatPercent(100.0f / 3.0f), " 33.33"},
        {"percent 200/3", formatPercent(200.0f / 3.0f), " 66.67"},
        {"percent 0.145 (just below the tie)", formatPercent(0.145f), "  0.14"},
        {"percent 99.995 (carries into a new digit)", formatPercent(99.995f), "100.00"},
        {"percent 100", formatPercent(100.0f), "100.00"},
        {"percent -0", formatPercent(-0.0f), "  0.00"},
    };
    for (const Example& e : examples) EXPECT_EQ(e.field, e.expected) << e.input;
}

TEST(FormatFields, NearestBinary32ValuesLieOnTheExpectedSideOfTheTie) {
    // Guards the meaning of the table of examples above (FormatFields.Examples):
    // these inputs are not the decimal values written in it.
    EXPECT_LT(static_cast<double>(0.145f), 0.145);
    EXPECT_LT(static_cast<double>(9.995f), 9.995);
    EXPECT_GT(static_cast<double>(99.995f), 99.995);
    EXPECT_EQ(static_cast<double>(12.125f), 12.125);
}

// 16777216 is 2^24, the first power of two that takes the digit-doubling path, with one doubling
// of 8388608; FLT_MAX takes 104. FLT_TRUE_MIN is at the other end, where the shift is too large to
// perform and the result is set to zero.
TEST(FormatFields, ValuesBeyondTheIntegerPositions) {
    EXPECT_EQ(formatPercent(1000.0f), "%1000.00");
    EXPECT_EQ(formatPercent(999.996f), "%1000.00");  // the carry makes a fourth digit
    EXPECT_EQ(formatPercent(999.99f), "999.99");
    EXPECT_EQ(formatPercent(16777216.0f), "%16777216.00");
    EXPECT_EQ(formatPercent(FLT_MAX), "%340282346638528859811704183484516925440.00");
    EXPECT_EQ(formatPercent(FLT_TRUE_MIN), "  0.00");
}

// "-99999" just fills the six positions, while "-999999" needs seven and gets "%". A value that
// rounds to zero loses its sign, so -0.001 does not print as "-0.00".
TEST(FormatFields, MinusSignTakesAnIntegerPosition) {
    EXPECT_EQ(formatCount(-5), "    -5");
    EXPECT_EQ(formatCount(-99999), "-99999");
    EXPECT_EQ(formatCount(-999999), "%-999999");
    EXPECT_EQ(formatPercent(-7.2f), " -7.20");
    EXPECT_EQ(formatPercent(-0.001f), "  0.00");
}

TEST(FormatFields, RepeatedCharacters) {
    EXPECT_EQ(repeatChar(223, 0), "");
    EXPECT_EQ(repeatChar(223, 3), "\xDF\xDF\xDF");
    // The expected value needs an explicit length, because a string literal would end at its first
    // zero byte.
    EXPECT_EQ(repeatChar(0, 2), std::string(2, '\0'));
    EXPECT_EQ(repeatChar(255, 1), "\xFF");
    EXPECT_EQ(blanks(0), "");
    EXPECT_EQ(blanks(38), std::string(38, ' '));
}

// An independent construction of the percentage field: the exact decimal
// expansion as printed by the C library (a binary32 value promoted to double
// is exact, and 160 decimals hold every binary32 fraction), rounded on the
// digit string.
std::string referencePercent(float value) {
    // Room for 39 integer digits, the point, 160 decimals and the final zero, 201 bytes in all.
    // The value must be finite and not negative, since the digit steps below don't handle a sign.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.160f", static_cast<double>(value));
    const std::string text = buf;
    const std::size_t dot = text.find('.');
    std::string digits = text.substr(0, dot) + text.substr(dot + 1, 2);  // in hundredths
    // The printed expansion is exact, so the third decimal alone decides: 5 or more means half a
    // hundredth or more.
    if (text[dot + 3] >= '5') {
        // Carries through trailing nines. For 99.995f the digits "9999" become "0000", the carry
        // runs off the front, and the inserted 1 gives "10000", that is 100.00.
        std::size_t i = digits.size();
        while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
        if (i == 0)
            digits.insert(digits.begin(), '1');
        else
            ++digits[i - 1];
    }
    std::string integer = digits.substr(0, digits.size() - 2);
    const std::string decimals = digits.substr(digits.size() - 2);
    // Strips leading zeros but keeps the last digit. For "0" the search finds nothing, and the
    // limit of size - 1 leaves that zero standing.
    integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size() - 1));
    const std::string field = integer + "." + decimals;
    return integer.size() <= 3 ? std::string(3 - integer.size(), ' ') + field : "%" + field;
}

TEST(FormatPercentSweep, ThousandthsFromZeroToHundred) {
    for (int k = 0; k <= 100000; ++k) {
        const auto v = static_cast<float>(k / 1000.0);
        ASSERT_EQ(formatPercent(v), referencePercent(v)) << k << "/1000";
    }
}

TEST(FormatPercentSweep, NeighboursOfEveryHalfHundredth) {
    // The values closest to each tie from both sides decide the rounding.
    for (int k = 0; k <= 20000; ++k) {
        // Odd k lies near a tie and even k near a whole hundredth; k = 29 gives 0.145. At zero the
        // lower neighbour is zero itself, so no negative value reaches referencePercent.
        const auto v = static_cast<float>(k * 0.005);
        for (const float w : {std::nextafter(v, 0.0f), v, std::nextafter(v, 200.0f)})
            ASSERT_EQ(formatPercent(w), referencePercent(w)) << k << " x 0.005 neighbour " << w;
    }
}

TEST(FormatPercentSweep, RandomBitPatterns) {
    // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
    std::mt19937 random(20240601);
    const std::uint32_t hundred = std::bit_cast<std::uint32_t>(100.0f);
    const std::uint32_t largest = std::bit_cast<std::uint32_t>(FLT_MAX);
    // Bit patterns of non-negative floats sort in the same order as their values, so this range
    // covers 0 to 100 exactly. The draw is even over patterns, not values: about 95 percent of
    // them fall below 1.
    std::uniform_int_distribution<std::uint32_t> upToHundred(0, hundred);
    // Ends at FLT_MAX, which keeps out infinity and NaN; referencePercent has no rule for them.
    std::uniform_int_distribution<std::uint32_t> anyFinite(0, largest);
    for (int i = 0; i < 200000; ++i) {
        const float a = std::bit_cast<float>(upToHundred(random));
        ASSERT_EQ(formatPercent(a), referencePercent(a)) << std::hexfloat << a;
        const float b = std::bit_cast<float>(anyFinite(random));
        ASSERT_EQ(formatPercent(b), referencePercent(b)) << std::hexfloat << b;
    }
}

}  // namespace
}  // namespace brelna
