// SPDX-License-Identifier: MIT
#include "view/palette.h"

#include <array>

namespace brelna::view {

namespace {

// Maps palette numbers to RGB values, "#RRGGBB" strings and SGR parameters by table lookup. vga
// and html hold the same sixteen colours in the same order, so they must change together. Each
// lookup masks its index, so a number above 15 wraps instead of reading past a table.
constexpr std::array<Rgb, 16> vga = {{
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
}};

constexpr std::array<const char*, 16> html = {
    "#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
    "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF",
};

constexpr std::array<int, 8> ansiOrder = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

Rgb vgaColour(std::uint8_t number) {
    return vga[number & 15u];
}

const char* htmlColour(std::uint8_t number) {
    return html[number & 15u];
}

int ansiForeground(std::uint8_t number) {
    // Bit 3 selects the bright range and the low three bits the hue: 12 gives 90 + ansiOrder[4] =
    // 91.
    return (number & 8u ? 90 : 30) + ansiOrder[number & 7u];
}

int ansiBackground(std::uint8_t number) {
    return (number & 8u ? 100 : 40) + ansiOrder[number & 7u];
}

}  // namespace brelna::view
