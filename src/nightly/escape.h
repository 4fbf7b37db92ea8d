// SPDX-License-Identifier: MIT
// The one escaper of brelna-run: every line of its own, and everything the
// owner's side of a run passes on to root's standard output and standard
// error, goes out through it, so that nothing of a name, a text or an
// output can act on the terminal, the journal or cron's mail. A byte that
// could is shown as \xNN (two upper-case hexadecimal digits): the C0
// controls but TAB, LF and a CR right before a LF; DEL; the C1 controls, as
// the raw bytes 0x80-0x9F and in their UTF-8 form C2 80 - C2 9F (both bytes
// shown); and a backslash that an x follows, so that \x1B always stands
// for ESC and never for the four characters. Every other byte passes as it
// is: letters of UTF-8 and of the board's code page from 0xA0 up, and the
// backslashes of the board's names (C:\BBS\) and of a hint's command.
#pragma once

#include <string>
#include <string_view>

namespace brelna::nightly {

// A stream escaped piece by piece: a CR, a C2 or a backslash at the end of
// a piece waits for the byte after it.
struct EscapeState {
    bool pendingReturn = false;
    bool pendingC2 = false;
    bool pendingBackslash = false;
};

// The piece escaped, as far as it can be told yet.
std::string escapePiece(EscapeState& state, std::string_view piece);
// What is still waiting, at the end of the stream.
std::string finishEscape(EscapeState& state);

// A text escaped whole.
std::string escaped(std::string_view text);

}  // namespace brelna::nightly
