// SPDX-License-Identifier: MIT
// brelna-run: runs brelna for a scheduler and tells a failed run by its exit
// status. brelna ends with status 0 even after a failure (the board's callers
// rely on that), so a timer or cron job could not see it otherwise. A failed
// run is explained on standard error, and with --keep-bulletin the bulletin
// of before the run is put back after a run that was not good.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/retry.h"
#include "host/signals.h"
#include "nightly/as_owner.h"
#include "nightly/explain.h"
#include "nightly/keep_bulletin.h"
#include "nightly/report_scan.h"

#ifndef BRELNA_VERSION
#define BRELNA_VERSION "1.0"
#endif

extern char** environ;

namespace {

constexpr int exitOk = 0;
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;

const char usage[] =
    "Usage: brelna-run [--quiet] [--as-owner] [--keep-bulletin] PROGRAM [ARGUMENT]...\n"
    "Runs PROGRAM (brelna) with its standard output passed through unchanged and\n"
    "exits with status 1 when the run reported a failure, 0 otherwise. A failure\n"
    "is explained on standard error: the file, what was being done, and a hint.\n"
    "\n"
    "  -q, --quiet   keep the output of a good run to itself, so that cron\n"
    "                mails only the output of a failed run\n"
    "      --as-owner\n"
    "                started as root, run PROGRAM as the user who owns the\n"
    "                working directory, with that user's groups (as root only\n"
    "                where root owns it), given nothing of root's; refused\n"
    "                unless that user has an account and alone can change the\n"
    "                directory and BRELNA.CFG; as any other user, change nothing\n"
    "  -k, --keep-bulletin\n"
    "                keep a copy of the bulletin before the run, and put it\n"
    "                back after a run that was not good (a report line, a\n"
    "                signal, a status other than 0) once its bytes differ;\n"
    "                never into another file, nor one that another process\n"
    "                holds a lock or a lease on\n"
    "      --help    show this help and exit\n"
    "      --version show the version and exit\n"
    "\n"
    "Exit status: 0 for a good run, 1 when the run printed a report line, could\n"
    "not be started (or not as the owner), did not end with status 0 or its\n"
    "output could not be passed on, 2 for a usage error.\n";

// Every line of the wrapper's own goes out here, its control bytes escaped:
// a name or a text of the board's can never move the cursor, erase or hide
// a line on the operator's terminal, in the journal or in cron's mail.
void say(const std::string& text) {
    std::fprintf(stderr, "brelna-run: %s\n", brelna::nightly::shown(text).c_str());
}

// SIGTERM or SIGHUP (the unit's stop, a package removal, a hang-up of the
// terminal) stops the run, but not the wrapper: the signal is passed on to
// the program and the wrapper goes on to its end, so that --keep-bulletin
// still puts the old bulletin back. Set by the handler, read by the run.
volatile sig_atomic_t stopSignal = 0;
// The program to pass the signal on to, once it has started and until it
// has ended (its zombie keeps the number from being reused until then).
volatile sig_atomic_t forwardTo = 0;

void stop(int signal) {
    const int saved = errno;
    stopSignal = signal;
    if (forwardTo > 0) kill(static_cast<pid_t>(forwardTo), signal);
    errno = saved;
}

// No SA_RESTART: a wait of the wrapper's own comes back at once and sees it.
void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = stop;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGHUP);
    action.sa_flags = 0;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

struct Run {
    bool started = false;
    int status = -1;  // the exit status, or -1
    int signal = 0;   // the signal that ended it, or 0
    bool outputLost = false;
    std::string kept;  // the output held back by --quiet
    brelna::nightly::ReportScan scan;
    brelna::nightly::ChannelScan channel;  // the lines of the report channel
};

// The program's standard error as the wrapper passes it on: every control
// byte but the line feed escaped, so that the lines stay lines.
std::string escapedErrors(std::string_view bytes) {
    std::string out;
    for (std::size_t begin = 0; begin < bytes.size();) {
        std::size_t end = bytes.find('\n', begin);
        if (end == std::string_view::npos) end = bytes.size();
        out += brelna::nightly::shown(bytes.substr(begin, end - begin));
        if (end < bytes.size()) out += '\n';
        begin = end + 1;
    }
    return out;
}

