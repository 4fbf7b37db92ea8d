// SPDX-License-Identifier: MIT
#include "nightly/escape.h"

namespace brelna::nightly {

namespace {

// Taking an unsigned char keeps both indexes within 0 to 15: ESC, 0x1B, gives digits 1 and B.
void appendEscaped(std::string& out, unsigned char c) {
    static const char digits[] = "0123456789ABCDEF";
    out += "\\x";
    out += digits[c >> 4];
    out += digits[c & 0xF];
}

bool passes(unsigned char c) {
    if (c == '\t' || c == '\n') return true;
    if (c < 0x20 || c == 0x7F) return false;
    return c < 0x80 || c > 0x9F;
}

}  // namespace

std::string escapePiece(EscapeState& state, std::string_view piece) {
    std::string out;
    out.reserve(piece.size());
    for (const char ch : piece) {
        const auto c = static_cast<unsigned char>(ch);
        // At most one flag is set here, as each is cleared before the byte is classified. In CR CR
        // LF the first CR becomes \x0D and the second passes with its LF.
        if (state.pendingReturn) {
            state.pendingReturn = false;
            if (c == '\n') {
                out += "\r\n";
                continue;
            }
            appendEscaped(out, '\r');
        }
        if (state.pendingC2) {
            state.pendingC2 = false;
            // Only the C2 is written here; the byte itself goes on to the tests below, so C2 85
            // ends as \xC2\x85.
            if (c >= 0x80 && c <= 0x9F) appendEscaped(out, 0xC2);
            else out += '\xC2';
        }
        if (state.pendingBackslash) {
            state.pendingBackslash = false;
            // A literal \x1B in the input comes out as \x5Cx1B.
            if (c == 'x') appendEscaped(out, '\\');
            else out += '\\';
        }
        if (c == '\r') state.pendingReturn = true;
        else if (c == 0xC2) state.pendingC2 = true;
        else if (c == '\\') state.pendingBackslash = true;
        else if (passes(c)) out += ch;
        else appendEscaped(out, c);
    }
    return out;
}

// No byte can follow now, so a waiting CR has no LF and is escaped, while a C2 or backslash
// passes. The reset lets the state start another stream.
std::string finishEscape(EscapeState& state) {
    std::string out;
    if (state.pendingReturn) appendEscaped(out, '\r');
    if (state.pendingC2) out += '\xC2';
    if (state.pendingBackslash) out += '\\';
    state = {};
    return out;
}

std::string escaped(std::string_view text) {
    EscapeState state;
    std::string out = escapePiece(state, text);
    return out + finishEscape(state);
}

}  // namespace brelna::nightly
