// SPDX-License-Identifier: MIT
// The program's run as brelna-run sees it: started with its output and
// report channel on pipes, its output passed on (or held back by --quiet)
// while it is looked through for a report, its channel read, and, on the
// owner's side of a run, its standard error passed on within its bound.
#pragma once

#include <string>
#include <vector>

#include "nightly/accounts.h"
#include "nightly/child_run.h"
#include "nightly/options.h"
#include "nightly/passing.h"
#include "nightly/report_scan.h"

namespace brelna::nightly {

struct ProgramRun {
    bool started = false;
    ChildEnd end;
    ReportScan scan;
    ChannelScan channel;
    HeldOutput held;      // --quiet's output, until the outcome is known
    PassedStream output;  // to our standard output
    PassedStream errors;  // its standard error, on the owner's side
};

// Runs the program to its end. owner: the account this process has become
// (the owner's side of a run, whose watcher passes on everything), or none.
// What kept it from starting it has said.
ProgramRun runProgram(const Options& options, const Account* owner);

// How the run ended, a line each: the reports left unexplained, the time
// limit, its status or signal, a stop, what was left out of its standard
// error. Empty for a good ending.
std::vector<std::string> endingLines(const ProgramRun& run, const Options& options);

// The output that --quiet held back, written after a run that failed;
// false when it, or the output passed on while the run went, could not be
// written (and a line says so).
bool finishOutput(const ProgramRun& run, bool failed);

// Whether it was a good run: started, status 0, no report line, no stop.
bool goodRun(const ProgramRun& run);

// The line for the time limit that ended a run.
std::string timeLimitLine(long seconds);
// The line for a stop signal (SIGTERM, SIGHUP) that ended it, or came before it started.
std::string stopLine(int signal, bool started);

}  // namespace brelna::nightly
