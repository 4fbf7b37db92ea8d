// Test support for end-to-end runs: a board in a fresh temporary directory,
// a builder of user files, and ways to run the real binary with standard
// output captured, at a pseudo-terminal, or with a second process holding a
// lock (LockHolder, shared with the unit tests, as are splitLines and shown).
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/board_name.h"
#include "support/lock_holder.h"
#include "support/text.h"

namespace brelna::test {

// The built program.
std::string binaryPath();

// A fresh directory (freshDirectory), removed with everything in it at the end.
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

// Every file and directory under dir (by its path relative to dir), with the
// content of each file, so that a test can tell that nothing else changed.
std::map<std::string, std::string> snapshot(const std::string& dir);

// Five configuration lines joined by CR LF, with a CR LF after the last;
// line 1 is testBoardName.
std::string config(std::string_view userPrefix, std::string_view bulletinPrefix,
                   std::string_view excludeLevel);

// One user record of 1024 bytes.
struct User {
    std::string birthDate;  // up to 9 bytes, padded with blanks
    std::int16_t level = 10;
};
std::string userFile(const std::vector<User>& users);

// A board: BRELNA.CFG (or the configuration file under the name given),
// USERS.DAT with the given users, bulletin prefix BDAY and exclusion level
// 100, all in the directory.
void writeBoard(const TempDir& dir, const std::vector<User>& users, std::string_view configuration = "BRELNA.CFG");

// How a run of the program ended.
struct RunEnd {
    int status = -1;    // the exit status, or -1 when the process did not exit normally
    int signal = 0;     // the signal that ended it, if any
    bool hung = false;  // killed at the deadline
};

struct RunResult : RunEnd {
    std::string output;  // everything written to standard output, when captured
    std::string errors;  // everything written to standard error
};

// What a run of the program is given besides its directory, for both ways of
// running it: with standard output redirected (runWith) and at a
// pseudo-terminal (PtyRun). The deadline is a guard against a hang, never a
// measure of speed: a sound run ends long before it; a program still running
// then is killed (signal SIGKILL, hung set).
struct RunOptions {
    std::string program{};                   // the program to run; brelna when empty
    std::string input{};                     // redirected: standard input from this file; /dev/null when empty
    std::vector<std::string> args{};         // after the program's name
    std::vector<std::string> environment{};  // NAME=value entries, which win over the test's own
    int extraDescriptor = -1;                // a descriptor the program inherits; -1 for none
    std::int64_t fileSizeLimit = -1;         // RLIMIT_FSIZE in bytes, set in the child; negative for none
    std::int64_t addressSpaceLimit = -1;     // RLIMIT_AS in bytes, set in the child; negative for none
    int deadlineSeconds = 60;
    int standardOutput = -1;  // a descriptor to write to; captured (redirected) or the terminal when -1
    bool stdinNull = false;   // at a terminal: standard input from /dev/null, not the terminal
    int user = -1;            // run as this uid (its gid the same number, no other groups); -1: as the test
};

// Runs the program in dir with standard input from /dev/null and standard
// error captured, and waits for it to end, or kills it at the deadline.
RunResult runWith(const std::string& dir, const RunOptions& options);
// The same with nothing but arguments.
RunResult run(const std::string& dir, const std::vector<std::string>& args = {});

// Everything read from fd until its end (or an error such as EIO, once the
// program has closed a terminal).
std::string drain(int fd);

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

// The program at a pseudo-terminal: standard output always is the terminal,
// standard input too unless options.stdinNull. Every wait is bounded by the
// options' deadline.
struct PtyRun {
    pid_t pid = -1;
    int master = -1;
    std::string seen;  // everything read from the terminal so far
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
    // Reads to the end and reaps the program; hung is set when it had to be killed.
    RunEnd finish();
};

// Does `steps` as a second user: in a child process with that uid (its gid
// the same number, no other groups), as another user on the machine would.
// Throws when a step fails (throws) or the child cannot become that user.
void actAs(uid_t user, const std::function<void()>& steps);

// Everything under dir (by its path relative to dir, with a leading "/"),
// links not followed: a file's bytes and modification time, a link's target
// and owner, a directory's owner and mode. Two trees differ wherever a run
// touched anything.
using Tree = std::map<std::string, std::string>;
Tree tree(const std::string& dir);

// The entries that differ between two trees, each with what it holds after
// (shown in full only when short); "" when none differ.
std::string differences(const Tree& before, const Tree& after);

// The names in a directory, sorted, without "." and "..".
std::vector<std::string> entries(const std::string& dir);

// The bytes free for use on the file system that holds path.
std::uint64_t freeBytes(const std::string& path);

// The bulletin that the worked example board gives (250 counted users, 10 of
// them with no month), spelled out piece by piece from the layout and kept
// as a fixture file.
std::string workedExampleBulletin();

// A month row of the bulletin as the layout spells it, built here piece by
// piece and not by the program: month 1 to 12, the count and percentage
// fields as printed, and the number of bar cells.
std::string bulletinRow(int month, std::string_view count, std::string_view percent, int bar);

// The bulletin with the fixed lines of the layout (taken from the worked
// example) around the given month rows.
std::string bulletinWithRows(const std::array<std::string, 12>& rows);

// The bulletin when one user is counted in each of the given months (one to
// three of them) and none elsewhere: 100, 50 or 33.33 percent each, with the
// bars that the layout's figures give for them (38, 38 and 37 cells).
std::string bulletinOfOneUserIn(const std::vector<int>& months);

}  // namespace brelna::test
