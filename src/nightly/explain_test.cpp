// SPDX-License-Identifier: MIT
#include "nightly/explain.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/report_line.h"
#include "support/temp_dirs.h"

namespace brelna::nightly {
namespace {

// A report line with the facts of its channel line.
Report told(FailureCode code, Action action, Subject subject, std::string path = "", std::uint8_t line = 0,
            std::string lineText = "") {
    Report r;
    r.failure = failureAt(code, Place{0x1234, 0x0042});
    r.failure.action = action;
    if (subject != Subject::None) {
        auto file = std::make_shared<FileConcern>();
        file->subject = subject;
        file->configurationLine = line;
        file->lineText = std::move(lineText);
        file->path = std::move(path);
        r.failure.file = std::move(file);
    }
    r.withFacts = true;
    return r;
}

// A run as root refuses what another user could change: the hint names the
// first directory, or the configuration, that the rule refuses, its owner
// or group by name (by number where there is no account), and what helps.
// The board's files being its user's in a directory that root owns is the
// common layout: there --as-owner stays root, so the directory must go to
// the user.
TEST(ExplainRootRun, TheHintNamesWhatTheRuleRefusesAndWhatHelps) {
    if (::geteuid() != 0) GTEST_SKIP() << "making files of another user needs root";
    constexpr uid_t nobody = 65534, unnamed = 2100000000;
    constexpr gid_t nogroup = 65534;
    ASSERT_NE(::getpwuid(nobody), nullptr);
    ASSERT_STREQ(::getpwuid(nobody)->pw_name, "nobody");
    ASSERT_EQ(::getpwuid(unnamed), nullptr) << "uid " << unnamed << " has an account here";
    struct Change {
        const char* path;  // below the board's directory; "" for the directory itself
        int uid = -1;      // the owner to give it, or -1
        int gid = -1;
        int mode = -1;     // the mode to give it, or -1
    };
    struct Case {
        const char* what;
        const char* board;  // the board's directory below the test's own; "" for that itself
        std::vector<Change> changes;
        Subject subject;    // the file the report concerns
        const char* subdirectory;  // the user file's on the host
        // After "that root owns: "; {b} is the board's directory, {c} the same
        // as a command takes it; "" for no root-run hint.
        const char* hint;
    };
    const std::string rule = "a run as root trusts only directories that root owns and no one else may write, and a "
                             "BRELNA.CFG that root owns: ";
    const Case cases[] = {
        {"the board's files are nobody's in root's directory",
         "",
         {{"BRELNA.CFG", nobody, nogroup}, {"DATA/USERS.DAT", nobody, nogroup}},
         Subject::Configuration,
         "DATA",
         "BRELNA.CFG {b}/BRELNA.CFG is owned by nobody; give the board's directory to nobody (chown nobody: {c}): "
         "brelna-run --as-owner then runs the board as nobody"},
        {"the same in a directory its group may write", "", {{"BRELNA.CFG", nobody, nogroup}, {"", 0, nogroup, 0775}},
         Subject::Configuration, "DATA",
         "the directory {b} may be written by its group nogroup; give the board's directory to nobody (chown nobody: "
         "{c} and chmod g-w {c}): brelna-run --as-owner then runs the board as nobody"},
        {"the same with a blank in the directory's name", "Nightly board", {{"BRELNA.CFG", nobody, nogroup}},
         Subject::Configuration, "DATA",
         "BRELNA.CFG {b}/BRELNA.CFG is owned by nobody; give the board's directory to nobody (chown nobody: '{b}'): "
         "brelna-run --as-owner then runs the board as nobody"},
        {"the user file's directory is nobody's, found without regard to case", "", {{"data", nobody, nogroup}},
         Subject::UserFile, "data",
         "the directory {b}/data is owned by nobody; give the board's directory to nobody (chown nobody: {c}): "
         "brelna-run --as-owner then runs the board as nobody"},
        {"the board's directory is nobody's", "", {{"", nobody, nogroup}}, Subject::Configuration, "DATA",
         "the directory {b} is owned by nobody; run the board as nobody, or with brelna-run --as-owner"},
        {"the board's directory is of a uid without an account", "", {{"", unnamed, 0}}, Subject::Configuration, "DATA",
         "the directory {b} is owned by uid 2100000000, which has no account; give the directory to the board's "
         "user: chown USER: {c}"},
        {"a configuration of a uid without an account", "", {{"BRELNA.CFG", unnamed, 0}}, Subject::Configuration,
         "DATA",
         "BRELNA.CFG {b}/BRELNA.CFG is owned by uid 2100000000, which has no account; give it to root: chown root: "
         "{c}/BRELNA.CFG"},
        {"root's board directory writable by its group", "", {{"", -1, -1, 0770}}, Subject::Configuration, "DATA",
         "the directory {b} may be written by its group root; take that write access away: chmod g-w {c}"},
        {"a user file's directory writable by others", "", {{"DATA", -1, -1, 0777}}, Subject::UserFile, "DATA",
         "the directory {b}/DATA may be written by every user; take that write access away: chmod go-w {c}/DATA"},
        {"a user file's directory shared as /tmp is", "", {{"DATA", -1, -1, 01777}}, Subject::UserFile, "DATA",
         "the directory {b}/DATA may be written by every user; it is shared, as /tmp is: keep the board's files in a "
         "directory of their own"},
        {"everything root's", "", {}, Subject::UserFile, "DATA", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::TempDir scratch("brelna-explain");
        const std::string b = *c.board == '\0' ? scratch.path : scratch.path + "/" + c.board;
        if (b != scratch.path) std::filesystem::create_directory(b);
        ::chmod(b.c_str(), 0755);
        std::filesystem::create_directory(b + "/" + c.subdirectory);
        ::chmod((b + "/" + c.subdirectory).c_str(), 0755);
        std::ofstream(b + "/BRELNA.CFG") << "Board\r\nDATA\\\r\nBDAY\r\n100\r\n\r\n";
        std::ofstream(b + "/" + c.subdirectory + "/USERS.DAT") << "";
        for (const Change& change : c.changes) {
            const std::string path = *change.path == '\0' ? b : b + "/" + change.path;
            if (change.uid >= 0) {
                ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(change.uid), static_cast<gid_t>(change.gid)), 0)
                    << path;
            }
            if (change.mode >= 0) {
                ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(change.mode)), 0) << path;
            }
        }

