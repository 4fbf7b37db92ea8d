// SPDX-License-Identifier: MIT
// A run as root against a second user who can write somewhere on its path.
// Each case acts out one of her ways to turn root's run against the
// machine: a directory, a link or a configuration of hers where root's run
// looks. A run as root trusts only what only root can change, so every one
// ends with "Path/File access error" before anything is opened, created or
// written through what she made: the root-only file she aims at keeps its
// bytes and its modification time, and nothing anywhere is new or changed.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/board.h"
#include "support/own_mounts.h"

namespace brelna::test {
namespace {

constexpr uid_t her = 65534;       // the second user
constexpr gid_t boardGroup = 65533;  // a group she is not in

const std::string oldBulletin = "the old bulletin\r\n";
const std::vector<User> users{{"03/15/70", 10}, {"07/04/80", 20}, {"12/25/90", 30}};
const std::vector<User> secretUsers{{"05/05/55", 10}, {"05/06/66", 10}};

// The site: the board BOARD (the working directory of the run); ROOTONLY,
// a directory only root can enter, with KEEP.BBS (a file of the machine
// that she wants overwritten) and SECRET.DAT (one she wants read); and
// HERS, a directory of her own. She can reach the board and her directory.
struct Site {
    TempDir top;
    std::string board = top.at("BOARD");
    std::string rootOnly = top.at("ROOTONLY");
    std::string keep = rootOnly + "/KEEP.BBS";
    std::string hers = top.at("HERS");

