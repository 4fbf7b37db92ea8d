// SPDX-License-Identifier: MIT
// The bulletin for a terminal: UTF-8 text, coloured with ANSI SGR sequences,
// or plain.
#pragma once

#include <string>

#include "view/screen.h"

namespace brelna::view {

// Each row as UTF-8, ended by "\n". Before a cell whose colours differ from the
// cell before it on the row, "ESC[<fg>;<bg>m" sets them; a row that set colours
// ends with "ESC[0m" before its "\n", so no colour bleeds into the next line or
// stays behind in the terminal.
std::string renderAnsi(const Screen& screen);

// The same text without any escape sequence.
std::string renderPlain(const Screen& screen);

}  // namespace brelna::view