// The program's standard output as the wrapper passes it on once switched to
// the board's owner, who can write into it: every control byte but the tab,
// the line feed and a carriage return right before a line feed escaped, so
// that nothing of his reaches root's terminal as a command of the terminal.
// Bytes from 128 up stay as they are: a bulletin shown on the screen is text
// of the board's code page. A carriage return at the end of a piece waits
// for the next byte (pendingReturn); a final one is escaped by finish.
struct OutputEscape {
    bool pendingReturn = false;
};

std::string escapedOutput(OutputEscape& state, std::string_view piece) {
    std::string out;
    for (char ch : piece) {
        const auto c = static_cast<unsigned char>(ch);
        if (state.pendingReturn) {
            out += c == '\n' ? "\r" : brelna::nightly::shown("\r");
            state.pendingReturn = false;
        }
        if (c == '\r') {
            state.pendingReturn = true;
        } else if ((c >= 32 && c != 127) || c == '\t' || c == '\n') {
            out += ch;
        } else {
            out += brelna::nightly::shown(std::string_view(&ch, 1));
        }
    }
    return out;
}

std::string finishEscape(OutputEscape& state) {
    const bool pending = state.pendingReturn;
    state.pendingReturn = false;
    return pending ? brelna::nightly::shown("\r") : "";
}

// A pipe whose ends are close-on-exec and above the standard descriptors,
// so that the program gets none of them but as the descriptor it is given.
bool isolatedPipe(int ends[2]) {
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    for (int i = 0; i < 2; ++i) ends[i] = brelna::nightly::aboveStandard(ends[i]);
    if (ends[0] >= 0 && ends[1] >= 0) return true;
    for (int i = 0; i < 2; ++i) {
        if (ends[i] >= 0) close(ends[i]);
        ends[i] = -1;
    }
    return false;
}

// The program's environment: the one it would have (the wrapper's own, or
// the owner's once switched), its report channel named in it.
std::vector<std::string> environmentFor(const brelna::nightly::OwnerSwitch& owner, int channel) {
    std::vector<std::string> entries;
    if (owner.switched) {
        entries = owner.environment;
    } else {
        for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
    }
    std::erase_if(entries, [](const std::string& e) { return e.starts_with("BRELNA_REPORT_FD="); });
    entries.push_back("BRELNA_REPORT_FD=" + std::to_string(channel));
    return entries;
}

