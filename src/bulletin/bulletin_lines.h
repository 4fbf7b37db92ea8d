// The bulletin's 17 lines of colour codes, code page 437 frame characters
// and one row per month, built from the tally alone.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "stats/tally.h"

namespace brelna {

// "   Jan   " to "   Dec   ", index 1..12.
const std::array<std::string_view, 13>& monthLabels();
extern const std::string_view titleText;
extern const std::string_view footerText;

// The line of month m (1..12) without its line end.
std::string monthRow(int m, const MonthTally& tally);

// Lines 1 to 17 of the bulletin, without their line ends.
std::array<std::string, 17> bulletinLines(const MonthTally& tally);

// The whole bulletin as it reaches the file: every line followed by CR LF.
std::string bulletinText(const MonthTally& tally);

}  // namespace brelna
