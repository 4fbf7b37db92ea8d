// SPDX-License-Identifier: MIT
// The percentage field for any binary32 value from 0 to 100, against the
// exact decimal expansion of that value rounded by its first dropped digit
// (half away from zero) and laid out in the pattern "###.##" by hand.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "bulletin/format.h"
#include "check.h"
#include "exact.h"

namespace brelna::fuzz::format_percent {

// Every decimal digit of a binary32 value, as integer digits and fraction digits.
inline void exactDecimal(float value, std::string& integerDigits, std::string& fractionDigits) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t biased = (bits >> 23) & 0xFF;
    std::uint32_t mantissa = bits & 0x7FFFFF;
    int exponent = -149;
    if (biased != 0) {
        mantissa |= 0x800000;
        exponent = static_cast<int>(biased) - 150;
    }
    if (exponent >= 0) {
        integerDigits = decimalDigits(shiftedLeft(Big(mantissa), static_cast<std::size_t>(exponent)));
        fractionDigits.clear();
        return;
    }
    // mantissa / 2^k = mantissa * 5^k / 10^k: k fraction digits.
    const auto k = static_cast<std::size_t>(-exponent);
    std::string digits = decimalDigits(times(Big(mantissa), powerOf(5, -exponent)));
    if (digits.size() < k + 1) digits.insert(0, k + 1 - digits.size(), '0');
    integerDigits = digits.substr(0, digits.size() - k);
    fractionDigits = digits.substr(digits.size() - k);
}

inline std::string expectedField(float value) {
    std::string integerDigits, fraction;
    exactDecimal(value, integerDigits, fraction);
    fraction.resize(std::max<std::size_t>(fraction.size(), 3), '0');
    std::string kept = integerDigits + fraction.substr(0, 2);
    if (fraction[2] >= '5') {
        std::size_t i = kept.size();
        while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
        if (i == 0) kept.insert(kept.begin(), '1');
        else ++kept[i - 1];
    }
    std::string whole = kept.substr(0, kept.size() - 2);
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
    std::string field = whole.size() < 3 ? std::string(3 - whole.size(), ' ') + whole : whole;
    return field + "." + kept.substr(kept.size() - 2);
}

// Four bytes choose the value among all binary32 values from +0 to 100,
// which lie in one run of bit patterns.
inline void check(const std::uint8_t* data, std::size_t size) {
    std::uint32_t chosen = 0;
    std::memcpy(&chosen, data, std::min<std::size_t>(size, 4));
    const float value = std::bit_cast<float>(chosen % (std::bit_cast<std::uint32_t>(100.0f) + 1));
    const std::string got = formatPercent(value);
    const std::string expected = expectedField(value);
    expect(got == expected, [&] {
        char text[64];
        std::snprintf(text, sizeof text, "%.9g (%a)", static_cast<double>(value), static_cast<double>(value));
        return std::string("formatPercent(") + text + ") gave \"" + got + "\", the reference \"" + expected + "\"";
    });
    expect(got.size() == 6, [&] { return "\"" + got + "\" is not 6 characters wide"; });
}

}  // namespace brelna::fuzz::format_percent
