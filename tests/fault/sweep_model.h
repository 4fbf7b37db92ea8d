// SPDX-License-Identifier: MIT
// The fault sweep's model of a run (tests/fault_sweep_test.cpp drives the
// program and compares): the boards it runs on, the role of each call that a
// clean run of a board makes, and what the rules of failure give when the
// shim fails one of those calls with one errno, or takes it in part: the
// report lines, or the clean run's ending, and what each file may hold
// afterwards. The rules of failure are those docs/messages.md states (its tables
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
    bool ofChannel = false;  // a call on the report channel's descriptor
    long kWithout = 0;       // its k in a run without the channel (0 for a call of the channel)
};

struct CleanRun {
    std::string output;
    std::string dir;      // its directory's real path
    std::string channel;  // the bytes of its report channel, its directory written {dir}
    Files files;
    std::vector<std::string> messages;  // its own report, if it fails
    std::vector<Call> calls;
    std::size_t records = 0;  // in the user file
};

// The clean run of a board as the model reads it: its output, the files it
// left and the shim's log of its calls, each given its role.
// dir is the real path of its directory, channelFd the descriptor its
// BRELNA_REPORT_FD named.
CleanRun cleanRunOf(Board b, const std::string& dir, const std::string& output, const Files& files,
                    const std::vector<ShimCall>& log, int channelFd);

// The file that a logged path names (its last part).
std::string baseName(const std::string& path);

// ---- What the rules give for one fault ----------------------------------

// What the channel line of a report says (BRELNA_REPORT_FD), as the role of
// the failing call alone gives it: the file the call served, what the call
// was doing, the errno that caused the failure, the file's path as the
// shim logged it, the line of BRELNA.CFG that named the file with that
// line's text, and whether the run created the file.
struct ChannelFacts {
    std::string file;    // none, configuration, user-file, bulletin
    std::string action;  // naming, opening, creating, reading, writing, closing, number, ...
    std::string error;   // the errno's name, "" when no errno caused it
    std::string path;    // the run's directory written {dir}
    std::string line;    // "0", "2", "3"
    std::string named;
    std::string created;  // yes, no
    std::string record;   // the user file's record whose bytes failed, "0" for none
    // The facts the model cannot tell yet for this role: the fact's key
    // and why (the test says so in its output instead of passing the run
    // silently).
    struct Untold {
        std::string key, why;
    };
    std::vector<Untold> untold;
    // Where the program is known to tell a fact otherwise than the rules
    // give it: the fact's key, what the program tells today, and why the
    // model holds its own value. The test counts and prints each, and
    // fails once the program agrees, so that the note goes with the fault.
    struct Disagreement {
        std::string key, today, why;
    };
    std::vector<Disagreement> disagreements;
};

struct Expected {
    bool clean = false;                 // the run ends as the clean run does
    bool outputGap = false;             // ... except for the bytes of one write to standard output
    bool noChannel = false;             // ... and the run has no channel: it writes none there
    bool channelGap = false;            // ... or one write of the channel's is missing, or half of it
    std::vector<std::string> messages;  // else: the report lines
    std::string role;                   // what the call was, for the test's messages
    // The facts of the faulted call's report (when it makes one): the first
    // report, or, in the ending, the one after the clean run's own.
    ChannelFacts channel;
};

// The facts of the clean run's own reports, in order (a board whose clean
// run fails: a bad birth date, a short configuration; none for the others).
std::vector<ChannelFacts> cleanRunChannel(Board board, const CleanRun& clean);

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
