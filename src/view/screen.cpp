// SPDX-License-Identifier: MIT
#include "view/screen.h"

#include <algorithm>
#include <array>

namespace brelna::view {

namespace {

// Reads bulletin bytes into rows of coloured cells and measures them for drawing. parseBulletin
// scans once, trying a line end first, then a code through codeLength, and taking what remains as
// a cell. codeLength writes straight into the scanner's current colours, which therefore last
// until the next colour code.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

constexpr std::array<std::string_view, 3> displayCodes = {"@MOREOFF@", "@BREAKON@", "@CLS@"};

// The length of the code that starts at bytes[at] (an "@"), or 0 when none does;
// a colour code also sets the colours.
std::size_t codeLength(std::string_view bytes, std::size_t at, std::uint8_t& foreground,
                       std::uint8_t& background) {
    std::string_view rest = bytes.substr(at);
    if (rest.size() >= 4 && rest[1] == 'X') {
        int bg = hexDigit(rest[2]);
        int fg = hexDigit(rest[3]);
        // Both digits must be valid before either colour changes. "@X1G" returns 0 with the
        // colours untouched, and the "@" becomes a cell.
        if (bg >= 0 && fg >= 0) {
            background = static_cast<std::uint8_t>(bg);
            foreground = static_cast<std::uint8_t>(fg);
            return 4;
        }
    }
    for (std::string_view code : displayCodes)
        if (rest.starts_with(code)) return code.size();
    return 0;
}

}  // namespace

Screen parseBulletin(std::string_view bytes, ScreenLimits limits) {
    Screen screen;
    Row row;
    std::uint8_t foreground = defaultForeground;
    std::uint8_t background = defaultBackground;
    std::size_t i = 0;
    while (i < bytes.size()) {
        char c = bytes[i];
        if (c == '\r' || c == '\n') {
            i += (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ? 2 : 1;
            // Tested before the row is stored, so a file that exactly fills the limit is not
            // marked cut. With two rows allowed, "a\r\nb\r\n" passes and one more line end sets
            // the flag.
            if (screen.rows.size() == limits.rows) {
                screen.rowsCut = true;
                return screen;
            }
            screen.rows.push_back(std::move(row));
            // A moved-from vector has unspecified contents; clear makes it a usable empty row.
            row.clear();
            continue;
        }
        if (c == '@') {
            std::size_t length = codeLength(bytes, i, foreground, background);
            if (length > 0) {
                i += length;
                continue;
            }
        }
        if (row.size() < limits.columns)
            row.push_back(Cell{static_cast<std::uint8_t>(c), foreground, background});
        else
            screen.columnsCut = true;
        // Also advances past a dropped character, so codes and line ends after the column limit
        // still take effect.
        ++i;
    }
    // Codes add no cells, so a last line made only of them adds no row.
    if (!row.empty()) {
        if (screen.rows.size() == limits.rows)
            screen.rowsCut = true;
        else
            screen.rows.push_back(std::move(row));
    }
    return screen;
}

std::size_t longestRow(const Screen& screen) {
    std::size_t longest = 0;
    for (const Row& row : screen.rows) longest = std::max(longest, row.size());
    return longest;
}

std::size_t pictureColumns(const Screen& screen) {
    return std::max<std::size_t>(80, longestRow(screen));
}

std::size_t pictureRows(const Screen& screen) {
    return std::max<std::size_t>(1, screen.rows.size());
}

}  // namespace brelna::view
