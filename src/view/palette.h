// SPDX-License-Identifier: MIT
// The IBM PC 16-colour text palette that the board's colour codes name:
// its standard VGA colours and its ANSI terminal colours.
#pragma once

#include <cstdint>

namespace brelna::view {

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const Rgb&) const = default;
};

// The VGA colour of palette number 0 to 15 (0 black, 1 blue, ... 15 white).
Rgb vgaColour(std::uint8_t number);

// "#RRGGBB" of a palette number, for the HTML page.
const char* htmlColour(std::uint8_t number);

// The SGR parameter of a palette number as a foreground (30-37, 90-97) or as a
// background (40-47, 100-107). The PC orders red and blue the other way round
// from ANSI: PC 1 (blue) is ANSI 4, PC 4 (red) is ANSI 1, and so on.
int ansiForeground(std::uint8_t number);
int ansiBackground(std::uint8_t number);

}  // namespace brelna::view
