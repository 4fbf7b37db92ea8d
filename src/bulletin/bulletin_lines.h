// SPDX-License-Identifier: MIT
// The bulletin's 17 lines of colour codes, code page 437 frame characters
// and one row per month, built from the tally and the board's name alone.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "stats/tally.h"

namespace brelna {

// "   Jan   " to "   Dec   ", index 1..12.
const std::array<std::string_view, 13>& monthLabels();
extern const std::string_view titleText;
// The start of the footer text, before the board's name and number.
extern const std::string_view footerStart;
constexpr std::size_t boardNameWidth = 30;

// The footer text: footerStart, then the board's name and number (line 1 of
// the configuration) in exactly 30 characters: its first 30 bytes, or all of
// it with blanks after. A LF in it (and a CR, which the line can hold only
// right after a LF) becomes a blank, so that the footer stays one line;
// every other byte, colour codes too, is written as it stands.
std::string footerText(std::string_view boardName);

// The line of month m (1..12) without its line end.
std::string monthRow(int m, const MonthTally& tally);

// Lines 1 to 17 of the bulletin, without their line ends; the board's name
// goes into the footer as footerText gives it.
std::array<std::string, 17> bulletinLines(const MonthTally& tally, std::string_view boardName);

// The whole bulletin as it reaches the file: every line followed by CR LF.
std::string bulletinText(const MonthTally& tally, std::string_view boardName);

}  // namespace brelna
