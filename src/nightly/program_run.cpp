// SPDX-License-Identifier: MIT
#include "nightly/program_run.h"

#include <signal.h>
#include <unistd.h>

#include "nightly/become_owner.h"

namespace brelna::nightly {

namespace {

// From the stop that the time limit or a stop signal makes to SIGKILL.
constexpr std::int64_t programGraceMs = 2000;

}  // namespace

ProgramRun runProgram(const Options& options, const Account* owner) {
    ProgramRun run;
    run.output = {.fd = STDOUT_FILENO};
    // On the owner's side the watcher escapes both streams; only its
    // standard error needs a bound here, since ours carries our lines too.
    run.errors = {.fd = STDERR_FILENO, .limit = passedErrorsLimit};
    const bool holdBack = options.quiet && owner == nullptr;
    // Run as the board's owner, the program gets a session of its own,
    // so no controlling terminal, and its standard error on a pipe: what
    // reaches root's terminal passes the watcher.
    const ProgramStart start{.argv = options.program,
                             .environment = owner != nullptr ? ownersEnvironment(*owner) : ownEnvironment(),
                             .errorsPiped = owner != nullptr,
                             .newSession = owner != nullptr};
    Started s = startProgram(
        start,
        [&](std::string_view piece) {
            scanOutput(run.scan, piece);
            if (holdBack) hold(run.held, piece);
            else pass(run.output, piece);
        },
        [&](std::string_view piece) { pass(run.errors, piece); },
        [&](std::string_view piece) { scanChannel(run.channel, piece); });
    if (s.stoppedBefore != 0) {
        run.end.stopSignal = s.stoppedBefore;
        return run;
    }
    if (!s.ok()) {
        const std::string why = std::string(s.failure.call) == "posix_spawnp"
                                    ? sys::errorText(s.failure.error)
                                    : sys::text(s.failure);
        say(std::string("cannot run ") + options.program[0] + ": " + why);
        return run;
    }
    run.started = true;
    // The time limit is the watcher's where there is one: its clock runs
    // on while this side is stopped.
    const long seconds = owner == nullptr ? options.timeoutSeconds : 0;
    run.end = watch(s.child, {.timeLimitMs = seconds > 0 ? seconds * 1000 : -1, .graceMs = programGraceMs});
    finish(run.output);
    finish(run.errors);
    return run;
}

std::string timeLimitLine(long seconds) {
    return "the run took longer than its time limit of " + std::to_string(seconds) +
           (seconds == 1 ? " second" : " seconds") + " (--timeout) and was stopped";
}

std::string stopLine(int signal, bool started) {
    return std::string("the run was stopped by ") + (signal == SIGTERM ? "SIGTERM" : "SIGHUP") +
           (started ? "" : "; nothing was started");
}

std::vector<std::string> endingLines(const ProgramRun& run, const Options& options) {
    const std::string program = options.program[0];
    const ChildEnd& end = run.end;
    std::vector<std::string> lines;
    if (run.scan.leftOut > 0) lines.push_back(std::to_string(run.scan.leftOut) + " more report lines were not explained");
    if (end.watchFailure) lines.push_back("cannot read the output of " + program + ": " + sys::text(end.watchFailure));
    if (end.timedOut) lines.push_back(timeLimitLine(options.timeoutSeconds));
    if (end.killFailure) lines.push_back("cannot end " + program + ": " + sys::text(end.killFailure));
    if (end.reaped.signal != 0)
        lines.push_back(program + " was ended by signal " + std::to_string(end.reaped.signal));
    else if (end.reaped.status > 0)
        lines.push_back(program + " ended with status " + std::to_string(end.reaped.status));
    // The watcher says its time limit itself.
    if (end.stopSignal != 0 && !end.stoppedAtTimeLimit) lines.push_back(stopLine(end.stopSignal, run.started));
    if (run.errors.leftOut > 0)
        lines.push_back(leftOutLine(run.errors.leftOut, program + "'s standard error"));
    return lines;
}

bool finishOutput(const ProgramRun& run, bool failed) {
    bool lost = run.output.lost;
    if (failed && !releaseHeld(run.held)) lost = true;
    if (lost) say("cannot write to standard output");
    return !lost;
}

bool goodRun(const ProgramRun& run) {
    return run.started && run.end.reaped.status == 0 && run.end.reaped.signal == 0 && !run.scan.reportSeen &&
           !run.end.timedOut && run.end.stopSignal == 0 && !run.end.watchFailure && !run.end.killFailure;
}

}  // namespace brelna::nightly