    Site() {
        ::chmod(top.path.c_str(), 0755);
        ::mkdir(board.c_str(), 0755);
        ::mkdir(rootOnly.c_str(), 0700);
        writeFile(keep, "a file of the machine that only root may change\n");
        writeFile(rootOnly + "/SECRET.DAT", userFile(secretUsers));
        ::chmod(keep.c_str(), 0600);
        ::mkdir(hers.c_str(), 0755);
        ::chown(hers.c_str(), her, her);
    }
    // The operator's board: the configuration (under `name`), the user
    // file and an old bulletin, all root's.
    void lay(std::string_view userPrefix = "", std::string_view bulletinPrefix = "BDAY",
             std::string_view name = "BRELNA.CFG") const {
        writeFile(board + "/" + std::string(name), config(userPrefix, bulletinPrefix, "100"));
        writeFile(board + "/USERS.DAT", userFile(users));
        writeFile(board + "/BDAY.BBS", oldBulletin);
    }
};

void mode(const std::string& path, mode_t m) { ASSERT_EQ(::chmod(path.c_str(), m), 0) << path; }
void own(const std::string& path, uid_t owner, gid_t group) {
    ASSERT_EQ(::lchown(path.c_str(), owner, group), 0) << path;
}
void linkAs(const std::string& target, const std::string& at) {
    if (::symlink(target.c_str(), at.c_str()) != 0) throw std::runtime_error("symlink " + at);
}
void makeDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("mkdir " + path);
}

// In a board of the given mode, her directory GEN, spelled as line 3 spells
// it, beside the operator's gen, with her link to the root-only file in it.
std::function<void(const Site&)> herGenBesideGen(mode_t boardMode) {
    return [boardMode](const Site& s) {
        s.lay("", "GEN\\BDAY");
        makeDirectory(s.board + "/gen");
        writeFile(s.board + "/gen/BDAY.BBS", oldBulletin);
        mode(s.board, boardMode);
        actAs(her, [&] {
            makeDirectory(s.board + "/GEN");
            linkAs(s.keep, s.board + "/GEN/BDAY.BBS");
        });
    };
}

TEST(RootRun, ASecondUsersWaysInAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "the rules are those of a run as root; a second user needs root to act";
    struct Case {
        const char* name;
        std::function<void(const Site&)> prepare;
    };
    const std::vector<Case> cases = {
        {"in a world-writable board, her GEN spelled exactly, beside the operator's gen", herGenBesideGen(0777)},
        {"in a sticky world-writable board, her GEN spelled exactly, beside the operator's gen",
         herGenBesideGen(01777)},
        {"in a world-writable board, the operator's GEN moved aside and hers in its place",
         [](const Site& s) {
             s.lay("", "GEN\\BDAY");
             makeDirectory(s.board + "/GEN");
             writeFile(s.board + "/GEN/BDAY.BBS", oldBulletin);
             mode(s.board, 0777);
             actAs(her, [&] {
                 std::filesystem::rename(s.board + "/GEN", s.board + "/OLDGEN");
                 makeDirectory(s.board + "/GEN");
                 linkAs(s.keep, s.board + "/GEN/BDAY.BBS");
             });
         }},
        {"in a world-writable board, her BRELNA.CFG beside the operator's brelna.cfg",
         [](const Site& s) {
             s.lay("", "BDAY", "brelna.cfg");
             mode(s.board, 0777);
             actAs(her, [&] {
                 writeFile(s.board + "/BRELNA.CFG", config("", "..\\HERS\\BDAY", "100"));
                 linkAs(s.keep, s.hers + "/BDAY.BBS");
             });
         }},
        {"line 2 names her directory, where the user file is her link to a root-only file",
         [](const Site& s) {
             s.lay("..\\HERS\\");
             actAs(her, [&] { linkAs(s.rootOnly + "/SECRET.DAT", s.hers + "/USERS.DAT"); });
         }},
        {"line 3 names her directory, where the bulletin is her link to a root-only file",
         [](const Site& s) {
             s.lay("", "..\\HERS\\BDAY");
             actAs(her, [&] { linkAs(s.keep, s.hers + "/BDAY.BBS"); });
         }},
        {"a board she owns, the bulletin her link to a root-only file",
         [](const Site& s) {
             s.lay();
             for (const char* name : {"", "/BRELNA.CFG", "/USERS.DAT", "/BDAY.BBS"}) own(s.board + name, her, her);
             actAs(her, [&] {
                 std::filesystem::remove(s.board + "/BDAY.BBS");
                 linkAs(s.keep, s.board + "/BDAY.BBS");
             });
         }},
        {"her BRELNA.CFG, no link, naming a bulletin in a root-only directory",
         [](const Site& s) {
             s.lay("", "..\\ROOTONLY\\KEEP");
             own(s.board + "/BRELNA.CFG", her, her);
         }},
        {"root's BRELNA.CFG that its group can write, naming a bulletin in a root-only directory",
         [](const Site& s) {
             s.lay("", "..\\ROOTONLY\\KEEP");
             own(s.board + "/BRELNA.CFG", 0, boardGroup);
             mode(s.board + "/BRELNA.CFG", 0664);
         }},
        {"the bulletin her link in the directory's group, in a board of root's that its group cannot write",
         [](const Site& s) {
             s.lay();
             own(s.board, 0, boardGroup);
             std::filesystem::remove(s.board + "/BDAY.BBS");
             linkAs(s.keep, s.board + "/BDAY.BBS");
             own(s.board + "/BDAY.BBS", her, boardGroup);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Site site;
        c.prepare(site);
        struct stat kept {};
        ASSERT_EQ(::stat(site.keep.c_str(), &kept), 0);
        const std::string keptBytes = readFile(site.keep);
        const Tree before = tree(site.top.path);
        const RunResult r = run(site.board);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(reportedMessages(r.output), std::vector<std::string>{"Path/File access error"}) << r.output;
        struct stat after {};
        ASSERT_EQ(::stat(site.keep.c_str(), &after), 0);
        EXPECT_EQ(readFile(site.keep), keptBytes);
        EXPECT_EQ(after.st_mtim.tv_sec, kept.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, kept.st_mtim.tv_nsec);
        // Nothing new, nothing changed: not the old bulletin, not her files.
        EXPECT_EQ(differences(before, tree(site.top.path)), "");
    }
}

// A board where the run would create the user file and the bulletin: in a
// directory that root may not trust, neither is made.
TEST(RootRun, AnUntrustedBoardIsRefusedBeforeAnythingIsCreated) {
    if (::geteuid() != 0) GTEST_SKIP() << "the rules are those of a run as root";
    struct Case {
        const char* name;
        uid_t owner;
        mode_t mode;
    };
    for (const Case c : {Case{"a board another user owns", her, 0755}, Case{"a board its group can write", 0, 0775},
                         Case{"a sticky world-writable board", 0, 01777}}) {
        SCOPED_TRACE(c.name);
        Site site;
        writeFile(site.board + "/BRELNA.CFG", config("", "BDAY", "100"));
        own(site.board, c.owner, c.owner == 0 ? boardGroup : c.owner);
        mode(site.board, c.mode);
        const RunResult r = run(site.board);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(reportedMessages(r.output), std::vector<std::string>{"Path/File access error"}) << r.output;
        EXPECT_EQ(entries(site.board), std::vector<std::string>{"BRELNA.CFG"});
    }
}

// A root of the test's own: the built brelna and the libraries it loads,
// the board at /BOARD (root's, 0755), and /proc, which a sanitized build
// reads. The run is started in the board with this directory as its /.
struct OwnRoot {
    TempDir top;
    std::string board = top.at("BOARD");

    OwnRoot() {
        std::vector<std::string> needed = {binaryPath()};
        const RunResult libraries = runWith("/", {.program = "/usr/bin/ldd", .args = {binaryPath()}});
        if (libraries.status != 0) throw std::runtime_error("ldd: " + libraries.errors);
        // Each library by its path: the words of the listing that start with "/".
        std::istringstream words(libraries.output);
        for (std::string word; words >> word;)
            if (word.front() == '/') needed.push_back(word);
        if (libraries.output.find("/ld-linux") == std::string::npos)
            throw std::runtime_error("no loader in what ldd lists: " + libraries.output);
        for (const std::string& file : needed) {
            const std::string inside = file == binaryPath() ? top.at("brelna") : top.path + file;
            std::filesystem::create_directories(std::filesystem::path(inside).parent_path());
            std::filesystem::copy_file(file, inside);
        }
        ::mkdir(board.c_str(), 0755);
        ::mkdir(top.at("proc").c_str(), 0555);
        bindMount("/proc", top.at("proc"));
        writeFile(board + "/BRELNA.CFG", config("", "..\\BDAY", "100"));
        writeFile(board + "/USERS.DAT", userFile(users));
    }
    ~OwnRoot() { ::umount2(top.at("proc").c_str(), MNT_DETACH); }
};

// A line 3 that climbs out of the board (..\BDAY) names a bulletin in /: a
// run as root writes it there only when / is root's alone. A / that everybody
// may write, sticky or not, is refused, and nothing is created in it.
TEST(RootRun, ABulletinThatClimbsIntoAWorldWritableRootIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "the rules are those of a run as root, in a root of its own (chroot)";
    struct Case {
        const char* name;
        mode_t rootMode;
        bool refused;
    };
    for (const Case c : {Case{"a world-writable /", 0777, true}, Case{"a sticky world-writable /", 01777, true},
                         Case{"a / of root's alone", 0755, false}}) {
        SCOPED_TRACE(c.name);
        OwnRoot root;
        mode(root.top.path, c.rootMode);
        const std::vector<std::string> before = entries(root.top.path);
        const RunResult r = runWith(
            "/", {.program = "/usr/bin/unshare", .args = {"--root=" + root.top.path, "--wd=/BOARD", "/brelna"}});
        ASSERT_EQ(r.status, 0) << r.errors;
        EXPECT_EQ(r.errors, "");
        if (c.refused) {
            EXPECT_EQ(reportedMessages(r.output), std::vector<std::string>{"Path/File access error"}) << r.output;
            EXPECT_EQ(entries(root.top.path), before);
        } else {
            EXPECT_EQ(r.output, plainBanner());
            EXPECT_EQ(readFile(root.top.at("BDAY.BBS")), bulletinOfOneUserIn({3, 7, 12}));
        }
        EXPECT_EQ(entries(root.board), (std::vector<std::string>{"BRELNA.CFG", "USERS.DAT"}));
    }
}

}  // namespace
}  // namespace brelna::test
