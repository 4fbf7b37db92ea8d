#include "host/console.h"

#include <cstdio>
#include <string_view>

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
    // Made in place, as every piece of the banner: it allocates nothing.
    char sequence[16];
    const int n = std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dm", fg, bg);
    if (n > 0) files::writeStandardOutput(std::string_view(sequence, static_cast<std::size_t>(n)));
}

void Console::writeLine(std::string_view text) const {
    files::writeStandardOutput(text);
    files::writeStandardOutput("\r\n");
}

}  // namespace brelna