        // What the channel tells of the refused open: the walk was refused,
        // so the path is as the name spells it.
        const Report report = c.subject == Subject::Configuration
                                  ? told(FailureCode::PathFileAccessError, Action::Opening, c.subject,
                                         b + "/BRELNA.CFG")
                                  : told(FailureCode::PathFileAccessError, Action::Opening, c.subject,
                                         b + "/DATA/USERS.DAT", 2, "DATA\\");
        // The wrapper looks at the board's files where the run did: in the
        // working directory.
        const std::filesystem::path previous = std::filesystem::current_path();
        std::filesystem::current_path(b);
        const std::string line = explainReport(report, b, true);
        const std::string asAnother = explainReport(report, b, false);
        std::filesystem::current_path(previous);
        EXPECT_EQ(asAnother.find(rule), std::string::npos) << "a run as another user is not under the rule";
        std::string hint = c.hint;
        const std::string_view plainCharacters =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./:@%+=,";
        const bool plain = b.find_first_not_of(plainCharacters) == std::string::npos;
        const std::string command = plain ? b : "'" + b + "'";
        for (std::size_t at; (at = hint.find("{b}")) != std::string::npos;) hint.replace(at, 3, b);
        for (std::size_t at; (at = hint.find("{c}")) != std::string::npos;) hint.replace(at, 3, command);
        if (hint.empty()) {
            EXPECT_EQ(line.find(rule), std::string::npos) << line;
        } else {
            const std::string tail = "; hint: " + rule + hint;
            EXPECT_TRUE(line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
                << "wanted the end: " << tail << "\n   got: " << line;
        }
    }
}

