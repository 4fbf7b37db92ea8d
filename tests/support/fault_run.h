// Runs of the real program for the fault tests: with the fault shim
// preloaded and configured through its environment variables, with standard
// output on a descriptor of the test's choosing, at a pseudo-terminal, and
// always under a deadline that turns a hang into a failed test.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace brelna::test {

// The shim library in the build tree, or "" when it has not been built.
std::string faultShimPath();

// What LD_PRELOAD holds for a run with the shim: the AddressSanitizer runtime
// first when the tests (and so the program) were built with it, which it
// requires, then the shim.
std::string faultPreload();

// One fault: the k-th call of an operation fails with errno `error` (a name
// such as "ENOSPC"), or moves only half its bytes when shortCount is set.
// An empty op injects nothing: the shim only logs.
struct Fault {
    std::string op;
    long nth = 0;
    std::string error;
    bool shortCount = false;
};

// The environment entries (NAME=value) that preload the shim with a fault,
// logging every call to logPath when it is not empty.
std::vector<std::string> faultEnvironment(const Fault& fault, const std::string& logPath = "");

// One call as the shim logged it.
struct ShimCall {
    std::string op;
    long k = 0;        // its number among the calls of its operation
    int fd = -1;       // the descriptor, -100 for the working directory, -1 for none
    std::string name;  // the path it names, "-" when none is known
    long detail = 0;   // open flags, fcntl command, flock operation, byte count or offset
};
std::vector<ShimCall> readShimLog(const std::string& path);

struct ProgramRunOptions {
    std::vector<std::string> environment;  // NAME=value entries added to the test's own
    int standardInput = -1;                // a descriptor to read from; /dev/null when -1
    int standardOutput = -1;               // a descriptor to write to; captured when -1
    int deadlineSeconds = 60;              // a guard against a hang, never a measure of speed
};

struct ProgramRun {
    int status = -1;  // the exit status, or -1 when the process did not exit
    int signal = 0;   // the signal that ended it
    bool hung = false;  // killed at the deadline
    std::string output;  // standard output, when captured
    std::string errors;  // standard error
};

// Runs the program in dir and waits for it to end, or kills it at the deadline.
ProgramRun runProgram(const std::string& dir, const ProgramRunOptions& options = {});

// The program at a pseudo-terminal (standard input and output), with extra
// environment entries and a deadline for everything it is waited for.
struct TerminalRun {
    pid_t pid = -1;
    int master = -1;
    std::string seen;
    int deadlineSeconds = 60;

    TerminalRun(const std::string& dir, const std::vector<std::string>& environment, int extraDescriptor = -1);
    ~TerminalRun();
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    // Reads until text has appeared; false when the program ended or the deadline passed first.
    bool waitFor(std::string_view text);
    // Waits until the terminal has been switched to non-canonical mode without echo.
    bool waitForRawMode();
    void type(std::string_view keys);
    // Reads to the end and reaps the program; hung is set when it had to be killed.
    struct End {
        int status = -1;
        int signal = 0;
        bool hung = false;
    };
    End finish();
};

}  // namespace brelna::test
