// SPDX-License-Identifier: MIT
// brelna-run --as-owner as the board's owner would try it: the process root
// started stays root's and out of his reach while his run goes, a run he
// stops ends at the time limit (and the old bulletin still comes back), and
// a flood of his program's lines stays within the stated bounds of memory
// and of standard error. The moments to act at are the stand-in's own
// (a line it writes, a FIFO it reads), never a pause.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/board.h"
#include "support/made_accounts.h"
#include "support/run.h"
#include "reachable_programs.h"

namespace brelna::nightly {
namespace {

using test::RunResult;

using reachable::printIds;
using reachable::wrapper;

class Watcher : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "changing to another user needs root";
        ASSERT_TRUE(owner.made);
        ASSERT_EQ(chown(board.path.c_str(), owner.uid, owner.gid), 0) << std::strerror(errno);
        ASSERT_EQ(chmod(board.path.c_str(), 0755), 0);
    }
    test::MadeUser owner;
    test::TempDir board{"brelna-watched"};

    // A file of the owner's in the board.
    void lay(const std::string& name, const std::string& text) const {
        test::writeFile(board.at(name), text);
        ASSERT_EQ(chown(board.at(name).c_str(), owner.uid, owner.gid), 0);
    }

    // The FIFO HOLD of the owner's, that the stand-in's --hold reads. Opened
    // here for both ways (in holdOpen), so that the stand-in's open does not
    // wait for the test and its read ends only when the test closes it.
    const std::string fifo = board.at("HOLD");
    int holdOpen = -1;
    void makeHold() {
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        ASSERT_EQ(chown(fifo.c_str(), owner.uid, owner.gid), 0);
        holdOpen = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(holdOpen, 0) << std::strerror(errno);
    }
    void TearDown() override {
        if (holdOpen >= 0) close(holdOpen);
    }
};

// Reads fd until text has come; false when it ended first (or at the guard
// deadline, which a sound run never meets).
bool readUntil(int fd, const std::string& text, std::string& seen) {
    for (int waits = 0; seen.find(text) == std::string::npos && waits < 60;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, 1000);
        if (ready == 0) ++waits;
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return seen.find(text) != std::string::npos;
}

// The real, effective, saved and file-system uids of a process.
std::string uidsOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Uid:", 0) == 0) return line.substr(4);
    return "?";
}

// While the owner's program runs (held on a FIFO of the test's), the process
// that root started is root's, all four of its uids, and nothing the owner
// tries on it works: no signal, no stop, no trace, no limit.
TEST_F(Watcher, TheProcessRootStartedStaysRootsAndOutOfTheOwnersReach) {
    ASSERT_NO_FATAL_FAILURE(makeHold());
    test::StartedRun run(board.path, {.program = wrapper, .args = {"--as-owner", printIds, "--hold=" + fifo}});
    std::string seen;
    ASSERT_TRUE(readUntil(run.output, "held\n", seen)) << seen;
    EXPECT_EQ(uidsOf(run.pid), "\t0\t0\t0\t0");
    struct Try {
        const char* what;
        std::function<int()> call;
    };
    const pid_t watcher = run.pid;
    const Try tries[] = {
        {"SIGSTOP", [&] { return kill(watcher, SIGSTOP); }},
        {"SIGTERM", [&] { return kill(watcher, SIGTERM); }},
        {"SIGKILL", [&] { return kill(watcher, SIGKILL); }},
        {"SIGCONT", [&] { return kill(watcher, SIGCONT); }},
        {"a trace", [&] { return static_cast<int>(ptrace(PTRACE_SEIZE, watcher, nullptr, nullptr)); }},
        {"a limit", [&] {
             const rlimit none{0, 0};
             return prlimit(watcher, RLIMIT_NOFILE, &none, nullptr);
         }},
    };
    // Each from a process of the owner's uid in a session of its own, as
    // his program is (in the test's session, SIGCONT would pass).
    for (const Try& t : tries) {
        SCOPED_TRACE(t.what);
        EXPECT_NO_THROW(test::actAs(owner.uid, [&] {
            if (setsid() < 0) throw std::runtime_error("setsid");
            if (t.call() == 0 || errno != EPERM) throw std::runtime_error("it worked");
        })) << t.what << " reached the process root started";
    }
    EXPECT_EQ(uidsOf(run.pid), "\t0\t0\t0\t0");
    close(holdOpen);
    holdOpen = -1;
    const RunResult r = run.finish();
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.errors, "");
    const std::string output = seen + r.output;
    EXPECT_EQ(output.rfind("uid=" + std::to_string(owner.uid) + ",", 0), 0u) << output;
    EXPECT_TRUE(output.ends_with("\nheld\n")) << output;
}

