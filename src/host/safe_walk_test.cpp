// SPDX-License-Identifier: MIT
#include "host/safe_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/working_directory.h"

namespace brelna::host {
namespace {

// Checks the descriptor-based walk against real files, links and directories made under the
// working directory. The fixture opens that directory once through openStart and keeps the
// descriptor in here_, where the tests begin their walks. The base's SetUp has to run first,
// because here_ stands for whatever the working directory is at that moment; here_ is closed
// before the base tears down. File contents and failures both come back as strings, so one table
// column can expect either. The tests that change owners or depend on root's rule skip themselves
// in any other run.
class SafeWalk : public test::WorkingDirectoryTest {
protected:
    void SetUp() override {
        WorkingDirectoryTest::SetUp();
        here_ = openStart(true);
        ASSERT_EQ(here_.error, 0);
    }
    void TearDown() override {
        closeDirectory(here_.fd);
        WorkingDirectoryTest::TearDown();
    }
    // The arguments stand in symlink's order, target first. A failed assertion leaves only this
    // helper: the test is marked as failed, but its caller goes on.
    static void link(const std::string& target, const std::string& at) {
        ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
    }
    // What reading the entry gives: its bytes, or "errno N".
    std::string readThrough(const std::string& name) const {
        const WalkResult w = openEntry(here_.fd, name, O_RDONLY);
        if (w.fd < 0) return "errno " + std::to_string(w.error);
        char buffer[64];
        const ssize_t n = ::read(w.fd, buffer, sizeof buffer);
        ::close(w.fd);
        // A read that fails (n is -1) gives the empty string, as an empty file does; only errors
        // of the open appear as "errno N". Contents past 64 bytes are cut off.
        return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    WalkResult here_;
};

std::string errnoText(int error) { return "errno " + std::to_string(error); }

TEST_F(SafeWalk, LinksOfTheRunningUserAreFollowedAsTheKernelWould) {
    std::filesystem::create_directories("A/B");
    writeFile("A/B/F", "f");
    writeFile("TOP", "top");
    const std::string top = (dir_ / "TOP").string();
    struct Case {
        const char* link;
        std::string target;
        std::string read;
    };
    const Case cases[] = {
        {"REL", "A/B/F", "f"},
        {"DOTS", "A/B/../B/./F", "f"},
        {"SLASHES", "A//B///F", "f"},
        {"ABS", top, "top"},
        {"UP", "A/../TOP", "top"},
        {"CHAIN", "REL", "f"},
        {"DANGLING", "A/NONE", errnoText(ENOENT)},
        {"THROUGHFILE", "TOP/X", errnoText(ENOTDIR)},
        {"SELF", "SELF", errnoText(ELOOP)},
    };
    // symlink does not look at its target, so the dangling link and the one naming itself can be
    // made like the others. SELF leads back to itself until the count of links passes maxLinks,
    // which ends the walk with ELOOP.
    for (const Case& c : cases) link(c.target, c.link);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(readThrough(c.link), c.read);
    }
}

TEST_F(SafeWalk, AtMostFortyLinksInARow) {
    writeFile("F", "end");
    link("F", "L0");
    // Reading L0 follows one link, so reading Li follows i + 1. L39 brings the count to 40, which
    // is not above maxLinks; L40 brings it to 41, and follow gives ELOOP before it reads that last
    // link's target.
    for (int i = 1; i <= 40; ++i) link("L" + std::to_string(i - 1), "L" + std::to_string(i));
    EXPECT_EQ(readThrough("L39"), "end");  // 40 links
    EXPECT_EQ(readThrough("L40"), errnoText(ELOOP));
}

TEST_F(SafeWalk, DirectoryParts) {
    std::filesystem::create_directories("REAL/SUB");
    writeFile("FILE", "x");
    link("REAL", "VIA");
    // The trailing slash leaves an empty last part, which targetDirectory turns into ".": it walks
    // VIA (itself a link) and SUB, then opens "." there.
    link("VIA/SUB/", "DEEP");
    link("NONE", "BROKEN");
    struct Case {
        const char* name;
        int error;
    };
    // The empty name opens "." anew, so closing that result leaves here_ open.
    for (const Case c : {Case{"REAL", 0}, Case{"VIA", 0}, Case{"DEEP", 0}, Case{"", 0}, Case{"NONE", ENOENT},
                         Case{"BROKEN", ENOENT}, Case{"FILE", ENOTDIR}}) {
        SCOPED_TRACE(c.name);
        const WalkResult w = openDirectory(here_.fd, c.name);
        EXPECT_EQ(w.error, c.error);
        EXPECT_EQ(w.fd >= 0, c.error == 0);
        closeDirectory(w.fd);
    }
}

TEST_F(SafeWalk, CreatingNeverFollowsALink) {
    link("TARGET", "NEW");
    // O_EXCL makes openat answer EEXIST for the link, not ELOOP, so entryBelow returns at once and
    // never reaches follow.
    const WalkResult w = openEntry(here_.fd, "NEW", O_WRONLY | O_CREAT | O_EXCL, 0666);
    EXPECT_EQ(w.error, EEXIST);
    EXPECT_FALSE(std::filesystem::exists("TARGET"));
    const WalkResult made = openEntry(here_.fd, "MADE", O_WRONLY | O_CREAT | O_EXCL, 0666);
    EXPECT_EQ(made.error, 0);
    closeDirectory(made.fd);
    EXPECT_TRUE(std::filesystem::is_regular_file("MADE"));
}

TEST_F(SafeWalk, LinksOfOtherUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "links owned by another user need root to be made (lchown)";
    writeFile("F", "f");
    std::filesystem::create_directory("D");
    // lchown changes the link itself; chown would follow it and give away F or D instead.
    auto owned = [](const char* at, uid_t owner) { ASSERT_EQ(::lchown(at, owner, owner), 0); };
    link("F", "STRANGER");
    owned("STRANGER", 65534);
    link("D", "STRANGERDIR");
    owned("STRANGERDIR", 65534);
    // F and D still belong to root, so what is refused here is the link, before its target is
    // read.
    EXPECT_EQ(readThrough("STRANGER"), errnoText(EACCES));
    EXPECT_EQ(openDirectory(here_.fd, "STRANGERDIR").error, EACCES);

    // The owner of the directory that holds a link does not count: in a run
    // as root, a directory another user owns is refused before any link in
    // it is looked at.
    std::filesystem::create_directory("OWNED");
    ASSERT_EQ(::chown("OWNED", 65534, 65534), 0);
    EXPECT_EQ(openDirectory(here_.fd, "OWNED").error, EACCES);
}

// A run as root walks only through directories that root owns and no one
// else can write, whether a name or a link's target leads there.
TEST_F(SafeWalk, RootTrustsOnlyDirectoriesThatOnlyRootCanChange) {
    if (::geteuid() != 0) GTEST_SKIP() << "the rule is that of a run as root";
    struct Case {
        const char* name;
        uid_t owner;
        mode_t mode;
        int error;
    };
    const Case cases[] = {
        {"ROOTS", 0, 0755, 0},
        {"PRIVATE", 0, 0700, 0},
        {"SETGID", 0, 02755, 0},
        {"GROUPW", 0, 0775, EACCES},
        {"OTHERW", 0, 0757, EACCES},
        {"STICKY", 0, 01777, EACCES},
        {"HERS", 65534, 0755, EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(std::filesystem::create_directory(c.name));
        std::filesystem::create_directory(std::string(c.name) + "/SUB");
        writeFile(std::string(c.name) + "/F", "f");
        ASSERT_EQ(::chown(c.name, c.owner, c.owner), 0);
        // chmod sets the exact mode, which the umask could have trimmed at creation. It comes
        // after chown, which POSIX allows to clear the set-group-ID bit that SETGID needs.
        ASSERT_EQ(::chmod(c.name, c.mode), 0);
        const WalkResult w = openDirectory(here_.fd, c.name);
        EXPECT_EQ(w.error, c.error);
        closeDirectory(w.fd);
        // Reached through a link of root's, the directory on the way and the
        // one at the end.
        const std::string via = std::string("VIA") + c.name;
        // For GROUPW the target is GROUPW/SUB: the walk is refused at GROUPW and never opens SUB.
        link(std::string(c.name) + "/SUB", via);
        const WalkResult v = openDirectory(here_.fd, via);
        EXPECT_EQ(v.error, c.error);
        closeDirectory(v.fd);
        link(std::string(c.name) + "/F", via + "F");
        EXPECT_EQ(readThrough(via + "F"), c.error == 0 ? "f" : errnoText(c.error));
    }

    // The start directory is checked as well.
    ASSERT_EQ(::chmod(".", 0775), 0);
    // The start is opened again because here_ was checked in SetUp, before the mode changed; only
    // a new openStart sees 0775.
    const WalkResult start = openStart(true);
    EXPECT_EQ(start.error, EACCES);
    closeDirectory(start.fd);
    ASSERT_EQ(::chmod(".", 0700), 0);
}

// The owner's rule: his directories and root's, writable by no one else and
// not sticky; the directory it refuses is handed back, open, whether a name
// or a link's target led there.
TEST_F(SafeWalk, TheOwnersRuleHandsBackTheDirectoryItRefuses) {
    if (::geteuid() != 0) GTEST_SKIP() << "directories of other users need root to be made (chown)";
    constexpr uid_t owner = 65534, stranger = 65533;
    struct Case {
        const char* name;
        uid_t uid;
        mode_t mode;
        bool trusted;
    };
    const Case cases[] = {
        {"HIS", owner, 0755, true},      {"ROOTS", 0, 0700, true},      {"GROUPW", owner, 0775, false},
        {"OTHERW", 0, 0757, false},      {"STICKY", owner, 01755, false}, {"THEIRS", stranger, 0755, false},
    };
    // This rule governs directories only. mayFollow takes no rule, so links are judged the same
    // way whichever one is passed.
    const TrustRule rule = ownerRule(owner);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(std::filesystem::create_directory(c.name));
        writeFile(std::string(c.name) + "/F", "f");
        ASSERT_EQ(::chown(c.name, c.uid, c.uid), 0);
        ASSERT_EQ(::chmod(c.name, c.mode), 0);
        struct stat made {};
        ASSERT_EQ(::stat(c.name, &made), 0);
        link(std::string(c.name) + "/F", std::string("VIA") + c.name);
        for (const bool byLink : {false, true}) {
            // Each walk needs a fresh Untrusted: a refused directory is stored only while fd is
            // still negative, and otherwise closed. Its destructor closes the kept descriptor at
            // the end of each pass.
            Untrusted refused;
            const WalkResult w = byLink
                                     ? openEntry(here_.fd, std::string("VIA") + c.name, O_RDONLY, 0, {rule, &refused})
                                     : openDirectory(here_.fd, c.name, {rule, &refused});
            // On a refusal w.fd is -1 and the open directory sits in refused.fd, so this close
            // does not touch it.
            closeDirectory(w.fd);
            EXPECT_EQ(w.error, c.trusted ? 0 : EACCES) << byLink;
            ASSERT_EQ(refused.fd >= 0, !c.trusted) << byLink;
            if (!c.trusted) {
                // Equal inode numbers show that the directory handed back is the one the link's
                // target passes through, not the link or F.
                EXPECT_EQ(refused.status.st_ino, made.st_ino) << byLink;
            }
        }
    }
    // The run's own rule, as root, still refuses a directory of his.
    EXPECT_EQ(openDirectory(here_.fd, "HIS").error, EACCES);
}

}  // namespace
}  // namespace brelna::host
