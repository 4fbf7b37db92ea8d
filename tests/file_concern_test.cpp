// SPDX-License-Identifier: MIT
// What a failure concerns, for each of the three files and each call that
// can fail on the way to and on the open file: the stage's own functions are
// run by a probe (tests/fault/concern_probe.cpp) in a fresh directory, under
// the fault shim, which fails the chosen call of a clean run; the probe
// prints the failure's subject, action, errno, path and whether the run
// created the file, and those of every further failure of the ending.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/fault_run.h"
#include "support/files.h"
#include "support/lock_holder.h"
#include "support/run.h"
#include "support/temp_dirs.h"

namespace brelna::test {
namespace {

namespace fs = std::filesystem;

std::string probePath() { return fs::path(binaryPath()).parent_path() / "tests/fault/brelna_concern_probe"; }

// The boards: the files the probe finds, as a board lays them.
enum class Board {
    Configuration,        // brelna.cfg, in lower case
    NoUserFile,           // nothing: the stage creates USERS.DAT
    UserFileInADirectory, // data/users.dat, named DATA\ + USERS.DAT
    NoBulletin,           // nothing: the stage creates BDAY.BBS
    BulletinInADirectory, // sub/bday.bbs, named SUB\BDAY + .BBS
};

void lay(const TempDir& dir, Board b) {
    switch (b) {
    case Board::Configuration: writeFile(dir.at("brelna.cfg"), "Board\r\n\r\nBDAY\r\n1\r\n\r\n"); break;
    case Board::UserFileInADirectory:
        fs::create_directory(dir.at("data"));
        writeFile(dir.at("data/users.dat"), std::string(1024, '\0'));
        break;
    case Board::BulletinInADirectory:
        fs::create_directory(dir.at("sub"));
        writeFile(dir.at("sub/bday.bbs"), "the old bulletin\r\n");
        break;
    case Board::NoUserFile:
    case Board::NoBulletin: break;
    }
}

// The call of the clean run that the fault fails: the `index`-th (from 0)
// of those of the operation on `entry` ("" for any) whose detail (flags,
// command) has every bit of `all` and none of `none`, or equals `exactly`.
struct Chosen {
    const char* op = nullptr;  // nullptr: no fault, the run meets what the board holds
    const char* entry = "";
    long all = 0;
    long none = 0;
    long exactly = -1;
    int index = 0;
    const char* error = "";
};

// One line the probe prints for a failure.
struct Concern {
    int code;
    const char* action;
    const char* subject;
    int line;
    const char* text;
    const char* path;  // below the board's directory ("/..."), or absolute when it starts with "!"
    int error;
    bool created;
};

std::string lineOf(const Concern& c, const std::string& dir) {
    const std::string path = c.path[0] == '!' ? std::string(c.path + 1) : *c.path == '\0' ? "" : dir + c.path;
    std::ostringstream out;
    out << "failure code=" << c.code << " action=" << c.action << " subject=" << c.subject << " line=" << c.line
        << " text=" << c.text << " path=" << path << " errno=" << c.error << " created=" << (c.created ? 1 : 0);
    return out.str();
}

struct Row {
    const char* what;
    const char* stage;  // the probe's argument
    const char* prefix;
    Board board;
    Chosen fault;
    std::vector<Concern> expected;
    const char* lockedEntry = nullptr;  // a record lock another process holds over all of it
};

// The calls of a clean run of the row's board, in a directory of its own
// (the clean run creates what the faulted run must create again).
std::vector<ShimCall> cleanLog(const Row& row) {
    const TempDir dir("brelna-concern-clean");
    lay(dir, row.board);
    const std::string log = dir.at("shim.log");
    RunOptions options;
    options.program = probePath();
    options.args = {row.stage, row.prefix};
    options.environment = faultEnvironment({}, log);
    const RunResult r = runWith(dir.path, options);
    // A bulletin on the screen comes before; the ending's clean run is the
    // fault of a file left open.
    const std::string end = std::string(row.stage) == "ending" ? "errno=0 created=0\n" : "clean\n";
    EXPECT_TRUE(r.output.ends_with(end)) << "the clean run of " << row.what << ": " << r.output;
    return readShimLog(log);
}

std::optional<long> kOf(const std::vector<ShimCall>& calls, const Chosen& c) {
    int seen = 0;
    for (const ShimCall& call : calls) {
        if (call.op != c.op) continue;
        if (*c.entry != '\0' && fs::path(call.name).filename() != c.entry) continue;
        if ((call.detail & c.all) != c.all || (call.detail & c.none) != 0) continue;
        if (c.exactly >= 0 && call.detail != c.exactly) continue;
        if (seen++ == c.index) return call.k;
    }
    return std::nullopt;
}

constexpr int FileNotFound = 53, PathFileAccessError = 75, PermissionDenied = 70, DeviceIoError = 57,
              TooManyFiles = 67, DiskFull = 61, InternalError = 51, BadFileName = 64;

TEST(FileConcern, AFaultedCallsFailureCarriesItsFileActionErrnoPathAndCreation) {
    const Row rows[] = {
        // BRELNA.CFG: line 0, found in lower case. Before the walk has found
        // it, its path is the name as spelled.
        {"walking to BRELNA.CFG", "configuration", "", Board::Configuration,
         {"open", ".", O_PATH, 0, -1, 0, "EACCES"},
         {{PathFileAccessError, "naming", "configuration", 0, "", "/BRELNA.CFG", EACCES, false}}},
        {"opening BRELNA.CFG", "configuration", "", Board::Configuration,
         {"open", "brelna.cfg", 0, O_PATH, -1, 0, "EMFILE"},
         {{FileNotFound, "opening", "configuration", 0, "", "/brelna.cfg", EMFILE, false}}},
        {"the sharing probe of BRELNA.CFG", "configuration", "", Board::Configuration,
         {"flock", "brelna.cfg", 0, LOCK_UN, -1, 0, "EWOULDBLOCK"},
         {{PermissionDenied, "opening", "configuration", 0, "", "/brelna.cfg", 0, false}}},
        {"reading BRELNA.CFG", "configuration", "", Board::Configuration,
         {"read", "brelna.cfg", 0, 0, -1, 0, "EIO"},
         {{DeviceIoError, "reading", "configuration", 0, "", "/brelna.cfg", EIO, false}}},
        {"closing BRELNA.CFG", "configuration", "", Board::Configuration,
         {"close", "brelna.cfg", 0, 0, -1, 0, "EIO"},
         {{DeviceIoError, "closing", "configuration", 0, "", "/brelna.cfg", EIO, false}}},

        // The user file: line 2 and its text.
        {"creating the user file", "user-file", "", Board::NoUserFile,
         {"open", "USERS.DAT", O_CREAT, 0, -1, 0, "EACCES"},
         {{PathFileAccessError, "creating", "user-file", 2, "", "/USERS.DAT", EACCES, false}}},
        {"closing the user file the run created", "user-file", "", Board::NoUserFile,
         {"close", "USERS.DAT", 0, 0, -1, 0, "EIO"},
         {{DeviceIoError, "closing", "user-file", 2, "", "/USERS.DAT", EIO, true}}},
        {"opening the user file", "user-file", "DATA\\", Board::UserFileInADirectory,
         {"open", "users.dat", 0, O_PATH | O_CREAT, -1, 0, "EMFILE"},
         {{PathFileAccessError, "opening", "user-file", 2, "DATA\\", "/data/users.dat", EMFILE, false}}},
        {"measuring the user file", "user-file", "DATA\\", Board::UserFileInADirectory,
         {"fstat", "users.dat", 0, 0, -1, 1, "EACCES"},
         {{PathFileAccessError, "reading", "user-file", 2, "DATA\\", "/data/users.dat", EACCES, false}}},
        {"reading a record of the user file", "user-file", "DATA\\", Board::UserFileInADirectory,
         {"pread", "users.dat", 0, 0, -1, 0, "EIO"},
         {{DeviceIoError, "reading", "user-file", 2, "DATA\\", "/data/users.dat", EIO, false}}},
        {"the record-lock probe of a read of the user file", "user-file", "DATA\\", Board::UserFileInADirectory,
         {"fcntl", "users.dat", 0, 0, F_GETLK, 0, "EINVAL"},
         {{PathFileAccessError, "reading", "user-file", 2, "DATA\\", "/data/users.dat", EINVAL, false}}},

        // The bulletin: line 3 and its text.
        {"walking to the bulletin", "bulletin", "SUB\\BDAY", Board::BulletinInADirectory,
         {"open", "sub", O_PATH, 0, -1, 0, "EACCES"},
         {{PathFileAccessError, "naming", "bulletin", 3, "SUB\\BDAY", "/sub/BDAY.BBS", EACCES, false}}},
        {"creating the bulletin", "bulletin", "BDAY", Board::NoBulletin,
         {"open", "BDAY.BBS", O_CREAT, 0, -1, 0, "ENOSPC"},
         {{TooManyFiles, "creating", "bulletin", 3, "BDAY", "/BDAY.BBS", ENOSPC, false}}},
        {"writing the bulletin the run created", "bulletin", "BDAY", Board::NoBulletin,
         {"write", "BDAY.BBS", 0, 0, -1, 0, "ENOSPC"},
         {{DiskFull, "writing", "bulletin", 3, "BDAY", "/BDAY.BBS", ENOSPC, true}}},
        {"truncating the old bulletin", "bulletin", "SUB\\BDAY", Board::BulletinInADirectory,
         {"ftruncate", "bday.bbs", 0, 0, -1, 0, "EPERM"},
         {{PathFileAccessError, "writing", "bulletin", 3, "SUB\\BDAY", "/sub/bday.bbs", EPERM, false}}},
        {"closing the written bulletin", "bulletin", "SUB\\BDAY", Board::BulletinInADirectory,
         {"close", "bday.bbs", 0, 0, -1, 0, "ENOSPC"},
         {{DiskFull, "closing", "bulletin", 3, "SUB\\BDAY", "/sub/bday.bbs", ENOSPC, false}}},
        {"another process's record lock over the old bulletin", "bulletin", "SUB\\BDAY",
         Board::BulletinInADirectory, {},
         {{PermissionDenied, "writing", "bulletin", 3, "SUB\\BDAY", "/sub/bday.bbs", 0, false}}, "sub/bday.bbs"},
        {"the screen refusing to be taken", "bulletin", "SCRN:", Board::NoBulletin,
         {"fcntl", "", 0, 0, F_DUPFD_CLOEXEC, 0, "EMFILE"},
         {{TooManyFiles, "opening", "bulletin", 3, "SCRN:", "!/dev/stdout", EMFILE, false}}},
        {"a bad name for the bulletin", "bulletin", "BAD|NAME", Board::NoBulletin, {},
         {{BadFileName, "naming", "bulletin", 3, "BAD|NAME", "!BAD|NAME.BBS", 0, false}}},

        // The end of a good run with the bulletin left open, then the
        // reporter's close of it.
        {"the bulletin left open at the end", "ending", "SUB\\BDAY", Board::BulletinInADirectory, {},
         {{InternalError, "program-fault", "bulletin", 3, "SUB\\BDAY", "/sub/bday.bbs", 0, false}}},
        {"the reporter's close of the bulletin left open", "ending", "SUB\\BDAY", Board::BulletinInADirectory,
         {"close", "bday.bbs", 0, 0, -1, 0, "EIO"},
         {{InternalError, "program-fault", "bulletin", 3, "SUB\\BDAY", "/sub/bday.bbs", 0, false},
          {DeviceIoError, "closing", "bulletin", 3, "SUB\\BDAY", "/sub/bday.bbs", EIO, false}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const TempDir dir("brelna-concern");
        lay(dir, row.board);
        const std::string here = fs::canonical(dir.path).string();
        RunOptions options;
        options.program = probePath();
        options.args = {row.stage, row.prefix};
        if (row.fault.op != nullptr) {
            const std::optional<long> k = kOf(cleanLog(row), row.fault);
            ASSERT_TRUE(k) << "the clean run makes no such call";
            options.environment = faultEnvironment({row.fault.op, *k, row.fault.error});
        }
        std::optional<LockHolder> lock;
        if (row.lockedEntry != nullptr) lock.emplace(dir.at(row.lockedEntry), "fcntl-wr");
        const RunResult r = runWith(dir.path, options);
        std::string expected;
        for (const Concern& c : row.expected) expected += lineOf(c, here) + "\n";
        EXPECT_EQ(r.output, expected);
    }
}

}  // namespace
}  // namespace brelna::test