// Starts the program with its standard output on a pipe, passes everything
// on (or keeps it) while looking for a report, and waits for the end. The
// program's report channel is a third pipe, whose writing end it alone
// inherits, under the number BRELNA_REPORT_FD names. Run as the board's
// owner (owner.switched), the program also gets a session of its own, so no
// controlling terminal, standard input /dev/null and its standard error on a
// second pipe: nothing of root's terminal reaches it.
Run runProgram(char* const* argv, bool quiet, const brelna::nightly::OwnerSwitch& owner) {
    Run run;
    int pipeEnds[2] = {-1, -1};
    int errorEnds[2] = {-1, -1};
    int channelEnds[2] = {-1, -1};
    // Every end is close-on-exec: the program gets each pipe only as the
    // descriptor it is given.
    const bool made = isolatedPipe(pipeEnds) && (!owner.switched || isolatedPipe(errorEnds)) &&
                      isolatedPipe(channelEnds);
    if (!made) {
        say(std::string("cannot make a pipe: ") + std::strerror(errno));
        for (int fd : {pipeEnds[0], pipeEnds[1], errorEnds[0], errorEnds[1], channelEnds[0], channelEnds[1]})
            if (fd >= 0) close(fd);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    if (owner.switched) {
        posix_spawn_file_actions_adddup2(&actions, owner.nullInput, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errorEnds[1], STDERR_FILENO);
    }
    // Onto its own number: that clears its close-on-exec in the child alone.
    posix_spawn_file_actions_adddup2(&actions, channelEnds[1], channelEnds[1]);
    // The program starts with the signal dispositions it would have without us.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The run's own signals, which the wrapper ignores, and its stop signals, which it catches.
    sigset_t defaults = brelna::runSignals();
    for (int s : {SIGTERM, SIGHUP}) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGDEF;
    if (owner.switched) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes, flags);
    pid_t pid = 0;
    const std::vector<std::string> entries = environmentFor(owner, channelEnds[1]);
    std::vector<char*> environment;
    for (const std::string& entry : entries) environment.push_back(const_cast<char*>(entry.c_str()));
    environment.push_back(nullptr);
    // A stop that came before the start starts nothing.
    int spawned = stopSignal != 0 ? -1 : posix_spawnp(&pid, argv[0], &actions, &attributes, argv, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned == 0) {
        forwardTo = pid;
        // A stop that came while it started found no program to pass it on to.
        if (stopSignal != 0) kill(pid, stopSignal);
    }
    for (int fd : {pipeEnds[1], errorEnds[1], channelEnds[1]})
        if (fd >= 0) close(fd);
    if (spawned != 0) {
        if (spawned > 0) say(std::string("cannot run ") + argv[0] + ": " + std::strerror(spawned));
        for (int fd : {pipeEnds[0], errorEnds[0], channelEnds[0]})
            if (fd >= 0) close(fd);
        return run;
    }
    run.started = true;
    // The pipes are read as their bytes come, so that the program is never
    // held up writing to one while the wrapper waits on another. Without a
    // pipe of standard error poll passes over its entry (-1). The program's
    // end is watched too (a pidfd, where the system has them): a process of
    // its own that keeps a pipe open (one it started, or the owner's, who can
    // open it through /proc) must not hold the run for ever, so once the
    // program has ended what the pipes hold is read without waiting, and no
    // more.
    const int processFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    enum { output, errors, channel, process };
    pollfd watched[4] = {{pipeEnds[0], POLLIN, 0},
                         {errorEnds[0], POLLIN, 0},
                         {channelEnds[0], POLLIN, 0},
                         {processFd, POLLIN, 0}};
    int open = errorEnds[0] >= 0 ? 3 : 2;
    bool programEnded = false;
    char buffer[8192];
    OutputEscape escape;
    // Takes one read of p, of at most `most` bytes; false once it gives nothing more.
    auto take = [&](pollfd& p, std::size_t most) {
        const ssize_t n = brelna::host::retrying([&] { return read(p.fd, buffer, std::min(most, sizeof buffer)); });
        if (n <= 0) {
            close(p.fd);
            p.fd = -1;
            --open;
            return std::size_t{0};
        }
        std::string piece(buffer, static_cast<std::size_t>(n));
        if (&p == &watched[errors]) {
            brelna::host::writeAll(STDERR_FILENO, escapedErrors(piece));
            return piece.size();
        }
        if (&p == &watched[channel]) {
            brelna::nightly::scanChannel(run.channel, piece);
            return piece.size();
        }
        brelna::nightly::scanOutput(run.scan, piece);
        if (owner.switched) piece = escapedOutput(escape, piece);
        if (quiet)
            run.kept += piece;
        else if (!run.outputLost && !brelna::host::writeAll(STDOUT_FILENO, piece))
            run.outputLost = true;  // read on all the same, so the program is not held up
        return static_cast<std::size_t>(n);
    };
    while (open > 0 && !programEnded) {
        // A stop signal interrupts it, and is passed on by its handler.
        if (brelna::host::retrying([&] { return poll(watched, 4, -1); }) < 0) {
            // Closing the pipes ends the program's writes instead of leaving it waiting.
            say(std::string("cannot read the output of ") + argv[0] + ": " + std::strerror(errno));
            run.outputLost = true;
            break;
        }
        for (int i : {output, errors, channel})
            if (watched[i].fd >= 0 && watched[i].revents != 0) take(watched[i], sizeof buffer);
        programEnded = watched[process].fd >= 0 && watched[process].revents != 0;
    }
    if (programEnded) {
        // What a pipe holds now was written before the end, and is read; what
        // a process left behind writes after it is not, nor waited for. A
        // read that would wait ends it as well.
        for (int i : {output, errors, channel}) {
            if (watched[i].fd < 0) continue;
            int held = 0;
            if (ioctl(watched[i].fd, FIONREAD, &held) != 0) held = 0;
            fcntl(watched[i].fd, F_SETFL, fcntl(watched[i].fd, F_GETFL) | O_NONBLOCK);
            for (std::size_t left = static_cast<std::size_t>(std::max(held, 0)); left > 0 && watched[i].fd >= 0;) {
                const std::size_t got = take(watched[i], left);
                if (got == 0) break;
                left -= got;
            }
        }
    }
    for (const pollfd& p : watched)
        if (p.fd >= 0) close(p.fd);
    if (const std::string last = finishEscape(escape); !last.empty()) {
        if (quiet)
            run.kept += last;
        else if (!run.outputLost && !brelna::host::writeAll(STDOUT_FILENO, last))
            run.outputLost = true;
    }
    // Its end is seen first and the program reaped only after no signal
    // can be passed on to its number any more.
    siginfo_t ended{};
    brelna::host::retrying([&] { return waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT); });
    forwardTo = 0;
    int raw = 0;
    brelna::host::retrying([&] { return waitpid(pid, &raw, 0); }, pid_t(-1));
    if (WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) run.signal = WTERMSIG(raw);
    return run;
}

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

}  // namespace

