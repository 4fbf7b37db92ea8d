// SPDX-License-Identifier: MIT
// Real faults, without the shim: a small file system that is full, has no
// inode left or is read-only; standard output that cannot take a byte; user
// files that are no regular files; configuration lines of megabytes. Every
// run ends with status 0 and the right bulletin or the right message.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/board.h"
#include "support/fault_run.h"

namespace brelna::test {
namespace {

constexpr int boardUser = 65533;  // the user of a board that root does not run

const std::vector<User> someUsers{{"03/15/70", 10}, {"07/04/80", 20}, {"12/25/90", 30}};

// The bulletin of someUsers, written out by hand: one user each in March, July
// and December, so each has 33.33 percent, the largest share, whose binary32
// scale 0.877192974 gives 37 cells.
std::string bulletinOfSomeUsers() { return bulletinOfOneUserIn({3, 7, 12}); }

// A tmpfs of a few KiB mounted on a directory of its own for one test, and
// always unmounted; mounting needs root and a system that permits it.
struct SmallDisk {
    TempDir base;
    std::string path;
    bool mounted = false;
    std::string why;

    explicit SmallDisk(const std::string& options) : path(base.at("disk")) {
        if (::mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("mkdir");
        // A tmpfs's root is world-writable and sticky unless told otherwise,
        // and a run as root trusts no directory that others can write.
        const std::string all = options + ",mode=0755";
        if (::mount("brelna-test", path.c_str(), "tmpfs", 0, all.c_str()) == 0)
            mounted = true;
        else
            why = std::string("cannot mount a small tmpfs here (") + std::strerror(errno) + "): it needs root";
    }
    ~SmallDisk() {
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
    std::string at(const std::string& name) const { return path + "/" + name; }
    void readOnly() {
        if (::mount("brelna-test", path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            throw std::runtime_error(std::string("remount read-only: ") + std::strerror(errno));
    }
    // Takes every free block with a file of its own.
    void fill() {
        const int fd = ::open(at("FILLER").c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0) throw std::runtime_error("filler");
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        const std::string byte(1, 'f');
        while (::write(fd, byte.data(), 1) > 0) {
        }
        ::close(fd);
    }
};

#define REQUIRE_MOUNTED(disk) \
    if (!(disk).mounted) GTEST_SKIP() << (disk).why

void writeSmallBoard(const SmallDisk& disk) {
    writeFile(disk.at("BRELNA.CFG"), config("", "BDAY", "100"));
    writeFile(disk.at("USERS.DAT"), userFile(someUsers));
}

// ---- A small file system -------------------------------------------------------

TEST(SmallDisk, FullWhenTheBulletinIsWrittenIsDiskFull) {
    SmallDisk disk("size=16k");
    REQUIRE_MOUNTED(disk);
    writeSmallBoard(disk);
    disk.fill();
    const RunResult r = run(disk.path);
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(reportedMessages(r.output), std::vector<std::string>{"Disk full"});
    // Created, and nothing of it reached the disk.
    EXPECT_EQ(readFile(disk.at("BDAY.BBS")), "");
    EXPECT_EQ(readFile(disk.at("USERS.DAT")), userFile(someUsers));
}

TEST(SmallDisk, AnOldBulletinMakesRoomForTheNewOne) {
    SmallDisk disk("size=16k");
    REQUIRE_MOUNTED(disk);
    writeSmallBoard(disk);
    writeFile(disk.at("BDAY.BBS"), std::string(4000, 'o'));
    disk.fill();
    // The old content is truncated before the first byte is written: its block takes the new one.
    const RunResult r = run(disk.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, plainBanner());
    EXPECT_EQ(readFile(disk.at("BDAY.BBS")), bulletinOfSomeUsers());
}

TEST(SmallDisk, NoEntryLeftForANewFileIsTooManyFiles) {
    // The root directory, the configuration and one more file.
    SmallDisk disk("size=64k,nr_inodes=3");
    REQUIRE_MOUNTED(disk);
    writeFile(disk.at("BRELNA.CFG"), config("", "BDAY", "100"));
    writeFile(disk.at("USERS.DAT"), userFile(someUsers));
    RunResult r = run(disk.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(reportedMessages(r.output), std::vector<std::string>{"Too many files"}) << "the bulletin";
    EXPECT_EQ(entries(disk.path), (std::vector<std::string>{"BRELNA.CFG", "USERS.DAT"}));

    // The user file missing: it cannot be created either.
    ASSERT_EQ(::unlink(disk.at("USERS.DAT").c_str()), 0);
    writeFile(disk.at("OTHER"), "takes the last entry");
    r = run(disk.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(reportedMessages(r.output), std::vector<std::string>{"Too many files"}) << "the user file";
    EXPECT_EQ(entries(disk.path), (std::vector<std::string>{"BRELNA.CFG", "OTHER"}));
}

TEST(SmallDisk, ReadOnlyFileSystemIsWriteProtected) {
    SmallDisk disk("size=64k");
    REQUIRE_MOUNTED(disk);
    writeSmallBoard(disk);
    disk.readOnly();
    // The user file is read through the fallback to reading only; the
    // bulletin cannot be created.
    RunResult r = run(disk.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(reportedMessages(r.output), std::vector<std::string>{"Permission denied"});
    EXPECT_EQ(entries(disk.path), (std::vector<std::string>{"BRELNA.CFG", "USERS.DAT"}));
}

TEST(SmallDisk, ReadOnlyFileSystemIsReadThroughTheFallback) {
    // With the bulletin on standard output the run completes only when the
    // user file was opened for reading only and read whole.
    SmallDisk disk("size=64k");
    REQUIRE_MOUNTED(disk);
    writeFile(disk.at("BRELNA.CFG"), config("", "SCRN:", "100"));
    writeFile(disk.at("USERS.DAT"), userFile(someUsers));
    disk.readOnly();
    const RunResult r = run(disk.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.output, plainBanner() + bulletinOfSomeUsers());
    EXPECT_EQ(readFile(disk.at("USERS.DAT")), userFile(someUsers));
}

TEST(SmallDisk, ReadOnlyFileSystemKeepsAnOldBulletin) {
    SmallDisk disk("size=64k");
    REQUIRE_MOUNTED(disk);
    writeSmallBoard(disk);
    writeFile(disk.at("BDAY.BBS"), "old");
    disk.readOnly();
    const RunResult r = run(disk.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(reportedMessages(r.output), std::vector<std::string>{"Permission denied"});
    EXPECT_EQ(readFile(disk.at("BDAY.BBS")), "old");
}

// ---- Standard output that takes nothing -----------------------------------------

struct Sink {
    const char* name;
    int (*open)();  // a descriptor that refuses every write
};

int fullDevice() { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); }
int closedPipe() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return -1;
    ::close(p[0]);
    return p[1];
}

class RefusingStandardOutput : public ::testing::TestWithParam<Sink> {};

TEST_P(RefusingStandardOutput, TheRunEndsAsUsual) {
    const int out = GetParam().open();
    ASSERT_GE(out, 0);
    RunOptions options;
    options.standardOutput = out;

    TempDir complete;
    writeBoard(complete, someUsers);
    RunResult r = runWith(complete.path, options);
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(complete.at("BDAY.BBS")), bulletinOfSomeUsers());

    // A failing run: the report goes nowhere, the reporter completes.
    TempDir failing;
    writeFile(failing.at("BDAY.BBS"), "old");
    r = runWith(failing.path, options);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(entries(failing.path), std::vector<std::string>{"BDAY.BBS"});
    EXPECT_EQ(readFile(failing.at("BDAY.BBS")), "old");
    ::close(out);
}

// The case's name where a failure shows the parameter.
void PrintTo(const Sink& sink, std::ostream* os) { *os << sink.name; }

INSTANTIATE_TEST_SUITE_P(Sinks, RefusingStandardOutput,
                         ::testing::Values(Sink{"DevFull", fullDevice}, Sink{"ClosedPipe", closedPipe}),
                         [](const ::testing::TestParamInfo<Sink>& param) { return std::string(param.param.name); });

// ---- Standard streams the run was started without -------------------------------

// Without standard output, a file that the run holds open when it fails
// must not take its number: the report line would be written into it.
TEST(ClosedStandardStreams, NoFileReceivesTheReport) {
    struct Case {
        const char* name;
        std::vector<int> closed;
        bool lockBulletin;  // the old bulletin under another process's record lock
    };
    const Case cases[] = {
        {"standard output closed, the scan stops in the user file", {1}, false},
        {"all three closed, the scan stops in the user file", {0, 1, 2}, false},
        {"standard output closed, the old bulletin locked", {1}, true},
        {"all three closed, the old bulletin locked", {0, 1, 2}, true},
    };
    const std::string oldBulletin = "the old bulletin\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Each file in a directory of its own, so that the walk to it lets go of
        // a descriptor before the file is opened.
        ASSERT_EQ(::mkdir(dir.at("DATA").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(dir.at("GEN").c_str(), 0755), 0);
        writeFile(dir.at("BRELNA.CFG"), config("DATA\\", "GEN\\BDAY", "100"));
        const std::string users =
            userFile(c.lockBulletin ? someUsers : std::vector<User>{{"03/15/70", 10}, {"1.5%", 10}});
        writeFile(dir.at("DATA/USERS.DAT"), users);
        writeFile(dir.at("GEN/BDAY.BBS"), oldBulletin);
        std::optional<LockHolder> lock;
        if (c.lockBulletin) lock.emplace(dir.at("GEN/BDAY.BBS"), "fcntl-wr");
        EXPECT_EQ(runWith(dir.path, {.closed = c.closed}).status, 0);
        const std::string usersAfter = readFile(dir.at("DATA/USERS.DAT"));
        EXPECT_TRUE(usersAfter == users) << "the user file now begins " << shown(usersAfter.substr(0, 70));
        EXPECT_EQ(readFile(dir.at("GEN/BDAY.BBS")), oldBulletin);
    }
}

// ---- User files that are no regular files ---------------------------------------

struct Kind {
    const char* name;
    void (*make)(const std::string& path);
    const char* message;
};

void directory(const std::string& path) { ::mkdir(path.c_str(), 0755); }
void fifo(const std::string& path) { ::mkfifo(path.c_str(), 0644); }
void linkToNull(const std::string& path) { ::symlink("/dev/null", path.c_str()); }

class UserFileKind : public ::testing::TestWithParam<Kind> {};

// A directory cannot be opened as the user file; a FIFO and a character
// device have no length, so no records, and nothing to count. A FIFO with no
// writer does not make the run wait.
TEST_P(UserFileKind, IsReportedWithoutAHang) {
    TempDir dir;
    writeFile(dir.at("BRELNA.CFG"), config("", "BDAY", "100"));
    writeFile(dir.at("BDAY.BBS"), "old");
    GetParam().make(dir.at("USERS.DAT"));
    RunOptions options;
    options.deadlineSeconds = 30;
    const RunResult r = runWith(dir.path, options);
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(reportedMessages(r.output), std::vector<std::string>{GetParam().message});
    EXPECT_EQ(readFile(dir.at("BDAY.BBS")), "old");
}

// The case's name where a failure shows the parameter.
void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

INSTANTIATE_TEST_SUITE_P(Kinds, UserFileKind,
                         ::testing::Values(Kind{"Directory", directory, "Path/File access error"},
                                           Kind{"Fifo", fifo, "Overflow"},
                                           Kind{"LinkToCharacterDevice", linkToNull, "Overflow"}),
                         [](const ::testing::TestParamInfo<Kind>& param) { return std::string(param.param.name); });

// ---- Configuration lines of megabytes ---------------------------------------------

struct LongLine {
    const char* name;
    int line;            // 1 to 5
    std::size_t length;  // bytes of that line's text
    bool lineEnd;        // whether CR LF follows it
    const char* message;  // "" for a complete run
};

class LongConfigurationLine : public ::testing::TestWithParam<LongLine> {};

TEST_P(LongConfigurationLine, OutOfStringSpacePastTheLimit) {
    const LongLine& c = GetParam();
    std::vector<std::string> lines{std::string(testBoardName), "", "BDAY", "100", "end"};
    lines[static_cast<std::size_t>(c.line - 1)] = std::string(c.length, c.line == 4 ? '7' : 'x');
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (i + 1 < lines.size() || c.lineEnd) text += "\r\n";
    }
    TempDir dir;
    writeFile(dir.at("BRELNA.CFG"), text);
    writeFile(dir.at("USERS.DAT"), userFile(someUsers));
    writeFile(dir.at("BDAY.BBS"), "old");
    const RunResult r = run(dir.path);
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.status, 0);
    if (std::string(c.message).empty()) {
        EXPECT_EQ(r.output, plainBanner());
        std::string expected = bulletinOfSomeUsers();
        // A long line 1 shows its first 30 bytes in the footer.
        if (c.line == 1) expected.replace(expected.find(testBoardName), 30, std::string(30, 'x'));
        EXPECT_EQ(readFile(dir.at("BDAY.BBS")), expected);
    } else {
        EXPECT_EQ(reportedMessages(r.output), std::vector<std::string>{c.message});
        EXPECT_EQ(readFile(dir.at("BDAY.BBS")), "old");
    }
}

// The case's name where a failure shows the parameter.
void PrintTo(const LongLine& line, std::ostream* os) { *os << line.name; }

INSTANTIATE_TEST_SUITE_P(
    Lines, LongConfigurationLine,
    ::testing::Values(LongLine{"FirstLineAtTheLimit", 1, 32767, true, ""},
                      LongLine{"FirstLineOneByteOver", 1, 32768, true, "Out of string space"},
                      LongLine{"UserPrefixOfFourMegabytes", 2, 4u << 20, true, "Out of string space"},
                      LongLine{"LastLineOfEightMegabytesWithoutLineEnd", 5, 8u << 20, false, "Out of string space"}),
    [](const ::testing::TestParamInfo<LongLine>& param) { return std::string(param.param.name); });

// ---- Configurations of endless NUL bytes ------------------------------------------

// NUL bytes are dropped from a line but count toward the 1 MiB a line may
// take from the file, so a configuration that never ends (a link to
// /dev/zero) or a huge sparse file ends the run with "Out of string space",
// at the statement of the text limit; a line of exactly 1 MiB of NULs is
// an empty line.
TEST(EndlessConfiguration, NulBytesCountTowardTheLineLimit) {
    // The place of the text limit, for comparison: a first line one byte too long.
    std::string textLimitPlace;
    {
        TempDir dir;
        writeFile(dir.at("BRELNA.CFG"), std::string(32768, 'x') + "\r\n\r\nBDAY\r\n100\r\n\r\n");
        const RunResult r = run(dir.path);
        ASSERT_EQ(reportedMessages(r.output), std::vector<std::string>{"Out of string space"});
        textLimitPlace = reportedPlace(r.output);
    }
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> make;  // makes BRELNA.CFG
        bool complete;
        // A run as root trusts no configuration that others may write, and
        // /dev/zero is writable by all: the board's own user runs that case.
        bool asBoardUser = false;
    };
    const auto sparse = [](std::int64_t bytes, std::string_view after) {
        return [bytes, after = std::string(after)](const TempDir& dir) {
            const int fd = ::open(dir.at("BRELNA.CFG").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate(fd, bytes), 0);
            ASSERT_EQ(::pwrite(fd, after.data(), after.size(), bytes), static_cast<ssize_t>(after.size()));
            ::close(fd);
        };
    };
    const Case cases[] = {
        {"a link to /dev/zero",
         [](const TempDir& dir) { ASSERT_EQ(::symlink("/dev/zero", dir.at("BRELNA.CFG").c_str()), 0); }, false,
         true},
        {"a sparse file of 4 MiB", sparse(4 << 20, ""), false},
        {"a sparse file of 1 MiB and one byte, then the lines", sparse((1 << 20) + 1, "\r\n\r\nBDAY\r\n100\r\n\r\n"),
         false},
        // Line 1 is 1 MiB in all: NULs, then the board's name for the footer.
        {"a sparse file of 1 MiB, then the lines",
         sparse((1 << 20) - static_cast<std::int64_t>(testBoardName.size()),
                std::string(testBoardName) + "\r\n\r\nBDAY\r\n100\r\n\r\n"),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.make(dir);
        writeFile(dir.at("USERS.DAT"), userFile(someUsers));
        writeFile(dir.at("BDAY.BBS"), "old");
        RunOptions options;
        if (c.asBoardUser && ::geteuid() == 0) {
            // The board and its files become the board user's; root's link
            // to /dev/zero is followed for any user.
            options.user = boardUser;
            for (const char* name : {"", "USERS.DAT", "BDAY.BBS"})
                ASSERT_EQ(::chown(dir.at(name).c_str(), boardUser, boardUser), 0) << name;
        }
        const RunResult r = runWith(dir.path, options);
        ASSERT_FALSE(r.hung) << "the run did not end";
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 0);
        if (c.complete) {
            EXPECT_EQ(r.output, plainBanner());
            EXPECT_EQ(readFile(dir.at("BDAY.BBS")), bulletinOfSomeUsers());
        } else {
            EXPECT_EQ(r.output, plainBanner() + "\r\nOut of string space in module BRELNA10 at address " +
                                    textLimitPlace + "\r\n");
            EXPECT_EQ(readFile(dir.at("BDAY.BBS")), "old");
        }
    }
}

}  // namespace
}  // namespace brelna::test
