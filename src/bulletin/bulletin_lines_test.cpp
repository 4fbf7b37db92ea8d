// SPDX-License-Identifier: MIT
#include "bulletin/bulletin_lines.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "support/board_name.h"
#include "support/files.h"
#include "support/text.h"

namespace brelna {
namespace {

using test::splitLines;
using test::testBoardName;

// Builds the expected bytes without repeatChar, so that a mistake there cannot cancel itself out
// in the comparisons.
std::string b(unsigned char code, std::size_t n = 1) { return std::string(n, static_cast<char>(code)); }

// 250 counted users, 10 of them in the other slot; the counts, percentages
// and bar lengths that the tally gives for them.
MonthTally workedExample() {
    // The figures are typed in, not computed, so these tests don't depend on the tallying code.
    // The twelve months add up to 240 and the other slot brings the total to 250; February is 18 /
    // 250 = 7.2 percent.
    MonthTally t;
    const std::int64_t counts[13] = {0, 20, 18, 25, 21, 19, 22, 17, 24, 23, 20, 16, 15};
    const float percents[13] = {0, 8.0f, 7.2f, 10.0f, 8.4f, 7.6f, 8.8f,
                                6.8f, 9.6f, 9.2f, 8.0f, 6.4f, 6.0f};
    // Percent divided by scale, with the fraction dropped: 7.2 / (10 / 38) = 27.36 gives 27.
    // March, the largest month, stands at 37 and not 38, so its row still carries one filler
    // blank.
    const int bars[13] = {0, 30, 27, 37, 31, 28, 33, 25, 36, 34, 30, 24, 22};
    for (int m = 1; m <= 12; ++m) {
        t.count[m] = counts[m];
        t.percent[m] = percents[m];
        t.barLength[m] = bars[m];
    }
    t.count[otherSlot] = 10;
    t.total = 250;
    t.maxPercent = 10.0f;
    t.scale = 10.0f / 38.0f;
    return t;
}

// Columns on the reader's screen: every byte but the line end and the
// "@X" colour codes with their two hexadecimal digits.
std::size_t columns(std::string_view line) {
    if (line.ends_with("\r\n")) line.remove_suffix(2);
    std::size_t n = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // Both digits must be present and hexadecimal, otherwise the "@" counts as an ordinary
        // column. The casts matter because isxdigit is undefined for negative values, which bytes
        // above 127 become where char is signed.
        if (line[i] == '@' && i + 3 < line.size() && line[i + 1] == 'X' &&
            std::isxdigit(static_cast<unsigned char>(line[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(line[i + 3]))) {
            // Skips three bytes here and the fourth through the loop's own increment, so "@X0F"
            // adds no column.
            i += 3;
            continue;
        }
        ++n;
    }
    return n;
}

TEST(BulletinWriter, MarchRowOfTheWorkedExample) {
    const std::string expected =
        "@X0F" + b(219) + "@X07" + b(219) + "@X11" + b(219) + "@X10" + b(179) + "@X1B" +
        "   Mar   " + "@X19" + b(179) + "@X10" + b(179) + "@X1B" + "    25" + " @X19" + b(179) +
        "@X10" + b(179) + " @X1B" + " 10.00" + " @X1A" + b(223, 37) + " " + " @X19" + b(179) +
        "@X11" + b(219) + "@X07" + b(219) + "@X08" + b(219) + "\r\n";
    // Checks the hand-built row itself before it is used: 16 colour codes of 4 bytes, 75 visible
    // columns and the CR LF make 64 + 75 + 2 = 141.
    ASSERT_EQ(expected.size(), 141u);
    const MonthTally t = workedExample();
    EXPECT_EQ(monthRow(3, t) + "\r\n", expected);
    EXPECT_EQ(splitLines(bulletinText(t, testBoardName))[5], expected);  // line 6: the third month row
}

TEST(BulletinWriter, ShapeOfTheWorkedExample) {
    const std::string text = bulletinText(workedExample(), testBoardName);
    // The sum of the line lengths listed below: 29 + 97 + 13 x 141 + 125 + 97 = 2181.
    EXPECT_EQ(text.size(), 2181u);
    // Byte 1A is the DOS end-of-file mark and must not occur. The colour code "@X1A" is four
    // printable characters and does not match it.
    EXPECT_EQ(text.find('\x1A'), std::string::npos);

    const std::vector<std::string> lines = splitLines(text);
    ASSERT_EQ(lines.size(), 17u);
    std::vector<std::size_t> expectedLengths = {29, 97};
    expectedLengths.insert(expectedLengths.end(), 13, 141);  // box heads and twelve rows
    expectedLengths.insert(expectedLengths.end(), {125, 97});
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        EXPECT_EQ(line.size(), expectedLengths[i]) << "line " << i + 1;
        EXPECT_TRUE(line.ends_with("\r\n")) << "line " << i + 1;
        // Leaves out the closing CR LF, so that a line end found in the body is one that would
        // split the line in two.
        const std::string_view body(line.data(), line.size() - 2);
        EXPECT_EQ(body.find_first_of("\r\n"), std::string_view::npos) << "line " << i + 1;
        // The first line is left out because it holds display codes such as "@CLS@", which
        // columns() would count as visible text.
        if (i > 0) {
            EXPECT_EQ(columns(line), 75u) << "line " << i + 1;
        }
    }
    EXPECT_EQ(lines[0], "@X0F@MOREOFF@@BREAKON@@CLS@\r\n");
}

TEST(BulletinWriter, WorkedExampleMatchesTheGoldenFile) {
    // The fixture is written by tests/fixtures/make_worked_example.py, which
    // spells out every byte of the bulletin's 17 lines (frame, colour codes,
    // bars, footer) by hand rather than with the program's code.
    std::string here = __FILE__;
    // Finds the source root from this file's own path as the compiler recorded it. A relative path
    // gives a relative root, so the fixture is then looked up from the working directory.
    const std::string root = here.substr(0, here.rfind("src/bulletin/"));
    const std::string fixture = root + "tests/fixtures/worked_example.BBS";
    ASSERT_TRUE(test::exists(fixture)) << "missing tests/fixtures/worked_example.BBS under " << root;
    const std::string golden = test::readFile(fixture);
    ASSERT_EQ(golden.size(), 2181u);
    const std::string text = bulletinText(workedExample(), testBoardName);
    const std::vector<std::string> ours = splitLines(text);
    const std::vector<std::string> theirs = splitLines(golden);
    // Stops the test when the line counts differ, since the loop below indexes both vectors by the
    // same i.
    ASSERT_EQ(ours.size(), theirs.size());
    for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], theirs[i]) << "line " << i + 1;
}

