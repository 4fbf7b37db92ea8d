// SPDX-License-Identifier: MIT
#include "view/screen.h"

#include <gtest/gtest.h>

#include <string>

namespace brelna::view {
namespace {

// A row as text with the colours of each cell: "a" for the glyph, then the
// background and foreground digits, e.g. "A1F B1F".
std::string describe(const Row& row) {
    std::string out;
    const char hex[] = "0123456789ABCDEF";
    for (const Cell& c : row) {
        if (!out.empty()) out += ' ';
        out += static_cast<char>(c.glyph);
        // Background comes first, as in the colour code itself: "@X1Fa" is described as "a1F". The
        // index stays in range because the parser takes each colour from one hexadecimal digit or
        // a default.
        out += hex[c.background];
        out += hex[c.foreground];
    }
    return out;
}

// An empty row becomes an empty string, so one blank line, {""}, stays distinct from no rows at
// all, {}.
std::vector<std::string> describe(const Screen& s) {
    std::vector<std::string> rows;
    for (const Row& r : s.rows) rows.push_back(describe(r));
    return rows;
}

TEST(ParseBulletin, CodesAndCharacters) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> rows;
    };
    // A cell such as "107" is the glyph "1" on background 0 with foreground 7. In the lower-case
    // entry "@x" starts no code, so five cells appear in the default colours, while "@X1f" is a
    // code and only colours the "b".
    const Case cases[] = {
        {"plain text takes the default colours", "ab", {"a07 b07"}},
        {"a colour code takes no column", "@X1Fab", {"a1F b1F"}},
        {"lower-case digits", "@x1fa@X1fb", {"@07 x07 107 f07 a07 b1F"}},
        {"background first, foreground second", "@XA1a", {"aA1"}},
        {"code after code", "@X12@X34a", {"a34"}},
        {"colours carry over a line end", "@X4Ea\r\nb", {"a4E", "b4E"}},
        {"display codes are consumed", "@X0F@MOREOFF@@BREAKON@@CLS@\r\n", {""}},
        {"display code on a later line too", "a\r\n@CLS@b", {"a07", "b07"}},
        {"unknown code shown", "@XZZ", {"@07 X07 Z07 Z07"}},
        {"half a code shown", "@X1", {"@07 X07 107"}},
        {"code cut at the end", "a@X", {"a07 @07 X07"}},
        {"lone @", "@", {"@07"}},
        {"unknown display code", "@FOO@", {"@07 F07 O07 O07 @07"}},
        {"display code without its closing @", "@CLS", {"@07 C07 L07 S07"}},
        {"@@ then a code", "@@X1Fa", {"@07 a1F"}},
        {"one bad digit spoils the code", "@X1Ga", {"@07 X07 107 G07 a07"}},
    };
    for (const Case& c : cases) EXPECT_EQ(describe(parseBulletin(c.input)), c.rows) << c.name;
}

TEST(ParseBulletin, LineEnds) {
    struct Case {
        const char* name;
        std::string input;
        std::size_t rows;
    };
    // In "a\n\rb" the LF ends the first line, the CR ends an empty one and "b" is the third. In
    // "a\r\r\n" the first CR ends "a" and the CR LF pair ends one empty line, which gives two.
    const Case cases[] = {
        {"empty input", "", 0},
        {"CR LF", "a\r\nb\r\n", 2},
        {"LF alone", "a\nb\n", 2},
        {"CR alone", "a\rb\r", 2},
        {"LF CR is two line ends", "a\n\rb", 3},
        {"CR CR LF", "a\r\r\n", 2},
        {"last line without a line end", "a\r\nb", 2},
        {"a last line of codes only shows nothing", "a\r\n@X1F", 1},
        {"empty lines are rows", "\r\n\r\n", 2},
    };
    for (const Case& c : cases) EXPECT_EQ(parseBulletin(c.input).rows.size(), c.rows) << c.name;
}

// CR, LF and "@" are left out because they can end a line or start a code; the other 256 - 3 = 253
// values must each give one cell.
TEST(ParseBulletin, EveryByteIsACell) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        if (b != '\r' && b != '\n' && b != '@') all += static_cast<char>(b);
    Screen s = parseBulletin(all);
    ASSERT_EQ(s.rows.size(), 1u);
    ASSERT_EQ(s.rows[0].size(), 253u);
    EXPECT_EQ(s.rows[0][0].glyph, 0);
    // Checks that the byte arrives as 255 even where char is signed and holds it as -1.
    EXPECT_EQ(s.rows[0][252].glyph, 255);
}

TEST(ParseBulletin, LimitsCutLinesAndRows) {
    // Three columns and two rows.
    ScreenLimits limits{3, 2};
    // "def" is dropped but the line end after it is still read, so "xy" starts its own row.
    Screen wide = parseBulletin("abcdef\r\nxy", limits);
    EXPECT_EQ(describe(wide), (std::vector<std::string>{"a07 b07 c07", "x07 y07"}));
    EXPECT_TRUE(wide.columnsCut);
    EXPECT_FALSE(wide.rowsCut);

    // The second line end completes the second row and nothing follows, so the limit is reached
    // without being passed.
    Screen exact = parseBulletin("a\r\nb\r\n", limits);
    EXPECT_EQ(exact.rows.size(), 2u);
    EXPECT_FALSE(exact.rowsCut);

    // The two inputs reach the two places that set rowsCut: a leftover last line without a line
    // end, and a line end met when the rows are already full.
    for (const char* longer : {"a\r\nb\r\nc", "a\r\nb\r\n\r\n"}) {
        Screen tall = parseBulletin(longer, limits);
        EXPECT_EQ(tall.rows.size(), 2u) << longer;
        EXPECT_TRUE(tall.rowsCut) << longer;
    }
}

// The minimum size applies first: 75 characters still give 80 columns, and 81 widen the picture.
// The longest row counts even when it is not the first.
TEST(ParseBulletin, PictureSize) {
    EXPECT_EQ(pictureColumns(parseBulletin("")), 80u);
    EXPECT_EQ(pictureRows(parseBulletin("")), 1u);
    EXPECT_EQ(pictureColumns(parseBulletin(std::string(75, 'x'))), 80u);
    EXPECT_EQ(pictureColumns(parseBulletin("a\r\n" + std::string(81, 'x'))), 81u);
    EXPECT_EQ(pictureRows(parseBulletin("a\r\nb\r\n")), 2u);
}

}  // namespace
}  // namespace brelna::view
