// SPDX-License-Identifier: MIT
#include "bulletin/bulletin_lines.h"

#include "bulletin/format.h"

namespace brelna {

namespace {

// Code page 437 characters of the frame, the boxes and the bars.
constexpr unsigned char verticalLine = 179;
constexpr unsigned char topRightCorner = 191;
constexpr unsigned char bottomLeftCorner = 192;
constexpr unsigned char horizontalLine = 196;
constexpr unsigned char bottomRightCorner = 217;
constexpr unsigned char topLeftCorner = 218;
constexpr unsigned char fullBlock = 219;
constexpr unsigned char lowerHalfBlock = 220;
constexpr unsigned char upperHalfBlock = 223;

// Returns a string because "@X0F" plus a bare character code would be pointer arithmetic on the
// literal instead of joining text.
std::string ch(unsigned char code) { return repeatChar(code, 1); }

// Columns 1 to 3 and 73 to 75 of lines 3 to 16: the frame around the boxes.
std::string frameLeft() {
    return "@X0F" + ch(fullBlock) + "@X07" + ch(fullBlock) + "@X11" + ch(fullBlock);
}
std::string frameRight() {
    return "@X11" + ch(fullBlock) + "@X07" + ch(fullBlock) + "@X08" + ch(fullBlock);
}

std::string displayCodesLine() { return "@X0F@MOREOFF@@BREAKON@@CLS@"; }

// Comes to 75 columns with the colour codes left out: 1 + 26 + 21 for titleText + 26 + 1. A title
// of another length needs the runs of 26 changed with it.
std::string titleLine() {
    return "@X0F" + ch(fullBlock) + "@X7F" + repeatChar(upperHalfBlock, 26) + "@X71" +
           std::string(titleText) + "@X7F" + repeatChar(upperHalfBlock, 26) + "@X08" +
           ch(fullBlock);
}

// The heads set the inner widths 9, 7 and 47 that monthRow and boxBottomsLine must keep for the
// borders to line up: 3 + 11 + 9 + 49 + 3 = 75 columns.
std::string boxHeadsLine() {
    return frameLeft() +
           "@X10" + ch(topLeftCorner) + ch(horizontalLine) + "@X1F" + " Month " +
           "@X10" + ch(horizontalLine) + "@X19" + ch(topRightCorner) +
           "@X10" + ch(topLeftCorner) + "@X1F" + " Users " + "@X19" + ch(topRightCorner) +
           "@X10" + ch(topLeftCorner) + repeatChar(horizontalLine, 29) + "@X1F" +
           " % of Total Users " + "@X19" + ch(topRightCorner) +
           frameRight();
}

std::string boxBottomsLine() {
    return frameLeft() +
           "@X10" + ch(bottomLeftCorner) + "@X19" + repeatChar(horizontalLine, 9) +
           ch(bottomRightCorner) +
           "@X10" + ch(bottomLeftCorner) + "@X19" + repeatChar(horizontalLine, 7) +
           ch(bottomRightCorner) +
           "@X10" + ch(bottomLeftCorner) + "@X19" + repeatChar(horizontalLine, 47) +
           ch(bottomRightCorner) +
           frameRight();
}

// 75 columns again: 1 + 14 + 45 + 14 + 1, where 45 is the 15 characters of footerStart and the 30
// of the board's field.
std::string footerLine(std::string_view boardName) {
    return "@X0F" + ch(fullBlock) + "@X78" + repeatChar(lowerHalfBlock, 14) + "@X70" +
           footerText(boardName) + "@X78" + repeatChar(lowerHalfBlock, 14) + "@X08" +
           ch(fullBlock);
}

}  // namespace

// Slot 0 is filler so that a month number indexes the table directly. The other labels are 9
// characters wide, the inside of the month box.
const std::array<std::string_view, 13>& monthLabels() {
    static const std::array<std::string_view, 13> labels = {
        "",          "   Jan   ", "   Feb   ", "   Mar   ", "   Apr   ",
        "   May   ", "   Jun   ", "   Jul   ", "   Aug   ", "   Sep   ",
        "   Oct   ", "   Nov   ", "   Dec   ",
    };
    return labels;
}

const std::string_view titleText = " Natal Months Census ";
const std::string_view footerStart = " Brelna v1.0 * ";

std::string footerText(std::string_view boardName) {
    std::string text(footerStart);
    // The cut to 30 bytes keeps the unsigned subtraction below from wrapping. Line ends are
    // replaced one byte for one, so a 28-byte name still gets exactly 2 blanks.
    const std::string_view name = boardName.substr(0, boardNameWidth);
    for (const char c : name) text.push_back(c == '\n' || c == '\r' ? ' ' : c);
    text += blanks(boardNameWidth - name.size());
    return text;
}

// barLength[m] must lie in 0..longestBar, because the filler is an unsigned subtraction that would
// wrap for a longer bar. With a longest bar of 38, a bar of 27 is followed by 11 blanks, which
// holds the right border in place.
std::string monthRow(int m, const MonthTally& tally) {
    const auto bar = static_cast<std::size_t>(tally.barLength[m]);
    return frameLeft() +
           "@X10" + ch(verticalLine) + "@X1B" + std::string(monthLabels()[m]) +
           "@X19" + ch(verticalLine) +
           "@X10" + ch(verticalLine) + "@X1B" + formatCount(tally.count[m]) +
           " @X19" + ch(verticalLine) +
           "@X10" + ch(verticalLine) + " @X1B" + formatPercent(tally.percent[m]) +
           " @X1A" + repeatChar(upperHalfBlock, bar) + blanks(static_cast<std::size_t>(longestBar) - bar) +
           " @X19" + ch(verticalLine) +
           frameRight();
}

std::array<std::string, 17> bulletinLines(const MonthTally& tally, std::string_view boardName) {
    std::array<std::string, 17> lines;
    lines[0] = displayCodesLine();
    lines[1] = titleLine();
    lines[2] = boxHeadsLine();
    // January lands at index 3, right after the box heads, and December at index 14, right before
    // the box bottoms.
    for (int m = 1; m <= 12; ++m) lines[static_cast<std::size_t>(m) + 2] = monthRow(m, tally);
    lines[15] = boxBottomsLine();
    lines[16] = footerLine(boardName);
    return lines;
}

std::string bulletinText(const MonthTally& tally, std::string_view boardName) {
    std::string text;
    for (const std::string& line : bulletinLines(tally, boardName)) {
        text += line;
        // writeBulletin gets the same bytes through BulletinFile::putLine, so a change of line end
        // has to be made in both places.
        text += "\r\n";
    }
    return text;
}

}  // namespace brelna
