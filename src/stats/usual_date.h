// The month of a birth date written in one of its usual forms, found without
// the general rules of the numeric value: the scan of a large user file
// meets these forms in nearly every record.
#pragma once

#include <array>
#include <cstdint>

namespace brelna {

namespace usual_date_detail {

enum Kind : std::uint8_t { Unsure, Digit, EndsNumber };

// A character that ends a number of digits and has no effect of its own.
// Not among them: blanks, tabs, line feeds and carriage returns (ignored
// inside a number: "1 2/05/70" is 12), the point (a fraction), E and D in
// either case (an exponent), % and & (type suffixes that check the value).
constexpr std::array<Kind, 256> kinds = [] {
    std::array<Kind, 256> k{};
    for (int c = 0; c < 256; ++c) k[static_cast<std::size_t>(c)] = EndsNumber;
    for (int c = '0'; c <= '9'; ++c) k[static_cast<std::size_t>(c)] = Digit;
    for (const char c : {' ', '\t', '\n', '\r', '.', 'E', 'e', 'D', 'd', '%', '&'})
        k[static_cast<unsigned char>(c)] = Unsure;
    return k;
}();

constexpr Kind kindOf(char c) { return kinds[static_cast<unsigned char>(c)]; }

}  // namespace usual_date_detail

// One or two digits at the very start, then a character that ends the number
// ("03/15/70 ", "12-25-70", "1/5/70   ", "13/01/70 "): the month index that
// the general rules give, 1 to 12, or 13 for any other value. 0 when the text
// has no such start; the general rules then decide. `text` holds at least
// three bytes.
constexpr int usualDateMonth(const char* text) {
    using namespace usual_date_detail;
    // Worked out without branches: the forms come in any order in a file,
    // and a mispredicted branch costs more than the whole decision.
    const Kind k0 = kindOf(text[0]);
    const Kind k1 = kindOf(text[1]);
    const Kind k2 = kindOf(text[2]);
    const bool twoDigits = (k0 == Digit) & (k1 == Digit) & (k2 == EndsNumber);
    const bool oneDigit = (k0 == Digit) & (k1 == EndsNumber);
    const int first = text[0] - '0';
    const int value = twoDigits ? first * 10 + (text[1] - '0') : first;
    const int month = value >= 1 && value <= 12 ? value : 13;
    return twoDigits | oneDigit ? month : 0;
}

}  // namespace brelna
