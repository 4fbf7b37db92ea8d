// SPDX-License-Identifier: MIT
#include "view/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace brelna::view {
namespace {

// Checks the code page table and the UTF-8 encoder apart from each other. The first test pins
// chosen codes, the second runs over the bytes 1 to 255 for properties that a wrong entry would
// break, and the third covers each encoded length.
TEST(Cp437, CharactersOfEveryRange) {
    struct Case {
        int code;
        char32_t unicode;
    };
    const Case cases[] = {
        {0, U' '},       {1, U'\u263A'},  {9, U'\u25CB'},  {10, U'\u25D9'}, {13, U'\u266A'},
        {26, U'\u2192'}, {27, U'\u2190'}, {31, U'\u25BC'}, {' ', U' '},     {'@', U'@'},
        {'~', U'~'},     {127, U'\u2302'}, {128, U'\u00C7'}, {158, U'\u20A7'}, {176, U'\u2591'},
        {179, U'\u2502'}, {191, U'\u2510'}, {192, U'\u2514'}, {196, U'\u2500'}, {217, U'\u2518'},
        {218, U'\u250C'}, {219, U'\u2588'}, {220, U'\u2584'}, {223, U'\u2580'}, {224, U'\u03B1'},
        {225, U'\u00DF'}, {254, U'\u25A0'}, {255, U'\u00A0'},
    };
    for (const Case& c : cases)
        EXPECT_EQ(unicodeOf(static_cast<std::uint8_t>(c.code)), c.unicode) << "code " << c.code;
}

// A set insert reports false for a character already seen, which exposes two codes sharing one.
// Zero is left out because it maps to the same blank as 32.
TEST(Cp437, EveryByteButZeroIsItsOwnCharacter) {
    std::set<char32_t> seen;
    for (int code = 1; code < 256; ++code) {
        EXPECT_TRUE(seen.insert(unicodeOf(static_cast<std::uint8_t>(code))).second) << "code " << code;
        EXPECT_GE(unicodeOf(static_cast<std::uint8_t>(code)), U' ') << "control character for " << code;
    }
}

// For example U+00C7 splits into 3 and 7, giving the bytes C3 and 87.
TEST(Cp437, Utf8OfOneTwoThreeAndFourBytes) {
    struct Case {
        char32_t c;
        const char* utf8;
    };
    const Case cases[] = {
        {U'A', "A"},
        {U'\u00C7', "\xC3\x87"},
        {U'\u2580', "\xE2\x96\x80"},
        {U'\U0001F600', "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        std::string out;
        appendUtf8(out, c.c);
        EXPECT_EQ(out, c.utf8);
    }
}

}  // namespace
}  // namespace brelna::view
