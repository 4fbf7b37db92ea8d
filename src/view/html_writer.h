// SPDX-License-Identifier: MIT
// The bulletin as one self-contained HTML page: a grid of fixed cells in the
// 16 palette colours, with no external file, font or script.
#pragma once

#include <string>
#include <string_view>

#include "view/screen.h"

namespace brelna::view {

// The page's geometry in CSS pixels: the grid starts htmlMargin from the
// page's top left corner and every cell is htmlCellWidth x htmlCellHeight.
// The grid is pictureColumns wide; cells past a row's end are black.
constexpr int htmlCellWidth = 10;
constexpr int htmlCellHeight = 20;
constexpr int htmlMargin = 10;

// The text of the page, as a browser reads it (innerText, in-page search,
// copy, a screen reader), is the bulletin's lines as renderPlain gives them,
// one line per bulletin line. The characters stay text; the block
// characters (full, upper, lower, left and right half) and the single-line
// box characters are drawn by CSS backgrounds instead of by the browser's
// font, so that they fill their cells exactly and join their neighbours.
std::string renderHtml(const Screen& screen, std::string_view title);

}  // namespace brelna::view
