// SPDX-License-Identifier: MIT
// The child's life, with the stand-in program: each stream reaches its own
// sink, the status and the signal come back, the time limit ends a child
// that is stopped or that ignores SIGTERM, and a stop signal is passed on.
#include "nightly/child_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nightly/become_owner.h"
#include "support/temp_dirs.h"

namespace brelna::nightly {
namespace {

struct Taken {
    std::string output, errors, channel;
};

// The stand-in with these arguments, watched to its end.
ChildEnd runStandIn(const std::vector<std::string>& args, Taken& taken, const WatchLimits& limits = {}) {
    std::vector<std::string> words = {PRINT_IDS_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    Started s = startProgram({.argv = argv.data(), .environment = ownEnvironment(), .errorsPiped = true},
                             [&](std::string_view p) { taken.output += p; },
                             [&](std::string_view p) { taken.errors += p; },
                             [&](std::string_view p) { taken.channel += p; });
    if (!s.ok()) {
        ADD_FAILURE() << "not started: " << sys::text(s.failure);
        return {};
    }
    return watch(s.child, limits);
}

class ChildRun : public ::testing::Test {
protected:
    void SetUp() override { catchStopSignals(); }
    test::TempDir dir{"brelna-child"};
    std::string fifo() const {
        const std::string path = dir.at("hold");
        if (::access(path.c_str(), F_OK) != 0) {
            EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        }
        return path;
    }
};

TEST_F(ChildRun, EachStreamReachesItsOwnSink) {
    Taken t;
    const ChildEnd end = runStandIn({"--directory-to-stderr", "--flood=1"}, t);
    EXPECT_EQ(end.reaped.status, 0);
    EXPECT_EQ(end.reaped.signal, 0);
    EXPECT_FALSE(end.timedOut);
    const std::string report = "Overflow in module BRELNA10 at address 0A3C:0107\r\n";
    EXPECT_EQ(t.output.rfind("uid=", 0), 0u);
    EXPECT_GE(t.output.size(), std::size_t{1} << 20);
    EXPECT_NE(t.output.find(report), std::string::npos);
    EXPECT_EQ(t.errors.find(report), std::string::npos);
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(t.errors.rfind(std::string(cwd) + "\n", 0), 0u) << t.errors.substr(0, 100);
    EXPECT_GE(t.errors.size(), std::size_t{1} << 20);
    EXPECT_GE(t.channel.size(), std::size_t{1} << 20);
    EXPECT_EQ(t.channel.rfind("brelna-report code=6 ", 0), 0u);
    EXPECT_EQ(t.channel.find("Overflow"), std::string::npos);
}

// How a child ends, and what the watch says of it.
TEST_F(ChildRun, TheEndingComesBack) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        WatchLimits limits;
        int status;
        int signal;
        bool timedOut;
    };
    const Case cases[] = {
        {"a good end", {}, {}, 0, 0, false},
        {"a status", {"--no-such-option"}, {}, 2, 0, false},
        {"held at the time limit", {"--hold=" + fifo()}, {.timeLimitMs = 300, .graceMs = 5000}, -1, SIGTERM, true},
        {"stopped at the time limit", {"--stop"}, {.timeLimitMs = 300, .graceMs = 5000}, -1, SIGTERM, true},
        {"stopped, then deaf to SIGTERM", {"--ignore-term", "--stop", "--hold=" + fifo()},
         {.timeLimitMs = 300, .graceMs = 100}, -1, SIGKILL, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Taken t;
        const ChildEnd end = runStandIn(c.args, t, c.limits);
        EXPECT_EQ(end.reaped.status, c.status);
        EXPECT_EQ(end.reaped.signal, c.signal);
        EXPECT_EQ(end.timedOut, c.timedOut);
        EXPECT_EQ(end.stopSignal, 0);
    }
}

// A part run in a child of its own: what it writes reaches the sinks, and
// it holds nothing but its three standard descriptors, in a session of its own.
TEST_F(ChildRun, APartRunsInASessionOfItsOwnWithNothingButItsPipes) {
    std::string output, errors;
    Started s = startPart(
        [] {
            const bool ownSession = ::getsid(0) == ::getpid();
            bool onlyStandard = true;
            for (int fd = 3; fd < 64; ++fd)
                if (::fcntl(fd, F_GETFD) >= 0) onlyStandard = false;
            struct stat in {};
            const bool nullInput = ::fstat(0, &in) == 0 && S_ISCHR(in.st_mode);
            const std::string said = std::string(ownSession ? "own session" : "another's session") +
                                     (onlyStandard ? ", 0 to 2 only" : ", more") + (nullInput ? ", null" : "") + "\n";
            (void)sys::writeAll(1, said);
            (void)sys::writeAll(2, "to the errors\n");
            return 7;
        },
        [&](std::string_view p) { output += p; }, [&](std::string_view p) { errors += p; });
    ASSERT_TRUE(s.ok()) << sys::text(s.failure);
    const ChildEnd end = watch(s.child, {});
    EXPECT_EQ(end.reaped.status, 7);
    EXPECT_EQ(output, "own session, 0 to 2 only, null\n");
    EXPECT_EQ(errors, "to the errors\n");
}

// A stop signal that comes while the child runs is passed on to it: the
// stand-in held on a FIFO ends by it, and the watch says it came.
TEST_F(ChildRun, AStopSignalIsPassedOnToTheChild) {
    std::string output;
    std::vector<std::string> words = {PRINT_IDS_BINARY, "--hold=" + fifo()};
    std::vector<char*> argv = {words[0].data(), words[1].data(), nullptr};
    Started s = startProgram({.argv = argv.data(), .environment = ownEnvironment()},
                             [&](std::string_view p) { output += p; }, nullptr, nullptr);
    ASSERT_TRUE(s.ok()) << sys::text(s.failure);
    // Blocked but while the watch waits: it comes then.
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    const ChildEnd end = watch(s.child, {.graceMs = 5000});
    EXPECT_EQ(end.stopSignal, SIGTERM);
    EXPECT_EQ(end.reaped.signal, SIGTERM);
    EXPECT_FALSE(end.timedOut);
}

}  // namespace
}  // namespace brelna::nightly
