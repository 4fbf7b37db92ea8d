// SPDX-License-Identifier: MIT
// A terminal where the board names a disk file, through the board owner's
// own link: BRELNA.CFG as /dev/ptmx or as a pseudo-terminal nobody types
// at, the bulletin as one whose output is stopped. Nothing waits on it:
// brelna, brelna-run and brelna-run --keep-bulletin each end at once with
// the report line that the device gives (the run's deadline catches a run
// that waits). The run is the board owner's, as a board's nightly job is.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/board.h"
#include "support/run.h"
#include "reachable_programs.h"

namespace brelna::nightly {
namespace {

using reachable::brelna;
using reachable::wrapper;

constexpr uid_t owner = 65534;  // the board's user

// A pseudo-terminal of the test's: the master end is held, and so the slave
// stays there, with nothing typed at it and nothing read from it.
struct Terminal {
    int master = -1;
    int held = -1;  // the slave, held open once stopped: a last close would start it again
    std::string slave;
    Terminal() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[PATH_MAX];
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
            ::ptsname_r(master, name, sizeof name) != 0)
            throw std::runtime_error("a pseudo-terminal");
        slave = name;
        // The board's user may read and write it, as the terminal of his own session.
        if (::chown(slave.c_str(), owner, static_cast<gid_t>(-1)) != 0) throw std::runtime_error("chown " + slave);
    }
    ~Terminal() {
        if (held >= 0) ::close(held);
        ::close(master);
    }
    // Its output stopped, as Ctrl-S stops it: a write to it waits until
    // the output is started again, which nobody does.
    void stopOutput() {
        held = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (held < 0 || ::tcflow(held, TCOOFF) != 0) throw std::runtime_error("stop the output of " + slave);
    }
};

// The board of the owner's, with his link from the name of a board file.
struct OwnersBoard {
    test::TempDir dir{"brelna-device"};
    Terminal terminal;
    OwnersBoard() {
        test::writeBoard(dir, {{"03/15/70", 10}});
        for (const std::string& path : {dir.path, dir.at("BRELNA.CFG"), dir.at("USERS.DAT")})
            if (::chown(path.c_str(), owner, owner) != 0) throw std::runtime_error("chown " + path);
        ::chmod(dir.path.c_str(), 0755);
    }
    void link(const std::string& name, const std::string& target) const {
        const std::string at = dir.at(name);
        ::unlink(at.c_str());
        if (::symlink(target.c_str(), at.c_str()) != 0 || ::lchown(at.c_str(), owner, owner) != 0)
            throw std::runtime_error("link " + at);
    }
};

struct Case {
    const char* name;
    std::function<void(OwnersBoard&)> lay;
    std::string message;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::vector<Case> cases = {
    {"ConfigurationIsTheMultiplexer", [](OwnersBoard& b) { b.link("BRELNA.CFG", "/dev/ptmx"); },
     "Input past end of file"},
    {"ConfigurationIsATerminalNobodyTypesAt", [](OwnersBoard& b) { b.link("BRELNA.CFG", b.terminal.slave); },
     "Input past end of file"},
    {"BulletinIsATerminalWhoseOutputIsStopped",
     [](OwnersBoard& b) {
         b.terminal.stopOutput();
         b.link("BDAY.BBS", b.terminal.slave);
     },
     "Device I/O error"},
};

// The three ways a board is run: the program itself, through the wrapper,
// and through the wrapper keeping the bulletin.
struct Runner {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    int status;
};

const std::vector<Runner> runners = {
    {"brelna", brelna, {}, 0},
    {"brelna-run", wrapper, {brelna}, 1},
    {"brelna-run --keep-bulletin", wrapper, {"--keep-bulletin", brelna}, 1},
};

class DeviceByName : public ::testing::TestWithParam<Case> {};

TEST_P(DeviceByName, EveryRunEndsAtOnceWithItsReport) {
    if (::geteuid() != 0) GTEST_SKIP() << "the run is the board owner's, and giving him a terminal needs root (chown)";
    const Case& c = GetParam();
    for (const Runner& runner : runners) {
        SCOPED_TRACE(runner.name);
        OwnersBoard board;
        c.lay(board);
        const test::RunResult r = test::runWith(
            board.dir.path,
            {.program = runner.program, .args = runner.args, .deadlineSeconds = 30, .user = static_cast<int>(owner)});
        ASSERT_FALSE(r.hung) << "the run waited on the terminal";
        EXPECT_EQ(r.status, runner.status) << r.errors;
        EXPECT_EQ(test::reportedMessages(r.output), std::vector<std::string>{c.message}) << r.output;
        if (runner.program == wrapper) {
            EXPECT_EQ(r.errors.rfind("brelna-run: in " + board.dir.path + ": ", 0), 0u) << r.errors;
            EXPECT_EQ(r.errors.find('\n'), r.errors.size() - 1) << "one line: " << r.errors;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(OwnersLink, DeviceByName, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace brelna::nightly
