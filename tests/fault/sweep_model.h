// The fault sweep's model of a run (tests/fault_sweep_test.cpp drives the
// program and compares): the boards it runs on, the role of each call that a
// clean run of a board makes, and what the rules of failure give when the
// shim fails one of those calls with one errno, or takes it in part: the
// report lines, or the clean run's ending, and what each file may hold
// afterwards. The rules of failure are those the README states (its tables
// "Messages" and "What a failure leaves behind"): which message a refused
// call gives, by the file, the operation and the errno, and what is left of
// each file. The model is worked out from them alone, never from the
// program's own code:
// a table by errno for each way a call can fail (opening each file, creating
// it, reading or writing an open file), and the role of each call (which
// file, which stage, which attempt) read off the log of a clean run.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/board.h"
#include "support/fault_run.h"

namespace brelna::test::sweep {

// Every errno that the rules of failure name (EWOULDBLOCK is EAGAIN on
// Linux), an interruption, and one that they do not name: each call is
// failed with each of them.
extern const std::vector<std::string> errnos;

// Whether a call of this operation can also be taken in part (a read or a
// write of n bytes that moves n / 2).
bool canShorten(const std::string& op);

// ---- The boards ---------------------------------------------------------

// Complete: four users (one of them excluded by level) give a bulletin of
// five flushes over an older, longer one. NewBulletin: no bulletin before
// the run. NewUserFile: no user file (the run creates it). ScanFails: a
// birth date "1.5%" stops the scan while the user file is open.
// ShortConfiguration: a configuration of four lines stops the run while it
// is open. LinkedBulletin: the bulletin is a link of the running user's to
// BDAY.OLD beside it, which the run follows.
enum class Board { Complete, NewBulletin, NewUserFile, ScanFails, ShortConfiguration, LinkedBulletin };

const char* boardName(Board b);

// Lays the board's files in dir.
void lay(const TempDir& dir, Board b);

// The bulletin on the board before the run (BDAY.BBS, or BDAY.OLD that it
// links to): longer than a new bulletin, so that a truncation that did not
// happen shows.
std::string oldBulletin();

bool userFileExists(Board b);

// The bulletin that a clean run of the board writes, where the board's
// layout alone tells it.
std::optional<std::string> cleanBulletin(Board b);

// ---- The clean run and the role of each call ----------------------------

// The files of the board's directory, by name.
using Files = std::map<std::string, std::string>;

// The stage a call belongs to: standard output, or the file it serves.
enum class Stage { Output, Configuration, UserFile, Bulletin };

struct Call {
    ShimCall c;
    std::size_t position = 0;  // in the clean run's log
    Stage stage = Stage::Output;
    bool inEnding = false;  // made while the reporter closes the files, after the report
};

struct CleanRun {
    std::string output;
    Files files;
    std::vector<std::string> messages;  // its own report, if it fails
    std::vector<Call> calls;
    std::size_t records = 0;  // in the user file
};

// The clean run of a board as the model reads it: its output, the files it
// left and the shim's log of its calls, each given its role.
CleanRun cleanRunOf(Board b, const std::string& output, const Files& files, const std::vector<ShimCall>& log);

// The file that a logged path names (its last part).
std::string baseName(const std::string& path);

// ---- What the rules give for one fault ----------------------------------

struct Expected {
    bool clean = false;                 // the run ends as the clean run does
    bool outputGap = false;             // ... except for the bytes of one write to standard output
    std::vector<std::string> messages;  // else: the report lines
    std::string role;                   // what the call was, for the test's messages
};

// What the run gives when `call` of the clean run fails with `error`, or is
// taken in part (shortCount). Throws std::logic_error for a call whose role
// the model does not know: the program makes a call that the sweep has not
// been taught.
Expected expect(Board board, const CleanRun& clean, const Call& call, const std::string& error, bool shortCount);

// The files that a run which reported a failure at `call` may leave: the
// configuration and the user file untouched (or the user file new and empty
// once the run created it), the bulletin as before the run, or truncated, then
// holding every byte written before the fault (and half of the faulted
// write when it was taken in part).
Files allowedFiles(Board board, const CleanRun& clean, const Call& call, bool shortCount);

}  // namespace brelna::test::sweep