// Each report line is paired with the channel line of its code and place
// that follows, in order; one without it has no facts. The ending's close
// of a file carries that file, and only reports of what the run does before
// the bulletin is written show the bulletin untouched: a failure while it is
// written or closed (by the ending too) may have truncated it.
TEST(Explain, WhatEachReportConcerns) {
    // What the report line itself tells: the code and the place.
    const auto bare = [](const Report& r) { return failureAt(r.failure.code, r.failure.place); };
    const Report bulletinWrite = told(FailureCode::DeviceIoError, Action::Writing, Subject::Bulletin, "/b/BDAY.BBS", 3);
    const Report bulletinClose = told(FailureCode::DiskFull, Action::Closing, Subject::Bulletin, "/b/BDAY.BBS", 3);
    const Report configurationRead =
        told(FailureCode::DeviceIoError, Action::Reading, Subject::Configuration, "/b/BRELNA.CFG");
    const Report configurationClose =
        told(FailureCode::DeviceIoError, Action::Closing, Subject::Configuration, "/b/BRELNA.CFG");
    const Report bulletinOpen =
        told(FailureCode::PermissionDenied, Action::Opening, Subject::Bulletin, "/b/BDAY.BBS", 3);
    const Report userFileNumber = told(FailureCode::TypeMismatch, Action::Number, Subject::UserFile, "/b/USERS.DAT", 2);
    const Report memory = told(FailureCode::OutOfStringSpace, Action::Memory, Subject::None);
    const Report figures = told(FailureCode::Overflow, Action::Figures, Subject::None);
    const struct {
        const char* what;
        std::vector<Report> reports;
        bool unwritten;
    } cases[] = {
        {"the bulletin's write, then its close", {bulletinWrite, bulletinClose}, false},
        {"the configuration's read, then its close", {configurationRead, configurationClose}, true},
        {"the bulletin's close", {bulletinClose}, false},
        {"the bulletin's open", {bulletinOpen}, true},
        {"a birth date", {userFileNumber}, true},
        {"the figures", {figures}, true},
        {"memory", {memory}, false},
        {"no report", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FatalError> lines;
        std::vector<FatalError> channel;
        for (const Report& r : c.reports) {
            lines.push_back(bare(r));
            channel.push_back(r.failure);
        }
        const std::vector<Report> paired = reportsOf(lines, channel);
        ASSERT_EQ(paired.size(), c.reports.size());
        for (std::size_t i = 0; i < paired.size(); ++i) {
            EXPECT_TRUE(paired[i].withFacts);
            EXPECT_EQ(subjectOf(paired[i]), subjectOf(c.reports[i]));
            EXPECT_EQ(paired[i].failure.action, c.reports[i].failure.action);
        }
        EXPECT_EQ(bulletinUnwritten(paired), c.unwritten);
        // Without the channel nothing is known, and the bulletin may have been written.
        const std::vector<Report> untold = reportsOf(lines, {});
        ASSERT_EQ(untold.size(), c.reports.size());
        for (const Report& r : untold) EXPECT_FALSE(r.withFacts);
        EXPECT_FALSE(bulletinUnwritten(untold));
    }
    // A channel line of another code or place is no report's: the report
    // has no facts, and the next report is still paired.
    Report other = bulletinWrite;
    other.failure.place.line = 0x0043;
    const std::vector<Report> paired =
        reportsOf({bare(bulletinWrite), bare(bulletinClose)}, {other.failure, bulletinClose.failure});
    ASSERT_EQ(paired.size(), 2u);
    EXPECT_FALSE(paired[0].withFacts);
    EXPECT_FALSE(paired[1].withFacts) << "the channel line of another report is passed in order, not searched for";
}

// A run short of memory is told as such, whatever stage ran short.
TEST(Explain, AShortageOfMemoryIsToldAsSuch) {
    const std::string line =
        explainReport(told(FailureCode::OutOfStringSpace, Action::Memory, Subject::None), "/srv/bbs", false);
    EXPECT_EQ(line, "in /srv/bbs: running short of memory: Out of string space; hint: the run ran out of memory: raise "
                    "the limit it is given (ulimit -v, MemoryMax=)");
}

}  // namespace
}  // namespace brelna::nightly
