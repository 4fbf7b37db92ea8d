// Test support for end-to-end runs: a board in a fresh temporary directory,
// a builder of user files, and ways to run the real binary with standard
// output captured, at a pseudo-terminal, or with a second process holding a
// lock.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brelna::test {

// The built program.
std::string binaryPath();

// A fresh temporary directory, removed with everything in it at the end.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string at(std::string_view name) const { return path + "/" + std::string(name); }
};

void writeFile(const std::string& path, std::string_view bytes);
std::string readFile(const std::string& path);
bool exists(const std::string& path);

// Five configuration lines joined by CR LF, with a CR LF after the last.
std::string config(std::string_view userPrefix, std::string_view bulletinPrefix,
                   std::string_view excludeLevel);

// One user record of 1024 bytes.
struct User {
    std::string birthDate;  // up to 9 bytes, padded with blanks
    std::int16_t level = 10;
};
std::string userFile(const std::vector<User>& users);

// A board: BRELNA.CFG, USERS.DAT with the given users, bulletin prefix BDAY
// and exclusion level 100, all in the directory.
void writeBoard(const TempDir& dir, const std::vector<User>& users);

struct RunResult {
    int status = -1;     // the exit status, or -1 when the process did not exit normally
    int signal = 0;      // the signal that ended it, if any
    std::string output;  // everything written to standard output
    std::string errors;  // everything written to standard error
};

// Runs the program in dir with standard input from /dev/null (or the given
// bytes) and standard output and error captured.
RunResult run(const std::string& dir, const std::vector<std::string>& args = {});

// The banner as written to a redirected standard output.
std::string plainBanner();

// The report line of a failure, with the place as a pattern "XXXX:XXXX".
// Gives the message of output's first report line, or "" when there is none,
// and checks the format of the line strictly.
std::string reportedMessage(const std::string& output);
// Every report line's message, in order.
std::vector<std::string> reportedMessages(const std::string& output);
// The place ("XXXX:XXXX") of the first report line.
std::string reportedPlace(const std::string& output);

// A second process holding a lock on a file until release is called.
struct LockHolder {
    pid_t pid = -1;
    int release = -1;  // write end: closing it lets the holder go
    // kind: "flock-ex", "flock-sh", "fcntl-wr", "fcntl-rd"; for fcntl locks the
    // byte range [start, start + length).
    LockHolder(const std::string& path, const std::string& kind, std::int64_t start = 0,
               std::int64_t length = 0);
    ~LockHolder();
};

// The program at a pseudo-terminal.
struct PtyRun {
    pid_t pid = -1;
    int master = -1;
    std::string seen;  // everything read from the terminal so far

    // Starts the program in dir; standard input is the terminal unless
    // stdinNull, standard output always is.
    PtyRun(const std::string& dir, bool stdinNull = false);
    ~PtyRun();
    // Reads until text has appeared; false if the program ended first.
    bool waitFor(std::string_view text);
    // Waits until the terminal is in non-canonical mode without echo.
    bool waitForRawMode();
    void type(std::string_view keys);
    // Reads to the end and gives the exit status.
    int finish();
};

// A run with more control than run() gives: a file-size limit set in the
// child before the program starts (RLIMIT_FSIZE, in bytes; negative for
// none), and a deadline after which a program that has not ended is killed
// (a guard against a hang, never a measure of speed: a sound run ends long
// before it). A killed run has signal SIGKILL and hung set.
struct RunOptions {
    std::int64_t fileSizeLimit = -1;
    int deadlineSeconds = 60;
};
struct GuardedRunResult : RunResult {
    bool hung = false;
};
GuardedRunResult runWith(const std::string& dir, const RunOptions& options);

// The names in a directory, sorted, without "." and "..".
std::vector<std::string> entries(const std::string& dir);

// The bytes free for use on the file system that holds path.
std::uint64_t freeBytes(const std::string& path);

// The bulletin that the worked example board gives (250 counted users, 10 of
// them with no month), spelled out piece by piece from the layout and kept
// as a fixture file.
std::string workedExampleBulletin();

// The lines of a text, each with its CR LF (the last without, if it has none).
std::vector<std::string> splitLines(const std::string& text);

// A month row of the bulletin as the layout spells it, built here piece by
// piece and not by the program: month 1 to 12, the count and percentage
// fields as printed, and the number of bar cells.
std::string bulletinRow(int month, std::string_view count, std::string_view percent, int bar);

}  // namespace brelna::test