int main(int argc, char** argv) {
    static const option longOptions[] = {
        {"quiet", no_argument, nullptr, 'q'},
        {"as-owner", no_argument, nullptr, 'o'},
        {"keep-bulletin", no_argument, nullptr, 'k'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    bool quiet = false;
    bool asOwner = false;
    bool keepBulletin = false;
    // getopt_long's messages name argv[0]; they name the program as it is known.
    char name[] = "brelna-run";
    if (argc > 0) argv[0] = name;
    // "+": the options end at PROGRAM, so its own arguments stay its own.
    for (int c; (c = getopt_long(argc, argv, "+qk", longOptions, nullptr)) != -1;) {
        switch (c) {
            case 'q': quiet = true; break;
            case 'o': asOwner = true; break;
            case 'k': keepBulletin = true; break;
            case 'h': std::fputs(usage, stdout); return std::fflush(stdout) == 0 ? exitOk : exitFailed;
            case 'V': std::puts("brelna-run " BRELNA_VERSION); return std::fflush(stdout) == 0 ? exitOk : exitFailed;
            default:
                std::fputs("Try 'brelna-run --help' for more information.\n", stderr);
                return exitUsage;
        }
    }
    // Before anything else: nothing of this run happens as root by mistake.
    brelna::nightly::OwnerSwitch owner;
    if (asOwner) {
        owner = brelna::nightly::becomeOwnerOfWorkingDirectory();
        if (!owner.refusal.empty()) {
            say(owner.refusal);
            return exitFailed;
        }
    }
    if (optind >= argc) {
        say("no program given");
        std::fputs("Try 'brelna-run --help' for more information.\n", stderr);
        return exitUsage;
    }
    // brelna itself ignores Ctrl-C and Ctrl-\ during a run; so does its
    // wrapper, or the run's output and its outcome would be lost. A closed
    // standard output comes back as a failed write instead of ending us, and
    // a file-size limit as a failed write of the kept bulletin.
    brelna::ignoreRunSignals();
    catchStopSignals();

    brelna::nightly::KeptBulletin kept;
    // The copy; what stopped it is said after the run.
    if (keepBulletin) {
        try {
            kept = brelna::nightly::keepBulletin();
        } catch (...) {
            kept = {};
            kept.state = brelna::nightly::KeptBulletin::State::NotKept;
            kept.notes.push_back("cannot keep a copy of the bulletin");
        }
    }
    Run run = runProgram(argv + optind, quiet, owner);
    bool failed = !run.started || run.status != 0 || run.scan.reportSeen;
    // Each report line with what its channel line told of it.
    const std::vector<brelna::nightly::Report> reports =
        brelna::nightly::reportsOf(run.scan.failures, run.channel.reports);
    // The program runs with the wrapper's own identity.
    if (run.scan.reportSeen)
        sayWhat([&](std::vector<std::string>& notes) { notes = brelna::nightly::explainReports(reports, geteuid() == 0); },
                "cannot explain the failure");
    if (run.started && run.signal != 0)
        say(std::string(argv[optind]) + " was ended by signal " + std::to_string(run.signal));
    else if (run.started && run.status != 0)
        say(std::string(argv[optind]) + " ended with status " + std::to_string(run.status));
    const int stoppedBy = stopSignal;
    if (stoppedBy != 0) {
        say(std::string("the run was stopped by ") + (stoppedBy == SIGTERM ? "SIGTERM" : "SIGHUP") +
            (run.started ? "" : "; nothing was started"));
        failed = true;
    }
    // Why no copy was taken, unless the report told it; after a run that was
    // not good, the bulletin of before the run back in place.
    if (keepBulletin)
        sayWhat([&](std::vector<std::string>& notes) {
            brelna::nightly::afterRun(kept, {run.started, run.started && !failed, reports}, notes);
        }, "cannot put the bulletin of before the run back");
    if (quiet && failed && !brelna::host::writeAll(STDOUT_FILENO, run.kept)) run.outputLost = true;
    if (run.outputLost) {
        say("cannot write to standard output");
        failed = true;
    }
    return failed ? exitFailed : exitOk;
}
