// SPDX-License-Identifier: MIT
// The life of one child of brelna-run, from its start to its reaping: the
// pipes it writes to, a start whose every call is checked, the watch that
// hands each piece it writes to the sink of that stream while it runs, the
// drain of what the pipes hold once it has ended, and the reap. A stop
// signal that the wrapper gets (SIGTERM, SIGHUP) is passed on to the
// child's process group; the time limit and such a stop end it: SIGTERM,
// then SIGKILL after a short grace. The child leads a process group of its
// own (or a session), so that these reach what it started too, and its
// number stays ours until it is reaped.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "nightly/system.h"

namespace brelna::nightly {

// Where the pieces of one stream go, as they come.
using Sink = std::function<void(std::string_view)>;

struct ChildStream {
    int fd = -1;  // the reading end; -1 when the stream is not piped
    Sink sink;
};

struct Child {
    pid_t pid = -1;
    int processFd = -1;  // its pidfd, -1 where the system has none
    ChildStream output;
    ChildStream errors;
    ChildStream channel;
};

// What a start came to: a child, or the call that failed, or nothing
// started since a stop signal came first.
struct Started {
    Child child;
    sys::Failure failure;
    int stoppedBefore = 0;
    bool ok() const { return child.pid > 0; }
};

// The program and how it is given its streams. Its standard output and its
// report channel are always pipes of ours; the channel's number is named in
// its environment.
struct ProgramStart {
    char* const* argv = nullptr;
    std::vector<std::string> environment;  // NAME=value each
    bool errorsPiped = false;  // its standard error on a pipe too (else ours, inherited)
    bool newSession = false;   // a session of its own (else a process group of its own)
};
Started startProgram(const ProgramStart& start, Sink output, Sink errors, Sink channel);

// A child of this process that runs `part` and ends with the status it
// gives, in a session of its own with no controlling terminal: standard
// input /dev/null, standard output and error on pipes to us, every other
// descriptor closed before `part` runs.
Started startPart(const std::function<int()>& part, Sink output, Sink errors);

struct WatchLimits {
    std::int64_t timeLimitMs = -1;  // from the start of the watch; negative for none
    std::int64_t graceMs = 2000;    // from SIGTERM to SIGKILL
    // At the time limit: called first; the child (of our own code, the
    // owner's side) gets a SIGTERM marked as the limit's, else its group
    // gets a plain one.
    std::function<void()> atTimeLimit{};
    bool markTimeLimit = false;
};

struct ChildEnd {
    sys::Reaped reaped;
    bool timedOut = false;  // the time limit passed
    int stopSignal = 0;     // a stop signal that came while it ran
    bool stoppedAtTimeLimit = false;  // that signal was the watcher's time limit
    sys::Failure watchFailure;  // the wait failed: the pipes were closed and the child ended
    sys::Failure killFailure;   // SIGKILL was refused: the child was left as it was, not reaped
};

// Watches the child to its end and reaps it; closes its pipes.
ChildEnd watch(Child& child, const WatchLimits& limits);

// Catches the stop signals, for every watch of this process; a SIGTERM that
// the parent marks as its time limit is told apart from a stop.
void catchStopSignals();

}  // namespace brelna::nightly
