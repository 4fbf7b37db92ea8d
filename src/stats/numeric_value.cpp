// SPDX-License-Identifier: MIT
#include "stats/numeric_value.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <system_error>

#include "core/failure.h"

namespace brelna {
namespace {

using Byte = unsigned char;

// Characters examined from the first character of the number (after the
// leading blanks, or after the "&" prefix).
constexpr std::ptrdiff_t reach = 255;
constexpr int significantDigits = 18;
constexpr int exponentLimit = 32767;

// A scan over the characters in reach; `end` stands for both the end of the
// text and the end of the reach, which no number can cross.
struct Scan {
    const Byte* at;
    const Byte* end;

    bool done() const { return at == end; }
    Byte current() const { return *at; }
};

Scan scanFrom(const Byte* first, const Byte* textEnd) {
    return Scan{first, first + std::min(reach, textEnd - first)};
}

constexpr bool isDigit(Byte c) { return c >= '0' && c <= '9'; }

constexpr Byte upper(Byte c) {
    return (c >= 'a' && c <= 'z') ? static_cast<Byte>(c - ('a' - 'A')) : c;
}

// Inside a decimal number these are passed over wherever they stand.
void skipIgnored(Scan& s) {
    while (!s.done()) {
        const Byte c = s.current();
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
        ++s.at;
    }
}

// The character that follows a number, or -1 where the scan ended.
int followingCharacter(const Scan& s) { return s.done() ? -1 : s.current(); }

// ---- Decimal numbers -------------------------------------------------------

// A decimal number as read: its value is digits * 10^power, negated when
// `negative`; `digits` holds at most the first 18 significant digits.
struct DecimalNumber {
    std::uint64_t digits = 0;
    int digitCount = 0;  // significant digits held in `digits`
    int power = 0;
    bool negative = false;
    bool anyDigit = false;
    bool point = false;
    bool exponentLetter = false;
};

DecimalNumber readDecimal(Scan& s) {
    DecimalNumber n;
    skipIgnored(s);
    if (!s.done() && (s.current() == '+' || s.current() == '-')) {
        n.negative = s.current() == '-';
        ++s.at;
    }
    for (;; ++s.at) {
        skipIgnored(s);
        if (s.done()) break;
        const Byte c = s.current();
        if (isDigit(c)) {
            n.anyDigit = true;
            if (n.digitCount < significantDigits) {
                n.digits = n.digits * 10 + static_cast<unsigned>(c - '0');
                if (n.digits != 0) ++n.digitCount;  // leading zeros are not significant
                if (n.point) --n.power;
            } else if (!n.point) {
                ++n.power;  // a digit past the 18th counts as a zero
            }
        } else if (c == '.' && !n.point) {
            n.point = true;
        } else {
            break;
        }
    }
    if (!s.done() && (upper(s.current()) == 'E' || upper(s.current()) == 'D')) {
        n.exponentLetter = true;
        ++s.at;
        skipIgnored(s);
        bool negativeExponent = false;
        if (!s.done() && (s.current() == '+' || s.current() == '-')) {
            negativeExponent = s.current() == '-';
            ++s.at;
        }
        int exponent = 0;
        for (;; ++s.at) {
            skipIgnored(s);
            if (s.done() || !isDigit(s.current())) break;
            // Saturates just past the limit, so that no run of digits can wrap.
            if (exponent <= exponentLimit) exponent = exponent * 10 + (s.current() - '0');
        }
        exponent = std::min(exponent, exponentLimit);
        n.power += negativeExponent ? -exponent : exponent;
    }
    return n;
}

// Whether a whole number, read without point or exponent letter, lies in
// -limit-1 .. limit. Digits past the 18th make it at least 10^18.
bool integerFits(const DecimalNumber& n, std::uint64_t limit) {
    if (n.power > 0) return false;
    return n.digits <= (n.negative ? limit + 1 : limit);
}

// Whether a type suffix after the number asks for a whole number that it is not.
bool suffixMismatch(const DecimalNumber& n, int suffix) {
    const bool whole = n.anyDigit && !n.point && !n.exponentLetter;
    if (suffix == '%') return !(whole && integerFits(n, 32767));
    if (suffix == '&') return !(whole && integerFits(n, 2147483647));
    return false;
}

NumberResult failed(FailureCode code) {
    NumberResult r;
    r.failure = code;
    return r;
}

NumberResult valueOk(double value) {
    NumberResult r;
    r.value = value;
    return r;
}

// The largest finite double is 179769313486231570.8145... * 10^291. A value
// whose decimal (of its 18 digits) is at or above it fails, even where it
// would round down to that double: the bound is on the number as written, so
// 1.7976931348623157E308 gives the largest double and 1.79769313486231571E308
// is "Overflow". No 18-digit decimal equals the bound itself.
bool atOrAboveLargestDouble(std::uint64_t digits, int digitCount, int power) {
    // Scale to exactly 18 digits: digits * 10^power == scaled * 10^scaledPower.
    std::uint64_t scaled = digits;
    for (int i = digitCount; i < significantDigits; ++i) scaled *= 10;
    const int scaledPower = power - (significantDigits - digitCount);
    if (scaledPower != 291) return scaledPower > 291;
    return scaled >= 179769313486231571u;
}

// digits * 10^power rounded to the nearest double, ties to even; digits is
// non-zero and the value below the largest finite double.
double nearestDouble(std::uint64_t digits, int power) {
    // Both factors exact and one rounding: the common short numbers.
    constexpr double exactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr std::uint64_t exactMantissa = std::uint64_t{1} << 53;
    if (digits <= exactMantissa && power >= -22 && power <= 22) {
        const double d = static_cast<double>(digits);
        return power >= 0 ? d * exactPowers[power] : d / exactPowers[-power];
    }
    // Otherwise the library's correctly rounded conversion of "<digits>e<power>".
    char text[32];  // up to 18 digits, "e", a sign and up to 5 digits
    char* p = std::to_chars(text, text + 20, digits).ptr;
    *p++ = 'e';
    p = std::to_chars(p, text + sizeof text, power).ptr;
    double value = 0;
    const auto result = std::from_chars(text, p, value);
    // Large values were turned away before; out of range here is a value too
    // small for any subnormal, which is 0.
    if (result.ec == std::errc::result_out_of_range) return 0;
    return value;
}

NumberResult decimalValue(Scan s) {
    const DecimalNumber n = readDecimal(s);
    skipIgnored(s);
    if (suffixMismatch(n, followingCharacter(s))) return failed(FailureCode::TypeMismatch);
    // No digit, or only zeros: 0, and never a negative zero.
    if (n.digits == 0) return valueOk(0);
    if (atOrAboveLargestDouble(n.digits, n.digitCount, n.power)) return failed(FailureCode::Overflow);
    const double magnitude = nearestDouble(n.digits, n.power);
    if (magnitude == 0) return valueOk(0);
    return valueOk(n.negative ? -magnitude : magnitude);
}

// ---- Numbers after "&" -----------------------------------------------------

int radixDigit(Byte c, unsigned base) {
    int d = 99;
    if (isDigit(c)) d = c - '0';
    else if (base == 16 && upper(c) >= 'A' && upper(c) <= 'F') d = upper(c) - 'A' + 10;
    return d < static_cast<int>(base) ? d : -1;
}

// `first` is the character after "&".
NumberResult radixValue(const Byte* first, const Byte* textEnd) {
    unsigned base = 8;
    if (first != textEnd) {
        const Byte letter = upper(*first);
        if (letter == 'H') base = 16;
        if (letter == 'H' || letter == 'O') ++first;
    }
    Scan s = scanFrom(first, textEnd);

    bool negative = false;
    if (!s.done() && (s.current() == '+' || s.current() == '-')) {
        negative = s.current() == '-';
        ++s.at;
    }
    constexpr std::uint64_t wordRange = std::uint64_t{1} << 32;
    std::uint64_t u = 0;
    bool anyDigit = false;
    bool tooLarge = false;  // digits worth 2^32 or more
    for (; !s.done(); ++s.at) {
        const int d = radixDigit(s.current(), base);
        if (d < 0) break;
        anyDigit = true;
        if (!tooLarge) {
            u = u * base + static_cast<unsigned>(d);
            tooLarge = u >= wordRange;
        }
    }

    const auto w = static_cast<std::uint32_t>(negative ? wordRange - u : u);
    const auto signed32 = static_cast<std::int32_t>(w);
    // Digits worth 2^32 or more fit neither suffix; without a suffix they are
    // "Overflow", raised after the suffix check as for a decimal number.
    const int suffix = followingCharacter(s);
    if (suffix == '%' && !(anyDigit && !tooLarge && signed32 >= -32768 && signed32 <= 32767))
        return failed(FailureCode::TypeMismatch);
    if (suffix == '&' && !(anyDigit && !tooLarge && u <= (negative ? 2147483648u : 2147483647u)))
        return failed(FailureCode::TypeMismatch);
    if (tooLarge) return failed(FailureCode::Overflow);

    if (!negative && w <= 0xFFFF) return valueOk(static_cast<std::int16_t>(static_cast<std::uint16_t>(w)));
    return valueOk(signed32);
}

}  // namespace

NumberResult tryNumericValue(std::string_view text) {
    const auto* at = reinterpret_cast<const Byte*>(text.data());
    const Byte* const end = at + text.size();
    while (at != end && (*at == ' ' || *at == '\t' || *at == '\n')) ++at;
    if (at != end && *at == '&') return radixValue(at + 1, end);
    return decimalValue(scanFrom(at, end));
}

FatalError numberFailure(FailureCode code, std::source_location where) {
    return failureAt(code, placeOf(where), Action::Number);
}

double numericValue(std::string_view text, std::source_location where) {
    const NumberResult r = tryNumericValue(text);
    if (r.failure) reraise(numberFailure(*r.failure, where));
    return r.value;
}

}  // namespace brelna
