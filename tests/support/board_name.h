// SPDX-License-Identifier: MIT
// The board's name and number that every test board puts on line 1 of its
// configuration, and that the bulletin of the worked example, the test
// board of 250 counted users (tests/fixtures/worked_example.BBS, written by
// make_worked_example.py with the same text), shows in its footer. Header-only.
#pragma once

#include <string_view>

namespace brelna::test {

// 29 characters: the footer shows it with one blank after it.
inline constexpr std::string_view testBoardName = "Worked Example (555) 555-0199";

}  // namespace brelna::test
