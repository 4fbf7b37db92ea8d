// SPDX-License-Identifier: MIT
// A slow, exact reference for the numeric value of a text, written from the
// forms of a number alone (a decimal with a point and an exponent after E or
// D, octal or hex digits after "&", "&O" or "&H", a "%" or "&" type mark
// after it: src/stats/numeric_value.h): the digits are kept as written, the
// value is an exact fraction and is rounded to double precision once. It
// shares no code with the program's reader. Where those forms say nothing, it
// takes the choice that src/stats/numeric_value.h states: a zero result is
// +0, the nearest double is taken (ties to even), digits after "&" worth 2^32
// or more are "Overflow" after the suffix check.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "exact.h"
#include "core/failure.h"

namespace brelna::fuzz {

struct NumericOutcome {
    std::optional<FailureCode> failure;
    double value = 0;
};

namespace numeric_detail {

inline bool digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline unsigned char upperCase(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c;
}

inline NumericOutcome afterAmpersand(std::string_view t, std::size_t i) {
    NumericOutcome out;
    unsigned base = 8;
    if (i < t.size() && upperCase(static_cast<unsigned char>(t[i])) == 'H') {
        base = 16;
        ++i;
    } else if (i < t.size() && upperCase(static_cast<unsigned char>(t[i])) == 'O') {
        ++i;
    }
    const std::size_t limit = std::min(t.size(), i + 255);
    bool negative = false;
    if (i < limit && (t[i] == '+' || t[i] == '-')) {
        negative = t[i] == '-';
        ++i;
    }
    // The digits exactly, as a big number: no early cut-off.
    Big u;
    bool anyDigit = false;
    for (; i < limit; ++i) {
        const unsigned char c = upperCase(static_cast<unsigned char>(t[i]));
        unsigned d = 99;
        if (digit(c)) d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10u;
        if (d >= base) break;
        anyDigit = true;
        u = plusSmall(timesSmall(u, base), d);
    }
    const int suffix = i < limit ? static_cast<unsigned char>(t[i]) : -1;
    const bool wide = u.bitLength() > 32;  // 2^32 or more
    const std::uint64_t small = wide ? 0 : (u.isZero() ? 0 : u.limbs[0]);
    const std::uint64_t word = negative ? ((std::uint64_t{1} << 32) - small) & 0xFFFFFFFFu : small;
    const std::int64_t signed32 = word >= 0x80000000u ? static_cast<std::int64_t>(word) - (std::int64_t{1} << 32)
                                                      : static_cast<std::int64_t>(word);
    const std::int64_t withSign = negative ? -static_cast<std::int64_t>(small) : static_cast<std::int64_t>(small);
    if (suffix == '%' && !(anyDigit && !wide && signed32 >= -32768 && signed32 <= 32767)) {
        out.failure = FailureCode::TypeMismatch;
        return out;
    }
    if (suffix == '&' && (!anyDigit || wide || withSign < -2147483648LL || withSign > 2147483647LL)) {
        out.failure = FailureCode::TypeMismatch;
        return out;
    }
    if (wide) {
        out.failure = FailureCode::Overflow;
        return out;
    }
    if (!negative && word <= 0xFFFF)
        out.value = word >= 0x8000 ? static_cast<double>(static_cast<std::int64_t>(word) - 65536)
                                   : static_cast<double>(word);
    else
        out.value = static_cast<double>(signed32);
    return out;
}

}  // namespace numeric_detail

inline NumericOutcome referenceNumericValue(std::string_view t) {
    using namespace numeric_detail;
    std::size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n')) ++i;
    if (i < t.size() && t[i] == '&') return afterAmpersand(t, i + 1);

    NumericOutcome out;
    const std::size_t limit = std::min(t.size(), i + 255);
    auto skip = [&] {
        while (i < limit && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
    };
    skip();
    bool negative = false;
    if (i < limit && (t[i] == '+' || t[i] == '-')) {
        negative = t[i] == '-';
        ++i;
    }
    std::string digits;  // every mantissa digit as written
    std::size_t integerDigits = 0;
    bool point = false;
    for (;;) {
        skip();
        if (i >= limit) break;
        if (digit(static_cast<unsigned char>(t[i]))) {
            digits += t[i];
        } else if (t[i] == '.' && !point) {
            point = true;
            integerDigits = digits.size();
        } else {
            break;
        }
        ++i;
    }
    if (!point) integerDigits = digits.size();
    bool exponentLetter = false;
    long exponent = 0;
    if (i < limit && (upperCase(static_cast<unsigned char>(t[i])) == 'E' || upperCase(static_cast<unsigned char>(t[i])) == 'D')) {
        exponentLetter = true;
        ++i;
        skip();
        bool negativeExponent = false;
        if (i < limit && (t[i] == '+' || t[i] == '-')) {
            negativeExponent = t[i] == '-';
            ++i;
        }
        for (;;) {
            skip();
            if (i >= limit || !digit(static_cast<unsigned char>(t[i]))) break;
            exponent = std::min(exponent * 10 + (t[i] - '0'), 1000000L);
            ++i;
        }
        exponent = std::min(exponent, 32767L);
        if (negativeExponent) exponent = -exponent;
    }
    skip();
    const int suffix = i < limit ? static_cast<unsigned char>(t[i]) : -1;

    // Only the first 18 significant digits count; later ones stand for zeros.
    const std::size_t first = digits.find_first_not_of('0');
    const std::string significant = first == std::string::npos ? "" : digits.substr(first);
    const std::string kept = significant.substr(0, 18);
    const long dropped = static_cast<long>(significant.size() - kept.size());
    Big d;
    for (char c : kept) d = plusSmall(timesSmall(d, 10), static_cast<std::uint32_t>(c - '0'));
    const long power = exponent - static_cast<long>(digits.size() - integerDigits) + dropped;

    const bool whole = !digits.empty() && !point && !exponentLetter;
    // Without point or exponent the value is d * 10^dropped, an integer.
    auto integerWithin = [&](std::int64_t lowest, std::int64_t highest) {
        if (dropped > 0 && !d.isZero()) return false;  // at least 10^18
        std::int64_t v = 0;
        for (char c : kept) v = v * 10 + (c - '0');
        if (negative) v = -v;
        return v >= lowest && v <= highest;
    };
    if (suffix == '%' && !(whole && integerWithin(-32768, 32767))) {
        out.failure = FailureCode::TypeMismatch;
        return out;
    }
    if (suffix == '&' && !(whole && integerWithin(-2147483648LL, 2147483647LL))) {
        out.failure = FailureCode::TypeMismatch;
        return out;
    }
    if (d.isZero()) return out;  // +0

    // The exact value d * 10^power as num / den.
    if (power > 400) {  // d >= 1, so at least 10^400
        out.failure = FailureCode::Overflow;
        return out;
    }
    if (power < -450) return out;  // below 10^18 * 10^-450: rounds to 0
    Big num = d;
    Big den(1);
    if (power >= 0)
        num = times(num, powerOf(10, static_cast<int>(power)));
    else
        den = powerOf(10, static_cast<int>(-power));
    // The largest finite double is (2^53 - 1) * 2^971.
    const Big largest = shiftedLeft(times(den, Big((std::uint64_t{1} << 53) - 1)), 971);
    if (compare(num, largest) >= 0) {
        out.failure = FailureCode::Overflow;
        return out;
    }
    const Rounded r = roundExact(num, den, binary64);
    if (r.significand == 0) return out;
    out.value = negative ? -valueOf(r) : valueOf(r);
    return out;
}

}  // namespace brelna::fuzz
