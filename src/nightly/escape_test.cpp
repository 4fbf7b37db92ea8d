// SPDX-License-Identifier: MIT
// The one escaper: what passes, what is shown as \xNN, and that a stream
// cut anywhere comes out as the whole text does.
#include "nightly/escape.h"

#include <gtest/gtest.h>

#include <string>

#include "support/text.h"

namespace brelna::nightly {
namespace {

struct Case {
    const char* what;
    std::string text;
    std::string shown;
};

const Case cases[] = {
    {"printable ASCII", "BDAY.BBS in /srv/bbs", "BDAY.BBS in /srv/bbs"},
    {"TAB and LF", "a\tb\nc", "a\tb\nc"},
    {"CR LF", "a\r\nb", "a\r\nb"},
    {"a lone CR", "over\rwrite", "over\\x0Dwrite"},
    {"a CR at the end", "end\r", "end\\x0D"},
    {"a CR before a CR LF", "two\r\r\n", "two\\x0D\r\n"},
    {"ESC, BEL and NUL", std::string("\x1b[2K\x07\0", 6), "\\x1B[2K\\x07\\x00"},
    {"DEL", "a\x7f", "a\\x7F"},
    {"C1, raw", "\x80\x9b\x9f", "\\x80\\x9B\\x9F"},
    {"C1 in UTF-8: CSI and OSC", "\xc2\x9b" "2J\xc2\x9d" "0;x", "\\xC2\\x9B2J\\xC2\\x9D0;x"},
    {"C2 before a letter", "\xc2\xa0\xc2" "A", "\xc2\xa0\xc2" "A"},
    {"a C2 at the end", "\xc2", "\xc2"},
    {"letters from 0xA0 up", "\xc3\xa9\xb0\xdb\xfe", "\xc3\xa9\xb0\xdb\xfe"},
    {"a backslash before an x", "\\x1B", "\\x5Cx1B"},
    {"an escape of itself", "\\x5C", "\\x5Cx5C"},
    {"the backslashes of a name and a command", "C:\\BBS\\ s/\\r*$/\\r/", "C:\\BBS\\ s/\\r*$/\\r/"},
    {"a backslash at the end", "a\\", "a\\"},
    {"two backslashes before an x", "\\\\x", "\\\\x5Cx"},
};

TEST(Escape, EachByteAsTheRuleSays) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(escaped(c.text), c.shown) << test::shown(c.text);
    }
}

// A stream cut at every place, in two pieces, comes out as the text whole:
// a CR, a C2 or a backslash at the end of a piece waits for the next.
TEST(Escape, APieceEndingInTheMiddleWaitsForTheNext) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
            EscapeState state;
            std::string out = escapePiece(state, c.text.substr(0, cut));
            out += escapePiece(state, c.text.substr(cut));
            out += finishEscape(state);
            EXPECT_EQ(out, c.shown) << "cut at " << cut;
        }
    }
}

}  // namespace
}  // namespace brelna::nightly
