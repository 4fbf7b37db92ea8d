// SPDX-License-Identifier: MIT
// Code page 437 as Unicode: the characters of the bulletin, byte by byte, for
// the terminal, the HTML page and the font lookup.
#pragma once

#include <cstdint>
#include <string>

namespace brelna::view {

// The Unicode character of a code page 437 byte. Bytes 1 to 31 and 127 are
// the PC's glyphs (smileys, arrows, the house), not control characters; byte
// 0 shows as a blank, as it does on the PC screen.
char32_t unicodeOf(std::uint8_t code);

// Appends the UTF-8 form of a Unicode scalar value.
void appendUtf8(std::string& out, char32_t c);

}  // namespace brelna::view
