// SPDX-License-Identifier: MIT
// The units as this build installs them, under the real systemd of the
// machine that booted_machine.h describes.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "booted_machine.h"
#include "support/board.h"

namespace brelna::nightly {
namespace {

using test::readFile;
using test::RunResult;

TEST_F(UnitsUnderSystemd, AStartWritesTheBulletinAsTheBoardsOwnerAndEndsInactive) {
    RunResult started = systemctl({"start", "brelna@srv-good.service"});
    EXPECT_EQ(started.status, 0) << started.errors << journal("brelna@srv-good.service");
    EXPECT_EQ(systemctl({"is-active", "brelna@srv-good.service"}).output, "inactive\n");
    EXPECT_EQ(property("brelna@srv-good.service", "Result"), "success\n");
    const std::string bulletin = machine.at("boards/good/BDAY.BBS");
    EXPECT_EQ(readFile(bulletin), test::bulletinOfOneUserIn({3}));
    struct stat st {};
    ASSERT_EQ(stat(bulletin.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ownerId);
    EXPECT_EQ(st.st_gid, ownerId);
    // A oneshot service waits without limit unless the unit sets one.
    EXPECT_NE(property("brelna@srv-good.service", "TimeoutStartUSec"), "infinity\n");
}

TEST_F(UnitsUnderSystemd, AMissingConfigurationLeavesTheUnitFailedWithTheReportInTheJournal) {
    RunResult started = systemctl({"start", "brelna@srv-empty.service"});
    EXPECT_NE(started.status, 0);
    EXPECT_EQ(systemctl({"is-failed", "brelna@srv-empty.service"}).output, "failed\n");
    const std::string log = journal("brelna@srv-empty.service");
    // The journal gives each line of the output as a line of its own.
    bool reported = false;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.ends_with('\r')) line.pop_back();
        const auto report = test::parseReportLine(line);
        reported = reported || (report && report->message == "File not found");
    }
    EXPECT_TRUE(reported) << log;
    EXPECT_FALSE(test::exists(machine.at("boards/empty/USERS.DAT")));
}

// A mistyped instance (srv-bsb for srv-bbs) names a directory that does not
// exist: the unit's start fails before the wrapper runs, the unit is failed
// (so systemctl --failed lists it and its OnFailure= unit runs), and one
// line of the journal names the directory and the instance name.
TEST_F(UnitsUnderSystemd, AMissingBoardDirectoryLeavesTheUnitFailedWithALineNamingIt) {
    const std::string unit = "brelna@srv-bsb.service";
    // Open before the start, so that the noting unit's write finds a reader.
    const int noted = open(machine.at("notes/failed").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(noted, 0) << std::strerror(errno);
    RunResult started = systemctl({"start", unit});
    EXPECT_NE(started.status, 0);
    EXPECT_EQ(systemctl({"is-failed", unit}).output, "failed\n");
    EXPECT_NE(systemctl({"list-units", "--failed", "--plain", "--no-legend"}).output.find(unit), std::string::npos);
    EXPECT_EQ(property(unit, "ExecMainPID"), "0\n") << "the service started the wrapper";

    const std::string log = journal(unit);
    const std::string line = unit + ": there is no directory /srv/bsb, which the instance name srv-bsb names "
                                    "(systemd-escape --path gives the instance name of a directory)\n";
    const std::size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "said twice:\n" << log;
    EXPECT_EQ(log.find("brelna-run"), std::string::npos) << log;

    // The OnFailure= unit names the failed one.
    pollfd readable = {noted, POLLIN, 0};
    ASSERT_EQ(poll(&readable, 1, 120 * 1000), 1) << "OnFailure= started nothing that wrote";
    char buffer[256];
    const ssize_t n = read(noted, buffer, sizeof buffer);
    close(noted);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), unit + "\n");
}

// The run waits for ever; the start timeout stops it and the unit fails
// by the timeout, not by anything the run itself said.
TEST_F(UnitsUnderSystemd, ARunThatCannotEndLeavesTheUnitFailed) {
    const std::string unit = "brelna@srv-fifo.service";
    EXPECT_EQ(property(unit, "TimeoutStartUSec"), "5s\n") << "the drop-in sets the timeout";
    RunResult started = systemctl({"start", unit});
    EXPECT_NE(started.status, 0);
    EXPECT_EQ(systemctl({"is-failed", unit}).output, "failed\n") << journal(unit);
    EXPECT_EQ(property(unit, "Result"), "timeout\n") << journal(unit);
}

TEST_F(UnitsUnderSystemd, TheTimerIsListedOnceEnabled) {
    const std::string timer = "brelna@srv-good.timer";
    EXPECT_EQ(systemctl({"list-timers", "--all"}).output.find(timer), std::string::npos);
    RunResult enabled = systemctl({"enable", "--now", timer});
    EXPECT_EQ(enabled.status, 0) << enabled.errors;
    EXPECT_EQ(systemctl({"is-enabled", timer}).output, "enabled\n");
    EXPECT_NE(systemctl({"list-timers", "--all"}).output.find(timer), std::string::npos);
}

// A bulletin outside the board, where the unit's sandbox lets nothing be
// written: the hint names the drop-in that lets the run write there, and
// with it, as each drop-in example of the README's gives it, the next run
// is good. Every directory those examples name is one a board can reach.
TEST_F(UnitsUnderSystemd, ABulletinOutsideTheBoardNamesTheDropInThatLetsItBeWritten) {
    const std::vector<std::string> outside = dropInDirectories();
    ASSERT_FALSE(outside.empty()) << "no drop-in example names a directory in ReadWritePaths=";
    for (std::size_t i = 0; i < outside.size(); ++i) {
        SCOPED_TRACE(outside[i]);
        const std::string unit = "brelna@srv-news" + std::to_string(i) + ".service";
        EXPECT_NE(systemctl({"start", unit}).status, 0);
        const std::string log = journal(unit);
        EXPECT_NE(log.find("hint: the unit's sandbox keeps " + outside[i] +
                           " read-only, as it keeps everything but the board's directory: add it in a drop-in "
                           "(systemctl edit " + unit + ", then [Service] ReadWritePaths=" + outside[i] + ")"),
                  std::string::npos)
            << log;
        // What systemctl edit makes of it.
        const std::string dropIns = "/etc/systemd/system/" + unit + ".d";
        RunResult edited = machine.inside({"/bin/sh", "-c",
                                           "mkdir -p " + dropIns + " && printf '[Service]\\nReadWritePaths=" +
                                               outside[i] + "\\n' > " + dropIns + "/override.conf"});
        ASSERT_EQ(edited.status, 0) << edited.errors;
        ASSERT_EQ(systemctl({"daemon-reload"}).status, 0);
        RunResult again = systemctl({"start", unit});
        EXPECT_EQ(again.status, 0) << again.errors << journal(unit);
        EXPECT_EQ(machine.inside({"cat", outside[i] + "/BDAY.BBS"}).output, test::bulletinOfOneUserIn({3}));
    }
}

}  // namespace
}  // namespace brelna::nightly
