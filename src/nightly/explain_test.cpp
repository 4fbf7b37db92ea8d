#include "nightly/explain.h"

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
// first directory, or the configuration, that the rule refuses.
TEST(ExplainRootRun, TheHintNamesWhatTheRuleRefuses) {
    if (::geteuid() != 0) GTEST_SKIP() << "making files of another user needs root";
    struct Case {
        const char* what;
        const char* change;  // what is made untrusted
        Subject subject;
        const char* hint;    // {d} is the board's directory; "" for no root-run hint
    };
    const Case cases[] = {
        {"the board's directory of another user", "dir-owner", Subject::Configuration,
         "the directory {d} is owned by uid 4321"},
        {"the board's directory writable by its group", "dir-group", Subject::Configuration,
         "the directory {d} may be written by its group"},
        {"a configuration of another user", "cfg-owner", Subject::Configuration,
         "BRELNA.CFG {d}/BRELNA.CFG is owned by uid 4321"},
        {"a user file's directory writable by others", "sub-other", Subject::UserFile,
         "the directory {d}/DATA may be written by others"},
        {"everything root's", "none", Subject::UserFile, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::TempDir board("brelna-explain");
        const std::string& d = board.path;
        std::filesystem::create_directory(d + "/DATA");
        ::chmod((d + "/DATA").c_str(), 0755);
        std::ofstream(d + "/BRELNA.CFG") << "Board\r\nDATA\\\r\nBDAY\r\n100\r\n\r\n";
        const std::string change = c.change;
        int changed = 0;
        if (change == "dir-owner") changed = ::chown(d.c_str(), 4321, 0);
        if (change == "dir-group") changed = ::chmod(d.c_str(), 0770);
        if (change == "cfg-owner") changed = ::chown((d + "/BRELNA.CFG").c_str(), 4321, 0);
        if (change == "sub-other") changed = ::chmod((d + "/DATA").c_str(), 0777);
        ASSERT_EQ(changed, 0);

        ConfigurationLook configuration;
        configuration.path = d + "/BRELNA.CFG";
        configuration.lines = {"Board", "DATA\\", "BDAY", "100", ""};
        FileLook file;
        file.subject = c.subject;
        if (c.subject == Subject::Configuration) {
            file.name = "BRELNA.CFG";
            file.path = configuration.path;
        } else {
            file.name = "DATA\\USERS.DAT";
            file.full = fullFileName(file.name, WorkingDirectory{true, d});
            file.path = d + "/DATA/USERS.DAT";
        }
        Concern concern;
        concern.site = &siteOf(c.subject, Action::Opening);
        concern.subject = c.subject;
        concern.failure = FatalError{FailureCode::PathFileAccessError, {concern.site->fileNumber, concern.site->line}};
        const std::string line = explainConcern(concern, d, configuration, file, true);
        EXPECT_EQ(explainConcern(concern, d, configuration, file, false).find("--as-owner"), std::string::npos)
            << "a run as another user is not under the rule";
        std::string hint = c.hint;
        for (std::size_t at; (at = hint.find("{d}")) != std::string::npos;) hint.replace(at, 3, d);
        if (hint.empty()) {
            EXPECT_EQ(line.find("--as-owner"), std::string::npos) << line;
        } else {
            EXPECT_NE(line.find("; hint: a run as root trusts only directories that root owns and no one else may "
                                "write, and a BRELNA.CFG that root owns: " +
                                hint + "; run as the board's user, or with brelna-run --as-owner"),
                      std::string::npos)
                << line;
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

// The ending's close of a file is that file's, and only a failure while the
// bulletin is written or closed (by the ending too) may have truncated it.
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
        bool mayBeCut;
    } cases[] = {
        {{reportAt("Device I/O error", siteOf(Subject::Bulletin, Action::Writing)), reportAt("Device I/O error", ending)},
         Subject::Bulletin, true},
        {{reportAt("Device I/O error", siteOf(Subject::Configuration, Action::Reading)),
          reportAt("Device I/O error", ending)},
         Subject::Configuration, false},
        {{reportAt("Disk full", siteOf(Subject::Bulletin, Action::Closing)), reportAt("Disk full", ending)},
         Subject::Bulletin, true},
        // A file whose opening failed is not the one still open.
        {{reportAt("Permission denied", siteOf(Subject::Bulletin, Action::Opening)), reportAt("Disk full", ending)},
         Subject::OpenFile, false},
    };
    for (const auto& c : cases) {
        const std::vector<Concern> concerns = concernsOf(c.reports);
        ASSERT_EQ(concerns.size(), 2u);
        EXPECT_EQ(concerns[1].subject, c.second) << c.reports[0];
        EXPECT_EQ(bulletinMayBeCut(concerns), c.mayBeCut) << c.reports[0];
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
    concern.failure = FatalError{FailureCode::OutOfStringSpace, Place{concern.site->fileNumber, concern.site->line}};
    const std::string line = explainConcern(concern, "/srv/bbs", ConfigurationLook{}, FileLook{}, false);
    EXPECT_EQ(line, "in /srv/bbs: running short of memory: Out of string space; hint: the run ran out of memory: raise "
                    "the limit it is given (ulimit -v, MemoryMax=)");
}

}  // namespace
}  // namespace brelna::nightly