TEST(BulletinWriter, FixedTexts) {
    const auto& labels = monthLabels();
    const char* abbreviations[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The lengths matter as much as the words: a label that is not 9 characters wide would push
    // the borders of its row out of line.
    for (int m = 1; m <= 12; ++m)
        EXPECT_EQ(labels[m], "   " + std::string(abbreviations[m - 1]) + "   ") << m;
    EXPECT_EQ(titleText, " Natal Months Census ");
    EXPECT_EQ(footerStart, " Brelna v1.0 * ");
}

// The footer text is the fixed start and line 1 in exactly 30 characters.
TEST(BulletinWriter, FooterTextFromTheBoardName) {
    struct Case {
        const char* what;
        std::string boardName;
        std::string field;  // the 30 characters after " Brelna v1.0 * "
    };
    const std::string thirty = "Thirty Characters (555) 5550-1";
    const Case cases[] = {
        {"shorter: blanks after it", "Dragon's Lair (555) 123-4567", "Dragon's Lair (555) 123-4567  "},
        {"exactly 30", thirty, thirty},
        {"longer: its first 30 bytes", thirty + "23456789", thirty},
        {"empty: 30 blanks", "", std::string(30, ' ')},
        {"a LF becomes a blank", "Two\nLines", "Two Lines" + std::string(21, ' ')},
        {"a CR after a LF becomes a blank too", "A\n\rB\n", "A  B " + std::string(25, ' ')},
        {"a LF beyond the 30 is cut", thirty + "\n", thirty},
        {"colour codes and code page 437 bytes as they stand", "@X1FBoard \xDB\xB3 @X0E",
         "@X1FBoard \xDB\xB3 @X0E" + std::string(13, ' ')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Guards the table itself: a miscounted run of blanks in a case is reported here and not
        // as a fault of footerText.
        ASSERT_EQ(c.field.size(), 30u);
        EXPECT_EQ(footerText(c.boardName), " Brelna v1.0 * " + c.field);
        // Line 17 carries it between "@X70" and "@X78", and nothing else of the bulletin depends on it.
        const std::vector<std::string> lines = splitLines(bulletinText(workedExample(), c.boardName));
        const std::vector<std::string> usual = splitLines(bulletinText(workedExample(), testBoardName));
        ASSERT_EQ(lines.size(), 17u);
        EXPECT_EQ(lines[16], "@X0F" + b(219) + "@X78" + b(220, 14) + "@X70" + " Brelna v1.0 * " + c.field + "@X78" +
                                 b(220, 14) + "@X08" + b(219) + "\r\n");
        for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(lines[i], usual[i]) << "line " << i + 1;
    }
}

// Tries both ends of the bar's range: length 0 leaves 38 blanks, and length 38 leaves no filler at
// all. The second month's 230 of 250 users gives its 92 percent.
TEST(BulletinWriter, BarAndFillerAlwaysTakeThirtyEightColumns) {
    MonthTally t = workedExample();
    t.count[1] = 0;
    t.percent[1] = 0.0f;
    t.barLength[1] = 0;
    t.count[2] = 230;
    t.percent[2] = 92.0f;
    t.barLength[2] = 38;
    const std::string empty = monthRow(1, t);
    EXPECT_NE(empty.find("@X1B     0 @X19"), std::string::npos);
    EXPECT_NE(empty.find(" @X1B  0.00 @X1A" + b(32, 38) + " @X19"), std::string::npos);
    // The frame is drawn with the full block, 219, so a single 223 anywhere in this row could only
    // come from a bar.
    EXPECT_EQ(empty.find(static_cast<char>(223)), std::string::npos);
    const std::string full = monthRow(2, t);
    EXPECT_NE(full.find(" @X1B 92.00 @X1A" + b(223, 38) + " @X19"), std::string::npos);
    for (const std::string& row : {empty, full}) {
        EXPECT_EQ(row.size(), 139u);
        EXPECT_EQ(columns(row), 75u);
    }
}

// The count field has six positions. 1000000 needs seven and gets "%" in front, so the field is 8
// wide: the row grows from 139 to 141 bytes and from 75 to 77 columns, and the whole bulletin from
// 2181 to 2183 bytes. No digit is cut off.
TEST(BulletinWriter, CountOfAMillionWidensItsRowOnly) {
    MonthTally t = workedExample();
    t.count[7] = 1000000;
    const std::string row = monthRow(7, t);
    EXPECT_EQ(row.size(), 141u);
    EXPECT_EQ(columns(row), 77u);
    EXPECT_NE(row.find("@X1B%1000000 @X19"), std::string::npos);
    EXPECT_EQ(bulletinText(t, testBoardName).size(), 2183u);
}

// Users in the other slot show only through their effect on the percentages, which are stored
// values here. Changing the slot's count alone must therefore leave the text as it was.
TEST(BulletinWriter, OtherSlotHasNoRow) {
    MonthTally t = workedExample();
    const std::string before = bulletinText(t, testBoardName);
    t.count[otherSlot] = 999;
    EXPECT_EQ(bulletinText(t, testBoardName), before);
}

}  // namespace
}  // namespace brelna
