// The text console as the program uses it: ANSI colours and clearing at a
// terminal, plain lines ended by CR LF anywhere else.
#pragma once

#include <string_view>

namespace brelna {

struct Console {
    bool terminal = false;  // standard output is a terminal: escape sequences are written

    void clearScreen() const;
    // Palette numbers 0..15 of the IBM PC text palette.
    void setColour(int foreground, int background) const;
    void writeLine(std::string_view text) const;
};

}  // namespace brelna
