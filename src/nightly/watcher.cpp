// SPDX-License-Identifier: MIT
#include "nightly/watcher.h"

#include <signal.h>
#include <unistd.h>

#include "nightly/child_run.h"
#include "nightly/passing.h"
#include "nightly/program_run.h"
#include "nightly/system.h"

namespace brelna::nightly {

namespace {

// From the stop of the owner's side to SIGKILL: longer than the program's
// own grace on that side, so that the put-back can still come after it.
constexpr std::int64_t ownersGraceMs = 5000;

}  // namespace

int watchOwnersRun(const Options& options, const std::function<int()>& ownersPart) {
    PassedStream output{.fd = STDOUT_FILENO, .escape = true};
    PassedStream errors{.fd = STDERR_FILENO, .escape = true, .limit = ownersErrorsLimit};
    HeldOutput held;
    EscapeState heldEscape;
    Started s = startPart(
        ownersPart,
        [&](std::string_view piece) {
            // Once the bound is reached, what comes is only counted.
            if (options.quiet && held.bytes.size() >= heldOutputLimit) held.leftOut += piece.size();
            else if (options.quiet) hold(held, escapePiece(heldEscape, piece));
            else pass(output, piece);
        },
        [&](std::string_view piece) { pass(errors, piece); });
    if (s.stoppedBefore != 0) {
        say(stopLine(s.stoppedBefore, false));
        return exitFailed;
    }
    if (!s.ok()) {
        say("cannot start the run as the owner of the working directory: " + sys::text(s.failure));
        return exitFailed;
    }
    // Nothing of the board's stays with the watcher; it opens nothing more.
    (void)sys::enterDirectory("/");
    const long seconds = options.timeoutSeconds;
    // The limit's line comes when it passes, before what the owner's side
    // then says of the run's end and of the put-back.
    const ChildEnd end = watch(s.child, {.timeLimitMs = seconds > 0 ? seconds * 1000 : -1,
                                         .graceMs = ownersGraceMs,
                                         .atTimeLimit = [&] { say(timeLimitLine(seconds)); },
                                         .markTimeLimit = true});
    finish(output);
    finish(errors);
    hold(held, finishEscape(heldEscape));
    bool failed = end.reaped.status != 0 || end.timedOut || end.watchFailure || end.killFailure;
    if (end.killFailure) say("cannot end the run as the owner: " + sys::text(end.killFailure));
    if (end.watchFailure) say("cannot read what the run as the owner writes: " + sys::text(end.watchFailure));
    if (end.reaped.signal != 0) {
        say("the run as the owner was ended by signal " + std::to_string(end.reaped.signal));
        if (end.stopSignal != 0) say(stopLine(end.stopSignal, true));
    }
    if (errors.leftOut > 0) say(leftOutLine(errors.leftOut, "what the run as the owner wrote to standard error"));
    if (options.quiet && failed && !releaseHeld(held)) output.lost = true;
    if (output.lost) {
        say("cannot write to standard output");
        failed = true;
    }
    return failed ? exitFailed : exitOk;
}

}  // namespace brelna::nightly
