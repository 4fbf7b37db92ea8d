// SPDX-License-Identifier: MIT
#include "nightly/passing.h"

#include <unistd.h>

#include "nightly/system.h"

namespace brelna::nightly {

namespace {

// Sends text to descriptors under bounds: pass and hold each work out the room left, cut the piece
// to fit it and add the rest to leftOut. finish has to follow the last pass on a stream, and
// releaseHeld writes what hold gathered. This flag starts false, so say escapes its text until
// sayForTheWatcher is called, and nothing here sets it back.
bool forTheWatcher = false;

}  // namespace

void sayForTheWatcher() { forTheWatcher = true; }

void say(std::string_view text) {
    std::string line = "brelna-run: ";
    line += forTheWatcher ? std::string(text) : escaped(text);
    line += '\n';
    // A line that cannot be written has nowhere else to go.
    (void)sys::writeAll(STDERR_FILENO, line);
}

void pass(PassedStream& stream, std::string_view piece) {
    // With limit 10 and passed 8 a piece of 5 passes 2 bytes and leaves out 3, so passed never
    // grows beyond limit and the subtraction cannot wrap.
    const std::uint64_t room = stream.limit - stream.passed;
    if (piece.size() > room) {
        stream.leftOut += piece.size() - room;
        piece = piece.substr(0, static_cast<std::size_t>(room));
    }
    if (piece.empty()) return;
    // Counted before the lost check, so the bound and leftOut come out the same whether or not the
    // writes succeed.
    stream.passed += piece.size();
    stream.atLineStart = piece.back() == '\n';
    if (stream.lost) return;
    const std::string out = stream.escape ? escapePiece(stream.state, piece) : std::string(piece);
    if (sys::writeAll(stream.fd, out) != 0) stream.lost = true;
}

void finish(PassedStream& stream) {
    std::string out = stream.escape ? finishEscape(stream.state) : "";
    if (!stream.atLineStart && stream.leftOut > 0) out += '\n';
    if (!out.empty() && !stream.lost && sys::writeAll(stream.fd, out) != 0) stream.lost = true;
}

void hold(HeldOutput& held, std::string_view piece) {
    const std::size_t room = heldOutputLimit - held.bytes.size();
    if (piece.size() > room) {
        held.leftOut += piece.size() - room;
        piece = piece.substr(0, room);
    }
    held.bytes += piece;
}

bool releaseHeld(const HeldOutput& held) {
    const bool written = held.bytes.empty() || sys::writeAll(STDOUT_FILENO, held.bytes) == 0;
    if (held.leftOut > 0) say(leftOutLine(held.leftOut, "the output held back by --quiet"));
    return written;
}

std::string leftOutLine(std::uint64_t bytes, std::string_view what) {
    return std::to_string(bytes) + " more bytes of " + std::string(what) + " were left out";
}

}  // namespace brelna::nightly
