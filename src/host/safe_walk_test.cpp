#include "host/safe_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/working_directory.h"

namespace brelna::files {
namespace {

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
    static void link(const std::string& target, const std::string& at) {
        ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
    }
    // What reading the entry gives: its bytes, or "errno N".
    std::string readThrough(const std::string& name) const {
        const Walked w = openEntry(here_.fd, name, O_RDONLY);
        if (w.fd < 0) return "errno " + std::to_string(w.error);
        char buffer[64];
        const ssize_t n = ::read(w.fd, buffer, sizeof buffer);
        ::close(w.fd);
        return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    Walked here_;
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
    for (const Case& c : cases) link(c.target, c.link);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(readThrough(c.link), c.read);
    }
}

TEST_F(SafeWalk, AtMostFortyLinksInARow) {
    writeFile("F", "end");
    link("F", "L0");
    for (int i = 1; i <= 40; ++i) link("L" + std::to_string(i - 1), "L" + std::to_string(i));
    EXPECT_EQ(readThrough("L39"), "end");  // 40 links
    EXPECT_EQ(readThrough("L40"), errnoText(ELOOP));
}

TEST_F(SafeWalk, DirectoryParts) {
    std::filesystem::create_directories("REAL/SUB");
    writeFile("FILE", "x");
    link("REAL", "VIA");
    link("VIA/SUB/", "DEEP");
    link("NONE", "BROKEN");
    struct Case {
        const char* name;
        int error;
    };
    for (const Case c : {Case{"REAL", 0}, Case{"VIA", 0}, Case{"DEEP", 0}, Case{"", 0}, Case{"NONE", ENOENT},
                         Case{"BROKEN", ENOENT}, Case{"FILE", ENOTDIR}}) {
        SCOPED_TRACE(c.name);
        const Walked w = openDirectory(here_.fd, c.name);
        EXPECT_EQ(w.error, c.error);
        EXPECT_EQ(w.fd >= 0, c.error == 0);
        closeDirectory(w.fd);
    }
}

TEST_F(SafeWalk, CreatingNeverFollowsALink) {
    link("TARGET", "NEW");
    const Walked w = openEntry(here_.fd, "NEW", O_WRONLY | O_CREAT | O_EXCL, 0666);
    EXPECT_EQ(w.error, EEXIST);
    EXPECT_FALSE(std::filesystem::exists("TARGET"));
    const Walked made = openEntry(here_.fd, "MADE", O_WRONLY | O_CREAT | O_EXCL, 0666);
    EXPECT_EQ(made.error, 0);
    closeDirectory(made.fd);
    EXPECT_TRUE(std::filesystem::is_regular_file("MADE"));
}

TEST_F(SafeWalk, LinksOfOtherUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "links owned by another user need root to be made (lchown)";
    writeFile("F", "f");
    std::filesystem::create_directory("D");
    auto owned = [](const char* at, uid_t owner) { ASSERT_EQ(::lchown(at, owner, owner), 0); };
    link("F", "STRANGER");
    owned("STRANGER", 65534);
    link("D", "STRANGERDIR");
    owned("STRANGERDIR", 65534);
    EXPECT_EQ(readThrough("STRANGER"), errnoText(EACCES));
    EXPECT_EQ(openDirectory(here_.fd, "STRANGERDIR").error, EACCES);

    // In a directory that the link's owner owns, the link is followed.
    std::filesystem::create_directory("OWNED");
    ASSERT_EQ(::chown("OWNED", 65534, 65534), 0);
    link("../F", "OWNED/HIS");
    owned("OWNED/HIS", 65534);
    link("../F", "OWNED/THIRD");
    owned("OWNED/THIRD", 65533);
    const Walked owner = openDirectory(here_.fd, "OWNED");
    ASSERT_EQ(owner.error, 0);
    const Walked his = openEntry(owner.fd, "HIS", O_RDONLY);
    EXPECT_EQ(his.error, 0);
    closeDirectory(his.fd);
    EXPECT_EQ(openEntry(owner.fd, "THIRD", O_RDONLY).error, EACCES);
    closeDirectory(owner.fd);
}

}  // namespace
}  // namespace brelna::files
