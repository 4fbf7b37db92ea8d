// SPDX-License-Identifier: MIT
#include "view/ansi_writer.h"

#include <gtest/gtest.h>

namespace brelna::view {
namespace {

// Parses small bulletin sources and compares both renderings with the exact expected bytes. Each
// case feeds one parsed screen to the coloured and the plain writer, so the two texts can differ
// only by the escape sequences.
TEST(RenderAnsi, ColoursAndCharacters) {
    struct Case {
        const char* name;
        std::string input;
        std::string ansi;
        std::string plain;
    };
    // In "@X1Aa" the digit 1 is the background and A the foreground: blue, PC number 1, is ANSI 4
    // and gives 44, and bright green, number 10, gives 92.
    const Case cases[] = {
        {"no rows", "", "", ""},
        {"empty row", "@X0F@CLS@\r\n", "\n", "\n"},
        {"default colours", "ab", "\x1b[37;40mab\x1b[0m\n", "ab\n"},
        // yellow on black, cyan on black: the PC orders red and blue the other way from ANSI
        {"bright and dim foregrounds", "@X0Ey@X03c", "\x1b[93;40my\x1b[36;40mc\x1b[0m\n", "yc\n"},
        {"bright backgrounds", "@X9Cx", "\x1b[91;104mx\x1b[0m\n", "x\n"},
        {"blue and red swap", "@X14b", "\x1b[31;44mb\x1b[0m\n", "b\n"},
        {"same colours, one sequence", "@X1Aa@X1Ab", "\x1b[92;44mab\x1b[0m\n", "ab\n"},
        {"each row sets its colours again", "@X1Aa\r\nb",
         "\x1b[92;44ma\x1b[0m\n\x1b[92;44mb\x1b[0m\n", "a\nb\n"},
        {"code page 437 as UTF-8", "\xDF\xDB\x01", "\x1b[37;40m\xE2\x96\x80\xE2\x96\x88\xE2\x98\xBA\x1b[0m\n",
         "\xE2\x96\x80\xE2\x96\x88\xE2\x98\xBA\n"},
        {"an escape byte in the file is a glyph, not an escape", "\x1b[2J",
         "\x1b[37;40m\xE2\x86\x90[2J\x1b[0m\n", "\xE2\x86\x90[2J\n"},
    };
    for (const Case& c : cases) {
        Screen s = parseBulletin(c.input);
        EXPECT_EQ(renderAnsi(s), c.ansi) << c.name;
        EXPECT_EQ(renderPlain(s), c.plain) << c.name;
    }
}

}  // namespace
}  // namespace brelna::view
