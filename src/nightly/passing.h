// SPDX-License-Identifier: MIT
// What reaches standard output and standard error from brelna-run, and its
// bounds: the wrapper's own lines, the output held back by --quiet, and the
// streams it passes on. Whatever a program writes, the wrapper holds no more
// than these in memory, and root's standard error gets no more than them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "nightly/escape.h"

namespace brelna::nightly {

// The bounds, as the README states them. Those of what is passed on count
// the bytes that come, before the escaper shows each in at most four.
constexpr std::size_t heldOutputLimit = std::size_t{1} << 20;      // --quiet's output held back
constexpr std::size_t passedErrorsLimit = std::size_t{256} << 10;  // the owner's program's standard error
constexpr std::size_t ownersErrorsLimit = std::size_t{1} << 20;    // all the owner's side sends to standard error

// The wrapper's own line, "brelna-run: TEXT": escaped onto standard error,
// or, on the owner's side of a run, as it is onto the pipe that the
// watcher escapes (sayForTheWatcher).
void say(std::string_view text);
void sayForTheWatcher();

// A stream passed on to a descriptor, escaped or as it is, up to a limit;
// what comes beyond it is counted, not passed. lost: a write failed (the
// rest is read on and dropped, so that the writer is not held up).
struct PassedStream {
    int fd = -1;
    bool escape = false;
    std::uint64_t limit = UINT64_MAX;
    std::uint64_t passed = 0;
    std::uint64_t leftOut = 0;
    bool lost = false;
    bool atLineStart = true;
    EscapeState state{};
};
void pass(PassedStream& stream, std::string_view piece);
// The end of the stream: what the escaper still holds, and a line end
// where a cut left a line open.
void finish(PassedStream& stream);

// Output held back until the run's outcome is known (--quiet).
struct HeldOutput {
    std::string bytes;
    std::uint64_t leftOut = 0;
};
void hold(HeldOutput& held, std::string_view piece);
// After a run that was not good: the held output written to standard
// output, then the line of how much of it was left out; false when
// standard output could not be written.
bool releaseHeld(const HeldOutput& held);

// "N more bytes of WHAT were left out", for a stream cut at its bound.
std::string leftOutLine(std::uint64_t bytes, std::string_view what);

}  // namespace brelna::nightly
