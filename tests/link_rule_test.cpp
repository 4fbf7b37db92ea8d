// SPDX-License-Identifier: MIT
// Symbolic links in the names the program opens. A link that another user
// planted in the board's directory (or in a directory of a name) is refused
// with "Path/File access error", and nothing is opened, created or written
// through it, even when that user owns the directory that holds the link; a
// link that the running user owns, or that root owns, is followed. The run
// is root here, as a nightly job often is, unless a case runs it as a user
// of the board; the planted links belong to other users (lchown).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/board.h"

namespace brelna::test {
namespace {

constexpr uid_t stranger = 65534;       // the user who plants links
constexpr uid_t otherStranger = 65533;  // a third user

const std::string precious = "bytes of a file the board does not own\n";
const std::string oldBulletin = "the old bulletin\r\n";
const std::vector<User> users{{"03/15/70", 10}, {"07/04/80", 20}, {"12/25/90", 30}};

// A board directory BOARD (the working directory of the run) and a
// directory OUTSIDE beside it, the kind of place a planted link points to.
struct Site {
    TempDir top;
    std::string board = top.at("BOARD");
    std::string outside = top.at("OUTSIDE");
    Site() {
        ::mkdir(board.c_str(), 0755);
        ::mkdir(outside.c_str(), 0755);
        writeFile(outside + "/PRECIOUS", precious);
    }
    // The usual board: the configuration, the user file and an old bulletin.
    void lay(std::string_view userPrefix = "", std::string_view bulletinPrefix = "BDAY") const {
        writeFile(board + "/BRELNA.CFG", config(userPrefix, bulletinPrefix, "100"));
        writeFile(board + "/USERS.DAT", userFile(users));
        writeFile(board + "/BDAY.BBS", oldBulletin);
    }
};

// A link at `at` to `target`, owned by `owner`.
void plant(const std::string& target, const std::string& at, uid_t owner) {
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
    ASSERT_EQ(::lchown(at.c_str(), owner, owner), 0) << at;
}

// `path` owned by `owner` and the group `group` with `mode`.
void give(const std::string& path, uid_t owner, gid_t group, mode_t mode) {
    ASSERT_EQ(::chown(path.c_str(), owner, group), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// The board and its files (those there are) owned by `owner`, and writable
// by the group `group` too: a board that its users share, where the group's
// members can do whatever a run needs and only the link rule stops them.
void share(const Site& s, uid_t owner, gid_t group) {
    give(s.board, owner, group, 0775);
    for (const char* name : {"/BRELNA.CFG", "/USERS.DAT", "/BDAY.BBS"})
        if (exists(s.board + name)) give(s.board + name, owner, group, 0664);
}

bool runningAsRoot() { return ::geteuid() == 0; }

TEST(LinkRule, PlantedLinksAreRefused) {
    if (!runningAsRoot()) GTEST_SKIP() << "links owned by another user need root to be made (lchown)";
    struct Case {
        const char* name;
        std::function<void(const Site&)> prepare;
        int runAs = -1;  // the uid the program runs as; -1: as the test (root)
    };
    const std::vector<Case> cases = {
        {"the bulletin, a link to a file elsewhere",
         [](const Site& s) {
             s.lay();
             std::filesystem::remove(s.board + "/BDAY.BBS");
             plant(s.outside + "/PRECIOUS", s.board + "/BDAY.BBS", stranger);
         }},
        {"the bulletin, a dangling link (nothing is created at its target)",
         [](const Site& s) {
             s.lay();
             std::filesystem::remove(s.board + "/BDAY.BBS");
             plant(s.outside + "/NEW.BBS", s.board + "/BDAY.BBS", stranger);
         }},
        {"the bulletin, a link in small letters found by the letter-case lookup",
         [](const Site& s) {
             s.lay();
             std::filesystem::remove(s.board + "/BDAY.BBS");
             plant(s.outside + "/PRECIOUS", s.board + "/bday.bbs", stranger);
         }},
        {"the bulletin, a link of the running user's to a planted link",
         [](const Site& s) {
             s.lay();
             std::filesystem::remove(s.board + "/BDAY.BBS");
             plant("SECOND", s.board + "/BDAY.BBS", ::geteuid());
             plant(s.outside + "/PRECIOUS", s.board + "/SECOND", stranger);
         }},
        {"a run as the board's owner: the bulletin, a link of another user in its directory",
         [](const Site& s) {
             s.lay();
             std::filesystem::remove(s.board + "/BDAY.BBS");
             share(s, stranger, stranger);
             give(s.outside + "/PRECIOUS", stranger, stranger, 0644);
             plant(s.outside + "/PRECIOUS", s.board + "/BDAY.BBS", otherStranger);
         },
         stranger},
        {"a run as a user of a shared board: the bulletin, a link the directory's owner owns",
         [](const Site& s) {
             s.lay();
             std::filesystem::remove(s.board + "/BDAY.BBS");
             share(s, stranger, otherStranger);
             give(s.outside + "/PRECIOUS", stranger, otherStranger, 0664);
             plant("../OUTSIDE/PRECIOUS", s.board + "/BDAY.BBS", stranger);
         },
         otherStranger},
        {"a run as a user of a shared board: a directory of the bulletin's name, a link the directory's owner owns",
         [](const Site& s) {
             s.lay("", "GEN\\BDAY");
             share(s, stranger, otherStranger);
             give(s.outside, stranger, otherStranger, 0775);
             plant(s.outside, s.board + "/GEN", stranger);
         },
         otherStranger},
        {"a run as a user of a shared board: the user file, its own link, through a link of the directory's owner",
         [](const Site& s) {
             s.lay();
             std::filesystem::rename(s.board + "/USERS.DAT", s.outside + "/USERS.DAT");
             share(s, stranger, otherStranger);
             give(s.outside, stranger, otherStranger, 0775);
             give(s.outside + "/USERS.DAT", stranger, otherStranger, 0664);
             plant("../OUTSIDE/HOP", s.board + "/USERS.DAT", otherStranger);
             plant("USERS.DAT", s.outside + "/HOP", stranger);
         },
         otherStranger},
        {"the user file, a link to a file elsewhere",
         [](const Site& s) {
             s.lay();
             std::filesystem::remove(s.board + "/USERS.DAT");
             plant(s.outside + "/PRECIOUS", s.board + "/USERS.DAT", stranger);
         }},
        {"the user file, a link to a device",
         [](const Site& s) {
             s.lay();
             std::filesystem::remove(s.board + "/USERS.DAT");
             plant("/dev/null", s.board + "/USERS.DAT", stranger);
         }},
        {"the user file, a dangling link (nothing is created at its target)",
         [](const Site& s) {
             s.lay();
             std::filesystem::remove(s.board + "/USERS.DAT");
             plant(s.outside + "/NEW.DAT", s.board + "/USERS.DAT", stranger);
         }},
        {"the configuration file, a link to a good configuration",
         [](const Site& s) {
             s.lay();
             std::filesystem::rename(s.board + "/BRELNA.CFG", s.outside + "/REAL.CFG");
             plant(s.outside + "/REAL.CFG", s.board + "/BRELNA.CFG", stranger);
         }},
        {"a directory of the bulletin's name (GEN\\ a link elsewhere)",
         [](const Site& s) {
             s.lay("", "GEN\\BDAY");
             plant(s.outside, s.board + "/GEN", stranger);
         }},
        {"a directory of the user file's name (GEN\\ a link to a user file's directory)",
         [](const Site& s) {
             s.lay("GEN\\");
             std::filesystem::rename(s.board + "/USERS.DAT", s.outside + "/USERS.DAT");
             plant(s.outside, s.board + "/GEN", stranger);
         }},
        {"a directory reached by a name that climbs out of the board and back in",
         [](const Site& s) {
             s.lay("", "..\\BOARD\\GEN\\BDAY");
             plant(s.outside, s.board + "/GEN", stranger);
         }},
        {"a planted link inside a directory that an allowed link leads to",
         [](const Site& s) {
             s.lay("", "GEN\\BDAY");
             std::filesystem::create_directory(s.outside + "/SUB");
             plant(s.outside + "/SUB", s.board + "/GEN", ::geteuid());
             plant(s.outside + "/PRECIOUS", s.outside + "/SUB/BDAY.BBS", stranger);
         }},
        {"a planted directory link in an allowed link's target",
         [](const Site& s) {
             s.lay("", "GEN\\BDAY");
             plant(s.outside + "/PLANTED/SUB", s.board + "/GEN", ::geteuid());
             std::filesystem::create_directory(s.outside + "/SUB");
             plant(s.outside, s.outside + "/PLANTED", stranger);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Site site;
        if (c.runAs >= 0) ::chmod(site.top.path.c_str(), 0755);  // for that user to reach the board
        c.prepare(site);
        const auto before = tree(site.top.path);
        RunOptions options;
        options.user = c.runAs;
        const RunResult r = runWith(site.board, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(reportedMessages(r.output), std::vector<std::string>{"Path/File access error"}) << r.output;
        // The target's bytes, the old bulletin and every other entry as they were; nothing new.
        EXPECT_EQ(differences(before, tree(site.top.path)), "");
    }
}

TEST(LinkRule, AllowedLinksAreFollowed) {
    if (!runningAsRoot()) GTEST_SKIP() << "links owned by another user need root to be made (lchown)";
    struct Case {
        const char* name;
        std::function<void(const Site&)> prepare;
        const char* written;  // the file, under the site, that receives the bulletin
        int runAs = -1;       // the uid the program runs as; -1: as the test (root)
    };
    const std::vector<Case> cases = {
        {"the bulletin, a link root owns, to a name from the root",
         [](const Site& s) {
             s.lay();
             std::filesystem::remove(s.board + "/BDAY.BBS");
             plant(s.outside + "/PRECIOUS", s.board + "/BDAY.BBS", 0);
         },
         "/OUTSIDE/PRECIOUS"},
        {"a run as a user of a shared board: the bulletin, its own link in a directory another user owns",
         [](const Site& s) {
             s.lay();
             std::filesystem::remove(s.board + "/BDAY.BBS");
             share(s, stranger, otherStranger);
             give(s.outside + "/PRECIOUS", stranger, otherStranger, 0664);
             plant("../OUTSIDE/PRECIOUS", s.board + "/BDAY.BBS", otherStranger);
         },
         "/OUTSIDE/PRECIOUS", otherStranger},
        {"a run as the board's owner: a directory of the bulletin's name, its own link",
         [](const Site& s) {
             s.lay("", "GEN\\BDAY");
             share(s, stranger, stranger);
             give(s.outside, stranger, stranger, 0755);
             plant(s.outside, s.board + "/GEN", stranger);
         },
         "/OUTSIDE/BDAY.BBS", stranger},
        {"a run as the board's owner: the bulletin, a link root owns",
         [](const Site& s) {
             s.lay();
             std::filesystem::remove(s.board + "/BDAY.BBS");
             share(s, stranger, stranger);
             give(s.outside + "/PRECIOUS", stranger, stranger, 0644);
             plant("../OUTSIDE/PRECIOUS", s.board + "/BDAY.BBS", 0);
         },
         "/OUTSIDE/PRECIOUS", stranger},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Site site;
        if (c.runAs >= 0) ::chmod(site.top.path.c_str(), 0755);  // for that user to reach the board
        c.prepare(site);
        auto expected = tree(site.top.path);
        RunOptions options;
        options.user = c.runAs;
        const RunResult r = runWith(site.board, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, plainBanner());
        auto after = tree(site.top.path);
        ASSERT_TRUE(after.count(c.written)) << c.written;
        EXPECT_EQ(readFile(site.top.path + c.written), bulletinOfOneUserIn({3, 7, 12}));
        // Only the bulletin's file has changed (or appeared).
        expected[c.written] = after[c.written];
        EXPECT_EQ(differences(expected, after), "");
    }
}

// A link of the run's own user at the bulletin's name that leads nowhere:
// the bulletin is refused as a link, and nothing is created where it leads.
TEST(LinkRule, ADanglingLinkAtTheBulletinsNameIsAnAccessErrorAndCreatesNothing) {
    for (const char* target : {"NOWHERE.TXT", "MISSING/BDAY.BBS"}) {
        SCOPED_TRACE(target);
        Site site;
        site.lay();
        std::filesystem::remove(site.board + "/BDAY.BBS");
        ASSERT_EQ(::symlink(target, (site.board + "/BDAY.BBS").c_str()), 0);
        const auto before = tree(site.top.path);
        const RunResult r = run(site.board);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(reportedMessages(r.output), std::vector<std::string>{"Path/File access error"}) << r.output;
        EXPECT_EQ(differences(before, tree(site.top.path)), "");
    }
}

// Links that lead round in a circle are followed a bounded number of times,
// then the name is a directory that does not exist, as the host reports it.
TEST(LinkRule, LinksInACircleArePathNotFound) {
    Site site;
    site.lay();
    std::filesystem::remove(site.board + "/BDAY.BBS");
    ASSERT_EQ(::symlink("ROUND", (site.board + "/BDAY.BBS").c_str()), 0);
    ASSERT_EQ(::symlink("BDAY.BBS", (site.board + "/ROUND").c_str()), 0);
    const auto before = tree(site.top.path);
    const RunResult r = run(site.board);
    EXPECT_EQ(reportedMessages(r.output), std::vector<std::string>{"Path not found"}) << r.output;
    EXPECT_EQ(differences(before, tree(site.top.path)), "");
}

}  // namespace
}  // namespace brelna::test
