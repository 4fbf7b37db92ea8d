// Symbolic links in the names the program opens. A link that another user
// planted in the board's directory (or in a directory of a name) is refused
// with "Path/File access error", and nothing is opened, created or written
// through it; a link that the running user owns, or that the owner of the
// directory holding it owns, is followed. The run is root here, as a nightly
// job often is; the planted links belong to other users (lchown).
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

void ownDirectory(const std::string& dir, uid_t owner) { ASSERT_EQ(::chown(dir.c_str(), owner, owner), 0); }

// Everything under dir, links not followed: a file's bytes, a link's target
// and owner, a directory's owner.
std::map<std::string, std::string> tree(const std::string& dir) {
    std::map<std::string, std::string> t;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string path = e.path().string();
        const std::string name = path.substr(dir.size());
        struct stat st {};
        ::lstat(path.c_str(), &st);
        const std::string owner = " (uid " + std::to_string(st.st_uid) + ")";
        if (S_ISLNK(st.st_mode))
            t[name] = "link to " + std::filesystem::read_symlink(e.path()).string() + owner;
        else if (S_ISDIR(st.st_mode))
            t[name] = "directory" + owner;
        else
            t[name] = readFile(path);
    }
    return t;
}

using Tree = std::map<std::string, std::string>;

// The entries that differ between two trees, each with what it holds after
// (a file's bytes shown in full only when short); "" when none differ.
std::string differences(const Tree& before, const Tree& after) {
    std::string d;
    auto brief = [](const std::string& v) { return v.size() <= 80 ? shown(v) : std::to_string(v.size()) + " bytes"; };
    for (const auto& [name, value] : after) {
        const auto was = before.find(name);
        if (was == before.end())
            d += name + " is new: " + brief(value) + "\n";
        else if (was->second != value)
            d += name + " changed: " + brief(was->second) + " -> " + brief(value) + "\n";
    }
    for (const auto& [name, value] : before)
        if (!after.count(name)) d += name + " is gone\n";
    return d;
}

// A bulletin as the layout frames it: 17 lines, the three at the top and the
// two at the bottom those of every bulletin.
bool isBulletin(const std::string& bytes) {
    const std::vector<std::string> fixed = splitLines(workedExampleBulletin());
    const std::vector<std::string> lines = splitLines(bytes);
    if (lines.size() != 17) return false;
    for (std::size_t i : {0, 1, 2, 15, 16})
        if (lines[i] != fixed[i]) return false;
    return true;
}

bool runningAsRoot() { return ::geteuid() == 0; }

TEST(LinkRule, PlantedLinksAreRefused) {
    if (!runningAsRoot()) GTEST_SKIP() << "links owned by another user need root to be made (lchown)";
    struct Case {
        const char* name;
        std::function<void(const Site&)> prepare;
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
        {"the bulletin, a link of a third user in a directory another user owns",
         [](const Site& s) {
             s.lay();
             std::filesystem::remove(s.board + "/BDAY.BBS");
             ownDirectory(s.board, stranger);
             plant(s.outside + "/PRECIOUS", s.board + "/BDAY.BBS", otherStranger);
         }},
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
        c.prepare(site);
        const auto before = tree(site.top.path);
        const RunResult r = run(site.board);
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
    };
    const std::vector<Case> cases = {
        {"the bulletin, a link the running user owns in a directory another user owns",
         [](const Site& s) {
             s.lay();
             std::filesystem::remove(s.board + "/BDAY.BBS");
             ownDirectory(s.board, stranger);
             plant(s.outside + "/PRECIOUS", s.board + "/BDAY.BBS", ::geteuid());
         },
         "/OUTSIDE/PRECIOUS"},
        {"the bulletin, a link the directory's owner owns",
         [](const Site& s) {
             s.lay();
             std::filesystem::remove(s.board + "/BDAY.BBS");
             ownDirectory(s.board, stranger);
             plant("../OUTSIDE/PRECIOUS", s.board + "/BDAY.BBS", stranger);
         },
         "/OUTSIDE/PRECIOUS"},
        {"a directory of the bulletin's name, a link the directory's owner owns",
         [](const Site& s) {
             s.lay("", "GEN\\BDAY");
             ownDirectory(s.board, stranger);
             plant(s.outside, s.board + "/GEN", stranger);
         },
         "/OUTSIDE/BDAY.BBS"},
        {"the user file, a link the running user owns, through a link of the directory's owner",
         [](const Site& s) {
             s.lay();
             std::filesystem::rename(s.board + "/USERS.DAT", s.outside + "/USERS.DAT");
             ownDirectory(s.outside, stranger);
             plant("../OUTSIDE/HOP", s.board + "/USERS.DAT", ::geteuid());
             plant("USERS.DAT", s.outside + "/HOP", stranger);
         },
         "/BOARD/BDAY.BBS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Site site;
        c.prepare(site);
        auto expected = tree(site.top.path);
        const RunResult r = run(site.board);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, plainBanner());
        auto after = tree(site.top.path);
        ASSERT_TRUE(after.count(c.written)) << c.written;
        EXPECT_TRUE(isBulletin(after[c.written])) << shown(after[c.written]);
        // Only the bulletin's file has changed (or appeared).
        expected[c.written] = after[c.written];
        EXPECT_EQ(differences(expected, after), "");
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
