// SPDX-License-Identifier: MIT
#include "bulletin/format.h"

#include <bit>
#include <cstdint>
#include <string_view>

namespace brelna {

namespace {

// The common rule of both patterns, applied to a value that is already
// rounded: blanks in front up to the integer positions, or "%" in front when
// the digits need more positions than the pattern has. A minus sign, which
// the bulletin's values never carry, takes one integer position.
std::string field(bool negative, const std::string& integerDigits, std::string_view decimals,
                  std::size_t positions) {
    std::string body = negative ? "-" + integerDigits : integerDigits;
    std::string out;
    if (body.size() <= positions)
        out = blanks(positions - body.size()) + body;
    else
        out = "%" + body;
    if (!decimals.empty()) {
        out += '.';
        out += decimals;
    }
    return out;
}

// The decimal digits of mantissa x 2^exponent (exponent >= 0), by doubling a
// digit string: a binary32 value can have up to 39 integer digits.
std::string shiftedDigits(std::uint32_t mantissa, int exponent) {
    std::string digits = std::to_string(mantissa);  // most significant first
    for (int i = 0; i < exponent; ++i) {
        int carry = 0;
        for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
            const int d = (*it - '0') * 2 + carry;
            *it = static_cast<char>('0' + d % 10);
            carry = d / 10;
        }
        if (carry != 0) digits.insert(digits.begin(), static_cast<char>('0' + carry));
    }
    return digits;
}

}  // namespace

std::string formatCount(std::int64_t count) {
    const bool negative = count < 0;
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
    return field(negative, std::to_string(magnitude), {}, 6);
}

std::string formatPercent(float percent) {
    // The binary32 value is exactly mantissa x 2^exponent; everything below
    // works on those integers, so the value rounded is the exact one and not
    // a decimal approximation of it.
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(percent);
    const bool signBit = (bits >> 31) != 0;
    const std::uint32_t biased = (bits >> 23) & 0xFFu;
    std::uint32_t mantissa = bits & 0x7FFFFFu;
    if (biased == 0xFFu)  // not a number or infinite: never a percentage of the bulletin
        return "%" + std::string(mantissa != 0 ? "NaN" : "Inf");
    int exponent = -149;
    if (biased != 0) {
        mantissa |= 0x800000u;
        exponent = static_cast<int>(biased) - 150;
    }

    std::string integerDigits;
    std::string decimals;
    if (exponent >= 0) {
        integerDigits = shiftedDigits(mantissa, exponent);
        decimals = "00";
    } else {
        // Hundredths: mantissa x 100 / 2^k, raised by one when the part that
        // falls away is half or more (the first dropped digit is 5 to 9).
        const int k = -exponent;
        const std::uint64_t scaled = std::uint64_t{mantissa} * 100u;  // below 2^31
        std::uint64_t hundredths = 0;
        if (k < 40) {
            const std::uint64_t unit = std::uint64_t{1} << k;
            hundredths = scaled >> k;
            const std::uint64_t rest = scaled & (unit - 1);
            if (2 * rest >= unit) ++hundredths;
        }
        // k >= 40: the value is below 2^31 / 2^40 hundredths, far under a half.
        integerDigits = std::to_string(hundredths / 100);
        const auto cents = static_cast<int>(hundredths % 100);
        decimals = {static_cast<char>('0' + cents / 10), static_cast<char>('0' + cents % 10)};
    }
    const bool negative = signBit && !(integerDigits == "0" && decimals == "00");
    return field(negative, integerDigits, decimals, 3);
}

std::string repeatChar(unsigned char code, std::size_t n) {
    return std::string(n, static_cast<char>(code));
}

std::string blanks(std::size_t n) { return repeatChar(' ', n); }

}  // namespace brelna
