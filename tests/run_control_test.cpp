// SPDX-License-Identifier: MIT
// The run as a whole: the banner, the configuration file on a real file
// system, the report of a failure, the key prompt at a real terminal, and
// Ctrl-Break.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>

#include "support/board.h"
#include "support/fault_run.h"
#include "support/shim_hold.h"

namespace brelna::test {
namespace {

const std::vector<User> someUsers = {{"03/15/70", 10}, {"12-25-70", 10}, {"1/5/70", 20}};


TEST(Run, CompleteRunShowsOnlyTheBanner) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                 std::vector<std::string>{"--help", "-x", "C:\\OTHER"}}) {
        TempDir dir;
        writeBoard(dir, someUsers);
        const RunResult r = run(dir.path, args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, plainBanner());
        EXPECT_EQ(r.errors, "");
        EXPECT_EQ(readFile(dir.at("BDAY.BBS")), bulletinOfOneUserIn({1, 3, 12}));
    }
}

TEST(Run, MissingConfigurationIsReportedAfterTheBanner) {
    TempDir dir;
    const RunResult r = run(dir.path, {"anything"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(reportedMessages(r.output), std::vector<std::string>{"File not found"}) << r.output;
    EXPECT_EQ(r.output, plainBanner() + "\r\nFile not found in module BRELNA10 at address " + reportedPlace(r.output) +
                            "\r\n");
    EXPECT_EQ(r.errors, "");
    // Nothing else was opened, so nothing was created.
    EXPECT_FALSE(exists(dir.at("USERS.DAT")));
}

TEST(Run, DifferentFailingStatementsGiveDifferentPlaces) {
    TempDir missing;
    TempDir shortConfig;
    writeFile(shortConfig.at("BRELNA.CFG"), "1\r\n2\r\n3\r\n4\r\n");
    TempDir noRecords;
    writeFile(noRecords.at("BRELNA.CFG"), config("", "BDAY", "100"));
    const RunResult a = run(missing.path);
    const RunResult b = run(shortConfig.path);
    const RunResult c = run(noRecords.path);
    EXPECT_EQ(reportedMessage(a.output), "File not found");
    EXPECT_EQ(reportedMessage(b.output), "Input past end of file");
    EXPECT_EQ(reportedMessage(c.output), "Overflow");
    EXPECT_NE(reportedPlace(a.output), reportedPlace(b.output));
    EXPECT_NE(reportedPlace(b.output), reportedPlace(c.output));
    EXPECT_NE(reportedPlace(a.output), reportedPlace(c.output));
    // The same failure in the same build gives the same place.
    EXPECT_EQ(reportedPlace(run(missing.path).output), reportedPlace(a.output));
}

// How the configuration file is found and opened on the real file system.
TEST(Run, ConfigurationFileConditions) {
    struct Case {
        const char* name;
        void (*prepare)(const TempDir&);
        std::optional<std::string> message;  // none: the run completes
    };
    const Case cases[] = {
        {"missing", [](const TempDir&) {}, "File not found"},
        {"a directory of that name",
         [](const TempDir& d) { ::mkdir(d.at("BRELNA.CFG").c_str(), 0755); }, "Path/File access error"},
        {"in lower case", [](const TempDir& d) { writeBoard(d, someUsers, "brelna.cfg"); }, std::nullopt},
        {"in mixed case, the exact spelling wins",
         [](const TempDir& d) {
             writeFile(d.at("Brelna.Cfg"), "no\r\n");
             writeBoard(d, someUsers, "BRELNA.CFG");
         },
         std::nullopt},
        {"two case variants, the first in byte order",
         [](const TempDir& d) {
             writeFile(d.at("brelna.cfg"), "no\r\n");
             writeBoard(d, someUsers, "Brelna.cfg");
         },
         std::nullopt},
        {"four lines", [](const TempDir& d) { writeFile(d.at("BRELNA.CFG"), "1\r\n2\r\n3\r\n4"); },
         "Input past end of file"},
        {"LF line ends", [](const TempDir& d) { writeFile(d.at("BRELNA.CFG"), "1\n\nBDAY\n100\n5\n"); },
         "Input past end of file"},
        {"a symbolic link to the configuration",
         [](const TempDir& d) {
             writeBoard(d, someUsers, "real.cfg");
             ::symlink(d.at("real.cfg").c_str(), d.at("BRELNA.CFG").c_str());
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.prepare(dir);
        const RunResult r = run(dir.path);
        EXPECT_EQ(r.status, 0);
        if (c.message) {
            EXPECT_EQ(reportedMessages(r.output), std::vector<std::string>{*c.message}) << r.output;
        } else {
            EXPECT_EQ(r.output, plainBanner());
            EXPECT_EQ(readFile(dir.at("BDAY.BBS")), bulletinOfOneUserIn({1, 3, 12}));
        }
    }
}

TEST(Run, ConfigurationHeldExclusivelyByAnotherProcess) {
    TempDir dir;
    writeBoard(dir, someUsers);
    writeFile(dir.at("BDAY.BBS"), "old bulletin");
    {
        LockHolder lock(dir.at("BRELNA.CFG"), "flock-ex");
        const RunResult r = run(dir.path);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(reportedMessages(r.output), std::vector<std::string>{"Permission denied"});
    }
    EXPECT_EQ(readFile(dir.at("BDAY.BBS")), "old bulletin");
    // A shared lock lets reading through.
    LockHolder shared(dir.at("BRELNA.CFG"), "flock-sh");
    EXPECT_EQ(run(dir.path).output, plainBanner());
}

TEST(Run, ConfigurationReadUnderARecordLock) {
    TempDir dir;
    writeBoard(dir, someUsers);
    LockHolder lock(dir.at("BRELNA.CFG"), "fcntl-wr", 0, 4);
    EXPECT_EQ(reportedMessages(run(dir.path).output), std::vector<std::string>{"Permission denied"});
}

TEST(Run, RemovedWorkingDirectoryIsPathNotFound) {
    TempDir dir;
    const std::string gone = dir.at("gone");
    ASSERT_EQ(::mkdir(gone.c_str(), 0755), 0);
    const RunResult r = runWith(gone, {.removeDirectory = true});
    ASSERT_EQ(r.signal, 0) << "ended by signal " << r.signal;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(reportedMessages(r.output), std::vector<std::string>{"Path not found"}) << r.output;
}

// A line far over the limit stops the run as soon as the limit is passed,
// with the writer of a FIFO still there: the bytes after the limit are
// never needed.
TEST(Run, OverlongConfigurationLineStopsWithoutReadingFurther) {
    TempDir dir;
    const std::string fifo = dir.at("BRELNA.CFG");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // Opened for reading and writing, the FIFO opens at once and holds the
    // bytes for the program, which finds its writer there all along.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string bytes = "first\r\n" + std::string(40000, 'x');
    ASSERT_EQ(::write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    const RunResult r = run(dir.path);
    ::close(writer);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(reportedMessages(r.output), std::vector<std::string>{"Out of string space"});
}

TEST(Run, InterruptDuringTheRunDoesNotStopIt) {
    TempDir dir;
    writeBoard(dir, someUsers);
    // The program is held at its first read of the configuration, after
    // Ctrl-Break has been switched off.
    ShimHold hold;
    StartedRun started(dir.path, {.environment = hold.environment("read", 1), .inherited = {hold.theirs}});
    hold.started();
    const bool reached = hold.reached();
    if (reached) {
        EXPECT_EQ(::kill(started.pid, SIGINT), 0);
        EXPECT_EQ(::kill(started.pid, SIGQUIT), 0);
        hold.release();
    } else {
        ::kill(started.pid, SIGKILL);
    }
    const RunResult r = started.finish();
    ASSERT_TRUE(reached) << "the program never read its configuration";
    ASSERT_EQ(r.signal, 0) << "ended by signal " << r.signal;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, plainBanner());
    EXPECT_EQ(readFile(dir.at("BDAY.BBS")), bulletinOfOneUserIn({1, 3, 12}));
}

// ---- at a real terminal ---------------------------------------------------

// A wait at the terminal gives up after 30 seconds: a guard against a hang only.
RunOptions atTerminal(bool stdinNull = false) { return {.deadlineSeconds = 30, .stdinNull = stdinNull}; }

const std::string terminalBanner =
    "\x1b[0;37;40m\x1b[2J\x1b[H\x1b[93;40mBrelna v1.0\r\n\x1b[36;40mBirth-month census for the board's bulletin\r\n";

TEST(Terminal, CompleteRunShowsTheColouredBannerAndLeavesTheColours) {
    TempDir dir;
    writeBoard(dir, someUsers);
    PtyRun pty(dir.path, atTerminal());
    EXPECT_EQ(pty.finish().status, 0);
    EXPECT_EQ(pty.seen, terminalBanner);
}

// An empty configuration, and the program held at its first read of it, so
// that the test can act while the run is still busy.
struct HeldAtTheConfiguration {
    TempDir dir;
    ShimHold hold;
    std::optional<PtyRun> pty;
    HeldAtTheConfiguration() {
        writeFile(dir.at("BRELNA.CFG"), "");
        RunOptions options = atTerminal();
        options.environment = hold.environment("read", 1);
        options.inherited.push_back(hold.theirs);
        pty.emplace(dir.path, options);
        hold.started();
    }
};

TEST(Terminal, FailureShowsThePromptAndWaitsForOneKey) {
    for (const char* key : {"q", "\x03"}) {  // Ctrl-C is a key like any other
        SCOPED_TRACE(key[0] == 3 ? "Ctrl-C" : key);
        HeldAtTheConfiguration run;
        PtyRun& pty = *run.pty;
        ASSERT_TRUE(pty.waitFor("census for the board's bulletin\r\n"));
        ASSERT_TRUE(run.hold.reached());
        // Keys typed while the program reads its configuration are type-ahead.
        pty.type("abc\r");
        ASSERT_TRUE(pty.waitFor("abc"));  // echoed: they reached the terminal
        run.hold.release();
        ASSERT_TRUE(pty.waitFor("Hit any key to return to system"));
        ASSERT_TRUE(pty.waitForRawMode());
        termios during{};
        ASSERT_EQ(::tcgetattr(pty.master, &during), 0);
        EXPECT_EQ(during.c_lflag & ISIG, 0u);
        pty.type(key);
        EXPECT_EQ(pty.finish().status, 0);
        EXPECT_EQ(reportedMessages(pty.seen), std::vector<std::string>{"Input past end of file"}) << shown(pty.seen);
        EXPECT_EQ(pty.seen, terminalBanner + "abc\n" + "\r\nInput past end of file in module BRELNA10 at address " +
                                reportedPlace(pty.seen) + "\r\n\r\nHit any key to return to system\r\n")
            << shown(pty.seen);
    }
}

TEST(Terminal, TerminalSettingsAreSetBackAfterTheKey) {
    HeldAtTheConfiguration run;
    PtyRun& pty = *run.pty;
    ASSERT_TRUE(run.hold.reached());
    termios before{};
    ASSERT_EQ(::tcgetattr(pty.master, &before), 0);
    run.hold.release();
    ASSERT_TRUE(pty.waitFor("Hit any key to return to system"));
    ASSERT_TRUE(pty.waitForRawMode());
    pty.type("k");
    ASSERT_TRUE(pty.waitFor("system\r\n"));  // the CR LF after the key: the settings are back
    termios after{};
    ASSERT_EQ(::tcgetattr(pty.master, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(pty.finish().status, 0);
}

TEST(Terminal, RedirectedInputMeansNoPromptAndNoWait) {
    TempDir dir;
    PtyRun pty(dir.path, atTerminal(/*stdinNull=*/true));
    EXPECT_EQ(pty.finish().status, 0);
    ASSERT_EQ(pty.seen.substr(0, terminalBanner.size()), terminalBanner);
    const std::string afterBanner = pty.seen.substr(terminalBanner.size());
    EXPECT_TRUE(onlyReportLines(afterBanner)) << shown(pty.seen);
    EXPECT_EQ(reportLines(afterBanner).size(), 1u) << shown(pty.seen);
    EXPECT_EQ(pty.seen.find("Hit any key"), std::string::npos);
}

}  // namespace
}  // namespace brelna::test
