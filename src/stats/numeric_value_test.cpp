// SPDX-License-Identifier: MIT
#include "stats/numeric_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/failure.h"
#include "support/text.h"

namespace brelna {
namespace {

using namespace std::string_literals;
using test::shown;

std::string blanks(std::size_t n) { return std::string(n, ' '); }

struct ValueCase {
    std::string text;
    double value;
};

constexpr double largest = std::numeric_limits<double>::max();
constexpr double smallestSubnormal = std::numeric_limits<double>::denorm_min();

TEST(NumericValue, GivesTheValueOfTheLeadingNumber) {
    const std::vector<ValueCase> cases = {
        // No number at all.
        {"", 0},
        {"     ", 0},
        {"abc", 0},
        {"-", 0},
        {".", 0},
        {"E5", 0},
        {"-E5", 0},
        {"-.", 0},
        {"+-7", 0},
        {std::string(9, '\0'), 0},
        {blanks(9), 0},
        {"  /  /   ", 0},
        // Blanks, tabs, line feeds and carriage returns.
        {"  42", 42},
        {"4 2", 42},
        {"\t\n 5", 5},
        {"\r5", 5},
        {"5\r\n\t 3", 53},
        {"1\t.\t5", 1.5},
        {"- \r7", -7},
        {"01 15 70 ", 11570},
        // Sign, point, the end of the number.
        {"-7", -7},
        {"- 7", -7},
        {"+7", 7},
        {"3.5", 3.5},
        {".5", 0.5},
        {"5.", 5},
        {"1.2.3", 1.2},
        {"03/15/70", 3},
        {"03/15/70 ", 3},
        {"12-25-70", 12},
        {"12-25-70\0"s, 12},
        {"1/5/70   ", 1},
        {"13/01/70 ", 13},
        {"00/00/00 ", 0},
        {"05.12.70 ", 5.12},
        {"-3/15/70 ", -3},
        {"2.0000001", 2.0000001},
        {"1.0000001", 1.0000001},
        {"1E39     ", 1e39},
        {"1\0"s "2", 1},
        {"\0"s "5", 0},
        {"-0", 0},
        {"-0.000", 0},
        {"007", 7},
        // Exponents.
        {"1E3", 1000},
        {"1e3", 1000},
        {"1D3", 1000},
        {"1d3", 1000},
        {"1 E 3", 1000},
        {"1E 0 2", 100},
        {"1E+2", 100},
        {"1E-2", 0.01},
        {"1E", 1},
        {"1E-", 1},
        {"1E+-2", 1},
        {"1e-2.5", 0.01},
        {"1E1/01/70", 10},
        {".5E1", 5},
        {"0E400", 0},
        {"1E-400", 0},
        {"-1E-400", 0},
        {"1E-99999", 0},
        {"1E-99999999999999999999", 0},
        // The first 18 significant digits; later ones count as zeros.
        {"1234567890123456789", 1234567890123456780.0},
        {"9007199254740993", 9007199254740992.0},          // a tie, to even
        {"9007199254740995", 9007199254740996.0},          // a tie, to even
        {"9007199254740993.01", 9007199254740994.0},       // just past the tie
        {"9007199254740993.001", 9007199254740992.0},      // the 19th digit is dropped
        {"9007199254740993001E-3", 9007199254740992.0},    // the 19th digit counts as zero
        {"000000000009007199254740993.01", 9007199254740994.0},  // leading zeros don't count
        {"0.000000000009007199254740993001E27", 9007199254740992.0},
        // Correct rounding beyond the exactly representable cases.
        {"0.1", 0.1},
        {"1E23", 1e23},
        {"123456789012345678E100", 123456789012345678e100},
        {"8.98846567431158E307", 8.98846567431158e307},
        {"2.2250738585072011E-308", 2.2250738585072011e-308},
        {"4.9406564584124654E-324", smallestSubnormal},
        {"2.4703282292062328E-324", smallestSubnormal},  // just above half the smallest
        {"2.4703282292062327E-324", 0},                  // just below it
        {"1.7976931348623157E308", largest},
        {"-1.7976931348623157E308", -largest},
        {"1.797693134862315709E308", largest},  // 19th digit dropped: below the largest
        // Type suffixes that fit.
        {"12%", 12},
        {"12%      ", 12},
        {"12 %", 12},
        {"0%", 0},
        {"32767%", 32767},
        {"-32768%", -32768},
        {"7!", 7},
        {"7#", 7},
        {"7&", 7},
        {"1.5!", 1.5},
        {"2147483647&", 2147483647},
        {"-2147483648&", -2147483648.0},
        // Numbers after "&".
        {"&H1F", 31},
        {"&hff", 255},
        {"&H1f", 31},
        {"\t\n &H1F", 31},
        {"&H7FFF", 32767},
        {"&HFFFF", -1},
        {"&H8000", -32768},
        {"&H10000", 65536},
        {"&H7FFFFFFF", 2147483647},
        {"&H80000000", -2147483648.0},
        {"&HFFFFFFFF", -1},
        {"&H0000000000000000FF", 255},
        {"&H+FFFF", -1},
        {"&H-1", -1},
        {"&H-0", 0},
        {"&H-FFFF", -65535},
        {"&H-8000", -32768},
        {"&H-80000000", -2147483648.0},
        {"&H-FFFFFFFF", 1},
        {"&H-", 0},
        {"&O17", 15},
        {"&o7", 7},
        {"&17", 15},
        {"&-17", -15},
        {"&O177777", -1},
        {"&O37777777777", -1},
        {"&777", 511},
        {"&8", 0},
        {"&O8", 0},
        {"&", 0},
        {"&H", 0},
        {"&H1G", 1},
        {"&H 1F", 0},
        {"&H1F 2", 31},
        {"&H7FFF%", 32767},
        {"&H-1%", -1},
        {"&HFFFFFFFF%", -1},
        {"&HFFFF&", -1},
        {"&H-80000000&", -2147483648.0},
        // The reach: 255 characters from the first one after the leading
        // blanks, or after the "&" prefix.
        {"1" + blanks(253) + "2", 12},
        {"1" + blanks(254) + "2", 1},
        {blanks(300) + "1" + blanks(253) + "2", 12},
        {"\r" + blanks(252) + "1" + "2", 12},
        {"\r" + blanks(253) + "1" + "2", 1},
        {std::string(255, '1'), 111111111111111111e237},
        {std::string(256, '1'), 111111111111111111e237},
        {"1.5" + blanks(252) + "%", 1.5},
        {"&H" + std::string(253, '0') + "1F", 31},
        {"&H" + std::string(254, '0') + "1F", 1},
        {"&" + std::string(254, '0') + "17", 1},
        {"&H" + std::string(255, '0') + "%", 0},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(shown(c.text));
        const double v = numericValue(c.text);
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(std::signbit(v), std::signbit(c.value));
    }
}

struct FailureCase {
    std::string text;
    FailureCode code;
};

TEST(NumericValue, FailsOnOverflowAndMisplacedSuffixes) {
    constexpr FailureCode overflow = FailureCode::Overflow;
    constexpr FailureCode mismatch = FailureCode::TypeMismatch;
    const std::vector<FailureCase> cases = {
        // "%" needs a whole number in 16 bits.
        {"12.5%", mismatch},
        {"40000%", mismatch},
        {"32768%", mismatch},
        {"-32769%", mismatch},
        {"%", mismatch},
        {"-%", mismatch},
        {"5.%", mismatch},
        {".5%", mismatch},
        {"1E1%", mismatch},
        {"E5%", mismatch},
        {"1E5 %", mismatch},
        {"1.5" + blanks(251) + "%", mismatch},
        // "&" needs a whole number in 32 bits.
        {"7.5&", mismatch},
        {"1E2&", mismatch},
        {"&&", mismatch},
        {"-&", mismatch},
        {"2147483648&", mismatch},
        {"-2147483649&", mismatch},
        {"12345678901234567890&", mismatch},
        // A carriage return or a sign before "&" leaves the decimal rules,
        // which meet "&" as a suffix without a digit.
        {"\r&H1F", mismatch},
        {"+&H1F", mismatch},
        // Suffixes after "&" numbers: "%" reads 32 bits, "&" the signed digits.
        {"&H%", mismatch},
        {"&H&", mismatch},
        {"&%", mismatch},
        {"&HFFFF%", mismatch},
        {"&H8000%", mismatch},
        {"&H80000000&", mismatch},
        {"&HFFFFFFFF&", mismatch},
        {"&H-80000001&", mismatch},
        // Too large for a double, with the suffix check first.
        {"1E400", overflow},
        {"-1E400", overflow},
        {"1E400!", overflow},
        {"1E400#", overflow},
        {"1E400%", mismatch},
        {"1E400&", mismatch},
        {"9E999    ", overflow},
        {"1E309", overflow},
        {".1E310", overflow},
        {"1.79769313486231571E308", overflow},
        {"-1.79769313486231571E308", overflow},
        {"179769313486231571E291", overflow},
        {"1797693134862315710000E287", overflow},
        // Long exponents saturate rather than wrap.
        {"1E99999", overflow},
        {"1E4294967297", overflow},
        {"1E99999999999999999999", overflow},
        // Digits after "&" worth 2^32 or more.
        {"&H100000000", overflow},
        {"&H-100000000", overflow},
        {"&O40000000000", overflow},
        {"&H100000000%", mismatch},
        {"&H100000000&", mismatch},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(shown(c.text));
        try {
            const double v = numericValue(c.text);
            ADD_FAILURE() << "gave " << v;
        } catch (const FatalError& e) {
            EXPECT_EQ(static_cast<int>(e.code), static_cast<int>(c.code));
            // At the statement that asked for the value, in this file.
            EXPECT_EQ(e.place.fileNumber, fileNumberOf("numeric_value_test.cpp"));
            EXPECT_EQ(e.action, Action::Number);
        }
        // The same failure as a value, raised nowhere; raised, at the place handed in.
        const NumberResult r = tryNumericValue(c.text);
        ASSERT_TRUE(r.failure);
        EXPECT_EQ(static_cast<int>(*r.failure), static_cast<int>(c.code));
        const std::source_location asked = std::source_location::current();
        try {
            numericValue(c.text, asked);
        } catch (const FatalError& e) {
            EXPECT_EQ(e.place.fileNumber, placeOf(asked).fileNumber);
            EXPECT_EQ(e.place.line, placeOf(asked).line);
        }
    }
}

}  // namespace
}  // namespace brelna
