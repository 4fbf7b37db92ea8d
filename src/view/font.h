// SPDX-License-Identifier: MIT
// Console bitmap fonts (PSF1 and PSF2, plain or gzip-compressed) as the
// Linux console uses them, with the glyph of every code page 437 character.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brelna::view {

struct Font {
    unsigned width = 0;          // pixels
    unsigned height = 0;         // pixels
    std::size_t glyphCount = 0;
    std::size_t bytesPerRow = 0;
    std::vector<std::uint8_t> bitmaps;  // glyphCount glyphs of height rows, MSB leftmost
    bool hasUnicodeTable = false;
    // The glyph drawn for each code page 437 byte; noGlyph draws the cell's
    // background only.
    std::array<int, 256> glyphOfCode{};
    int codesWithoutGlyph = 0;
};

constexpr int noGlyph = -1;

// Whether pixel (x, y) of a glyph is set (in the foreground colour).
bool glyphPixel(const Font& font, int glyph, unsigned x, unsigned y);

struct FontResult {
    bool ok = false;
    Font font;
    std::string error;  // what is wrong, when !ok
};

// Reads a font from its file bytes. A font with a Unicode table is looked up
// through the Unicode character of each code page 437 byte (so a font in any
// glyph order draws the right characters); a font without one is taken to be
// in code page 437 order. Gzip-compressed bytes are inflated first.
FontResult parseFont(std::string_view bytes);

// The fonts looked for when none is named, in order: the code page 437 VGA
// font of Debian's console-data package first.
const std::vector<std::string>& defaultFontPaths();

}  // namespace brelna::view
