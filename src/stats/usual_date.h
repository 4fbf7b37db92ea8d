// SPDX-License-Identifier: MIT
// The month of a birth date written in one of its usual forms, found without
// the general rules of the numeric value: the scan of a large user file
// meets these forms in nearly every record.
#pragma once

#include <array>
#include <cstdint>

namespace brelna {

namespace usual_date_detail {

// Two bits for each character: a digit, or a character that ends a number
// of digits and has no effect of its own. Neither are blanks, tabs, line
// feeds and carriage returns (ignored inside a number: "1 2/05/70" is 12),
// the point (a fraction), E and D in either case (an exponent), % and &
// (type suffixes that check the value).
constexpr unsigned digit = 1;
constexpr unsigned endsNumber = 2;

constexpr std::array<unsigned char, 256> kinds = [] {
    std::array<unsigned char, 256> k{};
    for (std::size_t c = 0; c < k.size(); ++c) k[c] = endsNumber;
    for (std::size_t c = '0'; c <= '9'; ++c) k[c] = digit;
    for (const char c : {' ', '\t', '\n', '\r', '.', 'E', 'e', 'D', 'd', '%', '&'})
        k[static_cast<unsigned char>(c)] = 0;
    return k;
}();

constexpr unsigned kindOf(char c) { return kinds[static_cast<unsigned char>(c)]; }

}  // namespace usual_date_detail

// One or two digits at the very start, then a character that ends the number
// ("03/15/70 ", "12-25-70", "1/5/70   ", "13/01/70 "): the month index that
// the general rules give, 1 to 12, or 13 for any other value. 0 when the text
// has no such start; the general rules then decide. `text` holds at least
// three bytes.
constexpr int usualDateMonth(const char* text) {
    using namespace usual_date_detail;
    // Worked out in plain arithmetic on the kind bits, without branches: the
    // forms come in any order in a file, and a mispredicted branch would cost
    // more than the whole decision.
    const unsigned k0 = kindOf(text[0]), k1 = kindOf(text[1]), k2 = kindOf(text[2]);
    const unsigned twoDigits = k0 & k1 & (k2 >> 1);  // digit, digit, end
    const unsigned oneDigit = k0 & (k1 >> 1);        // digit, end
    const unsigned first = static_cast<unsigned char>(text[0]) - unsigned{'0'};
    const unsigned second = static_cast<unsigned char>(text[1]) - unsigned{'0'};
    // The kind bits are 0 or 1 here, so they select by multiplication.
    const unsigned value = first + twoDigits * (first * 9 + second);
    const unsigned inMonths = value - 1 < 12 ? 1 : 0;  // 0 wraps round: the other slot
    const unsigned month = 13 + inMonths * (value - 13);
    return static_cast<int>((twoDigits | oneDigit) * month);
}

}  // namespace brelna