// The processes that pid started, as the system lists them.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> children;
    for (long child = 0; list >> child;) children.push_back(static_cast<pid_t>(child));
    return children;
}

// Whether the process of this pidfd ends (within a guard deadline that a
// sound run never meets).
bool ends(int processFd) {
    pollfd p{processFd, POLLIN, 0};
    return poll(&p, 1, 20000) == 1;
}

// A watcher killed (by an operator, or a test's deadline) leaves no run of
// the owner's behind: his side of the run and his program, held on a FIFO
// that nobody will ever release, both end.
TEST_F(Watcher, AKilledWatcherLeavesNoRunOfTheOwnersBehind) {
    ASSERT_NO_FATAL_FAILURE(makeHold());
    test::StartedRun run(board.path, {.program = wrapper, .args = {"--as-owner", printIds, "--hold=" + fifo}});
    std::string seen;
    ASSERT_TRUE(readUntil(run.output, "held\n", seen)) << seen;
    const std::vector<pid_t> side = childrenOf(run.pid);
    ASSERT_EQ(side.size(), 1u) << "the owner's side of the run";
    const std::vector<pid_t> program = childrenOf(side[0]);
    ASSERT_EQ(program.size(), 1u) << "the owner's program";
    const int sideFd = static_cast<int>(syscall(SYS_pidfd_open, side[0], 0));
    const int programFd = static_cast<int>(syscall(SYS_pidfd_open, program[0], 0));
    ASSERT_GE(sideFd, 0) << std::strerror(errno);
    ASSERT_GE(programFd, 0) << std::strerror(errno);
    ASSERT_EQ(kill(run.pid, SIGKILL), 0);
    EXPECT_TRUE(ends(programFd)) << "the owner's program goes on";
    EXPECT_TRUE(ends(sideFd)) << "the owner's side of the run goes on";
    const RunResult r = run.finish();
    EXPECT_EQ(r.signal, SIGKILL) << r.errors;
    for (int fd : {sideFd, programFd}) close(fd);
}

const std::string oldBulletin = "@X0FAn older bulletin, whole\r\n";

std::string putBackLine(const std::string& path) {
    return "brelna-run: put the bulletin of before the run back into " + path + " (" +
           std::to_string(oldBulletin.size()) + " bytes)\n";
}

