// SPDX-License-Identifier: MIT
// The bulletin as the board shows it: its bytes read into a grid of cells,
// each a code page 437 character with the colours that the board's "@X" codes
// last set. Every output (terminal, HTML, PNG) is drawn from this grid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace brelna::view {

struct Cell {
    std::uint8_t glyph = ' ';      // the code page 437 byte shown
    std::uint8_t foreground = 7;   // palette numbers 0 to 15
    std::uint8_t background = 0;
};

using Row = std::vector<Cell>;

struct Screen {
    std::vector<Row> rows;
    bool columnsCut = false;  // some line was longer than the limit
    bool rowsCut = false;     // there were more lines than the limit
};

// How much of a file is kept, so that any input, however large, stays drawable.
struct ScreenLimits {
    std::size_t columns = 1024;
    std::size_t rows = 4096;
};

// The colours in force before the first code: light grey on black.
constexpr std::uint8_t defaultForeground = 7;
constexpr std::uint8_t defaultBackground = 0;

// Reads bulletin bytes into rows.
// - "@X" and two hexadecimal digits (background, then foreground) set the
//   colours of the characters after it and take no column; the colours carry
//   on across line ends.
// - The board's display codes "@MOREOFF@", "@BREAKON@" and "@CLS@" take no
//   column and show nothing.
// - Anything else, an "@" that starts no such code included, is one cell.
// - CR LF, LF alone and CR alone each end a line. A line end at the very end
//   makes no further row; a last line without one is a row if it shows a cell.
// Characters past limits.columns are dropped, and reading stops at
// limits.rows rows; the flags tell that it happened.
Screen parseBulletin(std::string_view bytes, ScreenLimits limits = {});

// The longest row, in cells.
std::size_t longestRow(const Screen& screen);

// The width of a drawn picture, in cells: the longest row, and at least the
// 80 columns of the board's screen.
std::size_t pictureColumns(const Screen& screen);

// The height of a drawn picture, in cells: the rows, and at least one.
std::size_t pictureRows(const Screen& screen);

}  // namespace brelna::view
