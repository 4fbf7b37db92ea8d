// SPDX-License-Identifier: MIT
// brelna-run: runs brelna for a scheduler and tells a failed run by its exit
// status. brelna ends with status 0 even after a failure (the board's callers
// rely on that), so a timer or cron job could not see it otherwise. A failed
// run is explained on standard error, and with --keep-bulletin the bulletin
// of before the run is put back after a run that was not good.
#include <signal.h>

#include <string>
#include <vector>

#include "host/signals.h"
#include "nightly/as_owner.h"
#include "nightly/become_owner.h"
#include "nightly/configuration_trust.h"
#include "nightly/explain.h"
#include "nightly/keep_bulletin.h"
#include "nightly/options.h"
#include "nightly/passing.h"
#include "nightly/program_run.h"
#include "nightly/system.h"
#include "nightly/watcher.h"

using namespace brelna::nightly;

namespace {

// Runs a step of the wrapper's own that gives lines to say; one that fails
// (short of memory, most often) says that it could not, and why.
template <class Step>
void sayWhat(Step step, const std::string& cannot) {
    std::vector<std::string> notes;
    try {
        step(notes);
    } catch (const std::exception& e) {
        notes.push_back(cannot + ": " + e.what());
    } catch (...) {
        notes.push_back(cannot);
    }
    for (const std::string& note : notes) say(note);
}

// The copy of the bulletin before the run; one that fails (short of memory,
// most often) is no copy, and says why after the run.
KeptBulletin takeCopy() {
    try {
        return keepBulletin();
    } catch (const std::exception& e) {
        KeptBulletin none;
        none.state = KeptBulletin::State::NotKept;
        none.notes.push_back(std::string("cannot keep a copy of the bulletin: ") + e.what());
        return none;
    }
}

// The board's run, from the copy to the status: in this process, or on the
// owner's side of a watched run, as the owner.
int runBoard(const Options& options, const Account* owner) {
    // The copy of the bulletin; what stopped it is said after the run.
    const KeptBulletin copy = options.keepBulletin ? takeCopy() : KeptBulletin{};
    // The run.
    ProgramRun run = runProgram(options, owner);
    // The verdict, and each report line with what its channel line told of it.
    const bool good = goodRun(run);
    std::vector<Report> reports = reportsOf(run.scan.failures, run.channel.reports);
    if (run.scan.leftOut > 0) reports.push_back({});  // of what the rest concern nothing is known
    // The explanation (the program ran with this process's identity), and how the run ended.
    if (run.scan.reportSeen)
        sayWhat([&](std::vector<std::string>& notes) { notes = explainReports(reports, sys::effectiveUser() == 0); },
                "cannot explain the failure");
    for (const std::string& line : endingLines(run, options)) say(line);
    // The put-back, after a run that was not good.
    if (options.keepBulletin)
        sayWhat([&](std::vector<std::string>& notes) { afterRun(copy, {run.started, good, reports}, notes); },
                "cannot put the bulletin of before the run back");
    // The status, once the output held back by --quiet is passed on after a failed run.
    const bool written = finishOutput(run, !good);
    return good && written ? exitOk : exitFailed;
}

// The owner's side of a watched run: it becomes the owner, checks what the
// run is steered by, and runs the board as him; its lines go to the watcher.
int ownersSide(const Options& options, const Account& owner) {
    sayForTheWatcher();
    const pid_t watcher = sys::parentProcess();
    if (const auto failed = becomeOwner(owner)) {
        say(switchFailureLine(owner, *failed));
        return exitFailed;
    }
    // Should the watcher be killed, the run is stopped as by SIGTERM (the
    // program's session ended, the bulletin put back) rather than going on
    // with nobody to watch it or to end it at the time limit.
    if (const int error = sys::stopWhenParentEnds(watcher)) {
        say("cannot tie the run to the process that watches it: " + sys::errorText(error));
        return exitFailed;
    }
    if (const auto refusal = configurationRefusal(owner.uid, owner.name)) {
        say(*refusal);
        return exitFailed;
    }
    Options ours = options;
    ours.quiet = false;  // the watcher holds the output back
    return runBoard(ours, &owner);
}

}  // namespace

int main(int argc, char** argv) {
    // The options.
    const CommandLine line = readCommandLine(argc, argv);
    if (line.endNow) return *line.endNow;
    const Options& options = line.options;
    // The board's directory.
    if (options.directory)
        if (const int error = sys::enterDirectory(*options.directory)) {
            say("cannot enter the board's directory " + *options.directory + ": " + sys::errorText(error));
            return exitFailed;
        }
    // The owner, before anything else: nothing of the run happens as root by mistake.
    const BoardOwner owner = options.asOwner ? ownerOfBoard() : BoardOwner{};
    if (owner.refusal) {
        say(*owner.refusal);
        return exitFailed;
    }
    // brelna itself ignores Ctrl-C and Ctrl-\ during a run; so does its
    // wrapper, or the run's output and its outcome would be lost. A closed
    // standard output comes back as a failed write instead of ending us, and
    // a file-size limit as a failed write of the kept bulletin. A stop
    // signal is passed on to the run, which still puts the bulletin back.
    brelna::ignoreRunSignals();
    catchStopSignals();
    // The run: as the owner, on the watcher's owner's side; else here.
    if (owner.switchNeeded)
        return watchOwnersRun(options, [&] { return ownersSide(options, owner.account); });
    return runBoard(options, nullptr);
}