// A run that does not end is ended at --timeout=3, whatever the owner does
// to his processes: stops all of them (his program and the owner's side of
// the run), or has his program ignore SIGTERM. The run ends with status 1
// and the line naming the limit, and the bulletin that his program cut
// comes back. Root's own run is held to the limit the same way.
TEST_F(Watcher, ARunThatDoesNotEndIsEndedAtTheTimeLimitAndTheBulletinComesBack) {
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(chown(fifo.c_str(), owner.uid, owner.gid), 0);
    struct Case {
        const char* what;
        bool asOwner;
        std::vector<std::string> standIn;  // its options, after it has cut the bulletin
        const char* ended;                 // how the program ended, as the wrapper says
    };
    const Case cases[] = {
        {"the owner stops everything of his", true, {"--stop-all"}, "was ended by signal 15"},
        {"the owner's program ignores SIGTERM", true, {"--ignore-term", "--hold=" + fifo}, "was ended by signal 9"},
        {"root's own program stops itself", false, {"--stop"}, "was ended by signal 15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir roots{"brelna-roots"};
        const std::string dir = c.asOwner ? board.path : roots.path;
        const std::string cfg = test::config("", "BDAY", "100");
        if (c.asOwner) {
            lay("BRELNA.CFG", cfg);
            lay("BDAY.BBS", oldBulletin);
        } else {
            test::writeFile(roots.at("BRELNA.CFG"), cfg);
            test::writeFile(roots.at("BDAY.BBS"), oldBulletin);
        }
        std::vector<std::string> args = {"--keep-bulletin", "--timeout=3"};
        if (c.asOwner) args.insert(args.begin(), "--as-owner");
        for (const std::string& a : {std::string("/bin/sh"), std::string("-c"), std::string(": > BDAY.BBS; exec \"$@\""),
                                     std::string("sh"), printIds})
            args.push_back(a);
        args.insert(args.end(), c.standIn.begin(), c.standIn.end());
        const RunResult r = test::runWith(dir, {.program = wrapper, .args = args});
        EXPECT_EQ(r.status, 1) << r.errors;
        // The line that names the limit comes first, and is the one that tells the stop.
        const std::size_t limit = r.errors.find(
            "brelna-run: the run took longer than its time limit of 3 seconds (--timeout) and was stopped\n");
        const std::size_t ended = r.errors.find(c.ended);
        const std::size_t putBack = r.errors.find(putBackLine(dir + "/BDAY.BBS"));
        EXPECT_EQ(limit, 0u) << r.errors;
        EXPECT_NE(ended, std::string::npos) << r.errors;
        EXPECT_NE(putBack, std::string::npos) << r.errors;
        EXPECT_LT(ended, putBack) << r.errors;
        EXPECT_EQ(r.errors.find("stopped by SIGTERM"), std::string::npos) << r.errors;
        EXPECT_EQ(test::readFile(dir + "/BDAY.BBS"), oldBulletin);
    }
}

// The bounds the README states, and what a usual run of the wrapper holds
// above them at most (the pieces in flight, the escaper's, the parsed lines).
constexpr std::size_t heldOutput = std::size_t{1} << 20;
constexpr std::size_t ownersErrors = std::size_t{4} << 20;  // 1 MiB, each byte shown in at most four
constexpr long fewMiB = 6 * 1024;

// The owner's program floods its standard output with report lines, its
// report channel with channel lines and its standard error with lines of
// terminal controls, 32 MiB each. Every process of the run stays within a
// few MiB of what a run of the same program that writes nothing holds;
// root's standard error gets its bound and the lines that tell what was
// left out, escaped; --quiet holds back and then passes on at most its bound.
TEST_F(Watcher, AFloodFromTheOwnersProgramStaysWithinTheBounds) {
    const RunResult quietRun = test::runWith(board.path, {.program = wrapper, .args = {"--as-owner", printIds}});
    ASSERT_EQ(quietRun.status, 0) << quietRun.errors;
    for (const std::vector<std::string>& options : {std::vector<std::string>{"--as-owner"},
                                                    {"--as-owner", "--quiet"}}) {
        const bool quiet = options.size() > 1;
        SCOPED_TRACE(quiet ? "held back by --quiet" : "passed on");
        std::vector<std::string> args = options;
        args.push_back(printIds);
        args.push_back("--flood=32");
        const RunResult r = test::runWith(board.path, {.program = wrapper, .args = args, .deadlineSeconds = 120});
        EXPECT_EQ(r.status, 1);
        std::printf("peak resident size: %ld KiB flooded, %ld KiB quiet; standard error %zu bytes, output %zu bytes\n",
                    r.peakKiB, quietRun.peakKiB, r.errors.size(), r.output.size());
        // Measured without the sanitizers, as the other memory tests are:
        // their runtime keeps what is freed (the quarantine) and its shadow.
        if (!SANITIZED_BUILD) {
            EXPECT_LE(r.peakKiB, quietRun.peakKiB + fewMiB);
        }
        EXPECT_LE(r.errors.size(), ownersErrors + 4096) << r.errors.substr(r.errors.size() - 2000);
        for (char ch : r.errors) {
            const auto byte = static_cast<unsigned char>(ch);
            ASSERT_TRUE(ch == '\n' || (byte >= 32 && byte < 127)) << "byte " << int{byte};
        }
        for (const std::string& told :
             {std::string("brelna-run: in "), std::string(" more report lines were not explained\n"),
              std::string(" more bytes of " + printIds + "'s standard error were left out\n")})
            EXPECT_NE(r.errors.find(told), std::string::npos) << told << "\n" << r.errors.substr(r.errors.size() - 2000);
        if (quiet) {
            EXPECT_LE(r.output.size(), heldOutput);
            EXPECT_NE(r.errors.find(" more bytes of the output held back by --quiet were left out\n"),
                      std::string::npos);
        } else {
            EXPECT_GE(r.output.size(), std::size_t{32} << 20) << "the output is passed on whole";
        }
    }
}

}  // namespace
}  // namespace brelna::nightly
