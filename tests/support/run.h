// SPDX-License-Identifier: MIT
// Running a built program to its end: brelna, brelna-run, brelna-view or a
// system command, in a directory, with standard output captured or at a
// pseudo-terminal. Every run has a deadline, a guard against a hang and
// never a measure of speed: a sound run ends long before it; a program still
// running then is killed (SIGKILL) and the test fails, saying so.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brelna::test {

// The built batch program, brelna.
std::string binaryPath();

// A copy of a built program (mode 0755) where every user can reach and run
// it, for what a test runs as another user: the build tree may lie in a home
// that others cannot enter. Made once per program in each test process, in
// a directory under the tests' base (temp_dirs.h), removed when the process
// ends. A run with RunOptions::user runs the copy by itself.
std::string reachableCopy(const std::string& program);

// How a run ended.
struct RunEnd {
    int status = -1;    // the exit status, or -1 when the process did not exit normally
    int signal = 0;     // the signal that ended it, if any
    bool hung = false;  // killed at the deadline (and the test failed)
    // The largest resident size, in KiB, of the program and of each process
    // of it that was waited for (its children, theirs, ...), as wait4 tells it.
    long peakKiB = 0;
};

struct RunResult : RunEnd {
    std::string output;  // everything written to standard output, when captured
    std::string errors;  // everything written to standard error
};

// What a run is given besides its directory, for every way of running:
// redirected (runWith, StartedRun) and at a pseudo-terminal (PtyRun).
struct RunOptions {
    std::string program{};                   // the program to run; brelna when empty
    std::string input{};                     // redirected: standard input from this file; /dev/null when empty
    std::vector<std::string> args{};         // after the program's name
    std::vector<std::string> environment{};  // NAME=value entries, which win over the test's own
    std::vector<int> inherited{};            // descriptors the program inherits, under their own numbers
    std::int64_t fileSizeLimit = -1;         // RLIMIT_FSIZE in bytes, set in the child; negative for none
    std::int64_t addressSpaceLimit = -1;     // RLIMIT_AS in bytes, set in the child; negative for none
    int deadlineSeconds = 60;
    int standardOutput = -1;  // a descriptor to write to; captured (redirected) or the terminal when -1
    bool stdinNull = false;   // at a terminal: standard input from /dev/null, not the terminal
    int user = -1;  // run as this uid (its gid the same number, no other groups), the program's
                    // reachableCopy; -1: as the test
    bool removeDirectory = false;  // the program starts in its directory after that has been removed
    std::vector<int> closed{};     // redirected: standard descriptors (0 to 2) the program starts without
};

// Runs the program in dir with standard input from /dev/null (or the input
// file) and standard output and error captured, and waits for it to end.
RunResult runWith(const std::string& dir, const RunOptions& options);
// brelna with nothing but arguments.
RunResult run(const std::string& dir, const std::vector<std::string>& args = {});

// A redirected run as runWith makes it, for a test that acts on the program
// while it runs (sends it a signal). Killed when it ends unfinished.
struct StartedRun {
    pid_t pid = -1;
    int output = -1;  // the read ends of standard output (-1 when not captured) and error
    int errors = -1;
    std::string what;  // the program and its directory, for the message of a hang
    int deadlineSeconds = 60;

    StartedRun(const std::string& dir, const RunOptions& options);
    ~StartedRun();
    StartedRun(const StartedRun&) = delete;
    StartedRun& operator=(const StartedRun&) = delete;

    // Reads both outputs to their end and reaps the program, killed at the deadline.
    RunResult finish();
};

// The program at a pseudo-terminal: standard output always is the terminal,
// standard input too unless options.stdinNull. Every wait is bounded by the
// options' deadline.
struct PtyRun {
    pid_t pid = -1;
    int master = -1;
    std::string seen;  // everything read from the terminal so far
    std::string what;
    int deadlineSeconds = 60;

    explicit PtyRun(const std::string& dir, const RunOptions& options = {});
    ~PtyRun();
    PtyRun(const PtyRun&) = delete;
    PtyRun& operator=(const PtyRun&) = delete;

    // Reads until text has appeared; false when the program ended or the deadline passed first.
    bool waitFor(std::string_view text);
    // Waits until the terminal has been switched to non-canonical mode without echo.
    bool waitForRawMode();
    void type(std::string_view keys);
    // Closes the master: the terminal hangs up, as when root's terminal
    // window is closed. finish then only waits for the program's end.
    void hangUp();
    // Reads to the end and reaps the program, killed at the deadline.
    RunEnd finish();
};

// Everything read from fd until its end (or an error such as EIO, once the
// program has closed a terminal).
std::string drain(int fd);

// Does `steps` as a second user: in a child process with that uid (its gid
// the same number, no other groups), as another user on the machine would.
// Throws when a step fails (throws) or the child cannot become that user.
void actAs(uid_t user, const std::function<void()>& steps);

}  // namespace brelna::test
