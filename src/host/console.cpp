#include "host/console.h"

#include <string>

#include "host/terminal.h"

namespace brelna {
namespace {

// IBM palette order to ANSI order.
constexpr int ansiOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

void Console::clearScreen() const {
    if (terminal) files::writeStandardOutput("\x1b[0;37;40m\x1b[2J\x1b[H");
}

void Console::setColour(int foreground, int background) const {
    if (!terminal) return;
    const int fg = (foreground < 8 ? 30 : 90) + ansiOrder[foreground & 7];
    const int bg = (background < 8 ? 40 : 100) + ansiOrder[background & 7];
    files::writeStandardOutput("\x1b[" + std::to_string(fg) + ";" + std::to_string(bg) + "m");
}

void Console::writeLine(std::string_view text) const {
    files::writeStandardOutput(text);
    files::writeStandardOutput("\r\n");
}

}  // namespace brelna
