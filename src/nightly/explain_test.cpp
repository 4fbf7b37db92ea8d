#include "nightly/explain.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dirs.h"

namespace brelna::nightly {
namespace {

const RaiseSite& siteOf(Subject subject, Action action) {
    for (const RaiseSite& s : raiseSites())
        if (s.subject == subject && s.action == action) return s;
    throw std::logic_error("no such site in the table");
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

        ConfigurationLook configuration;
        configuration.path = b + "/BRELNA.CFG";
        configuration.lines = {"Board", "DATA\\", "BDAY", "100", ""};
        FileLook file;
        file.subject = c.subject;
        if (c.subject == Subject::Configuration) {
            file.name = "BRELNA.CFG";
            file.path = configuration.path;
        } else {
            file.name = "DATA\\USERS.DAT";
            file.full = fullFileName(file.name, WorkingDirectory{true, b});
            file.path = b + "/DATA/USERS.DAT";  // as the name spells it: the walk was refused
        }
        Concern concern;
        concern.site = &siteOf(c.subject, Action::Opening);
        concern.subject = c.subject;
        concern.failure = failureAt(FailureCode::PathFileAccessError, Place{concern.site->fileNumber, concern.site->line});
        const std::string line = explainConcern(concern, b, configuration, file, true);
        EXPECT_EQ(explainConcern(concern, b, configuration, file, false).find(rule), std::string::npos)
            << "a run as another user is not under the rule";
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

TEST(Explain, AReportLineIsReadBackToItsFailure) {
    const auto f = parseReport("Disk full in module BRELNA10 at address 0A3C:0107");
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->code, FailureCode::DiskFull);
    EXPECT_EQ(f->place.fileNumber, 0x0A3C);
    EXPECT_EQ(f->place.line, 0x0107);
    for (const char* no : {"Disk ful in module BRELNA10 at address 0A3C:0107",
                           "Disk full in module BRELNA10 at address 0A3C:01G7",
                           "Disk full in module BRELNA10 at address 0A3C-0107"})
        EXPECT_FALSE(parseReport(no).has_value()) << no;
}

// The ending's close of a file is that file's, and only reports of what the
// run does before the bulletin is written show the bulletin untouched: a
// failure while it is written or closed (by the ending too) may have
// truncated it.
TEST(Explain, WhatEachReportConcerns) {
    auto reportAt = [](const char* message, const RaiseSite& s) {
        char address[16];
        std::snprintf(address, sizeof address, "%04X:%04X", static_cast<unsigned>(s.fileNumber),
                      static_cast<unsigned>(s.line));
        return std::string(message) + " in module BRELNA10 at address " + address;
    };
    const RaiseSite& ending = siteOf(Subject::OpenFile, Action::Closing);
    const struct {
        std::vector<std::string> reports;
        Subject second;
        bool unwritten;
    } cases[] = {
        {{reportAt("Device I/O error", siteOf(Subject::Bulletin, Action::Writing)), reportAt("Device I/O error", ending)},
         Subject::Bulletin, false},
        {{reportAt("Device I/O error", siteOf(Subject::Configuration, Action::Reading)),
          reportAt("Device I/O error", ending)},
         Subject::Configuration, true},
        {{reportAt("Disk full", siteOf(Subject::Bulletin, Action::Closing)), reportAt("Disk full", ending)},
         Subject::Bulletin, false},
        // A file whose opening failed is not the one still open, and which
        // file that is cannot be told: it may be the bulletin.
        {{reportAt("Permission denied", siteOf(Subject::Bulletin, Action::Opening)), reportAt("Disk full", ending)},
         Subject::OpenFile, false},
    };
    for (const auto& c : cases) {
        const std::vector<Concern> concerns = concernsOf(c.reports);
        ASSERT_EQ(concerns.size(), 2u);
        EXPECT_EQ(concerns[1].subject, c.second) << c.reports[0];
        EXPECT_EQ(bulletinUnwritten(concerns), c.unwritten) << c.reports[0];
    }
}

// A run short of memory names the stage of the driver that was running:
// each stage has a site of its own, and the line says what ran short.
TEST(Explain, AShortageOfMemoryIsToldAsSuch) {
    std::size_t sites = 0;
    const RaiseSite* memory = nullptr;
    for (const RaiseSite& s : raiseSites())
        if (s.action == Action::Memory) {
            ++sites;
            memory = &s;
            EXPECT_STREQ(s.source, "run_driver.cpp");
        }
    // The configuration, the user file and the bulletin, and the reserve held back for the ending.
    EXPECT_EQ(sites, 4u);
    ASSERT_NE(memory, nullptr);
    Concern concern;
    concern.site = memory;
    concern.failure = failureAt(FailureCode::OutOfStringSpace, Place{concern.site->fileNumber, concern.site->line});
    const std::string line = explainConcern(concern, "/srv/bbs", ConfigurationLook{}, FileLook{}, false);
    EXPECT_EQ(line, "in /srv/bbs: running short of memory: Out of string space; hint: the run ran out of memory: raise "
                    "the limit it is given (ulimit -v, MemoryMax=)");
}

}  // namespace
}  // namespace brelna::nightly
