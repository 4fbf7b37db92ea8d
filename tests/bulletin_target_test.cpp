// SPDX-License-Identifier: MIT
// Where the bulletin goes and what it holds there, end to end: its 512-byte
// flushes, devices and FIFOs as the bulletin, names on other drives and
// devices, a bulletin rewritten in place, and names found whatever the
// letter case.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/board.h"
#include "support/fault_run.h"
#include "support/shim_hold.h"

namespace brelna::test {
namespace {

// Three users in three different months, March, July and December, with levels below the 100 that
// prepare() puts in the configuration. Dates and levels are tied to expectedBulletin(): a user
// moved to another month changes the bulletin that the tests compare byte for byte.
const std::vector<User> someUsers{{"03/15/70", 10}, {"07/04/80", 20}, {"12/25/90", 30}};
const std::string older = "an older bulletin\r\n";

// The months are those of someUsers, written out by hand, so the two must be changed together.
std::string expectedBulletin() { return bulletinOfOneUserIn({3, 7, 12}); }

// Makes no bulletin file: each test puts its own file, link or FIFO at BDAY.BBS, or leaves the
// name free.
void prepare(const TempDir& dir, const std::string& userPrefix, const std::string& bulletinPrefix) {
    writeFile(dir.at("BRELNA.CFG"), config(userPrefix, bulletinPrefix, "100"));
    writeFile(dir.at("USERS.DAT"), userFile(someUsers));
}

TEST(BulletinFlushes, AWriteErrorAtTheSecondFlushLeavesTheFirst512Bytes) {
    struct Case {
        const char* error;
        const char* message;
    };
    const Case cases[] = {
        {"EIO", "Device I/O error"},
        {"ENOSPC", "Disk full"},
        {"EACCES", "Path/File access error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        TempDir dir;
        prepare(dir, "", "BDAY");
        // Longer than one flush, so old bytes left behind would show after byte 512.
        writeFile(dir.at("BDAY.BBS"), std::string(3000, 'o'));
        // The shim fails the second write only; the first has by then put 512 bytes in the file.
        const RunResult r = runWith(dir.path, {.environment = faultEnvironment({"write", 2, c.error})});
        // A failed run exits with 0 too, so the report line in the output is what tells the
        // failures apart.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.errors, "");
        EXPECT_EQ(reportedMessages(r.output), std::vector<std::string>{c.message});
        // An exact match shows three things at once: the old 3000 bytes were cut off, the first
        // flush stayed, and nothing of the second arrived.
        EXPECT_EQ(readFile(dir.at("BDAY.BBS")), expectedBulletin().substr(0, 512));
    }
}

// A character device or a FIFO refusing a write is a device error, never a
// full disk.
TEST(BulletinOnADevice, AWriteErrorIsADeviceError) {
    // A link to /dev/full: every write is refused as no space.
    {
        TempDir dir;
        prepare(dir, "", "BDAY");
        ASSERT_EQ(::symlink("/dev/full", dir.at("BDAY.BBS").c_str()), 0);
        const RunResult r = run(dir.path);
        EXPECT_EQ(r.status, 0);
        // The same ENOSPC on a regular file gives "Disk full", as in the test above; here the kind
        // of file decides the message.
        EXPECT_EQ(reportedMessages(r.output), std::vector<std::string>{"Device I/O error"});
    }
    // SCRN: with standard output on /dev/full: the report cannot be seen
    // there either, so the shim's log shows the one write of the report
    // line, by its length.
    {
        TempDir dir;
        prepare(dir, "", "SCRN:");
        const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
        // The log lies beside the board's directory, not in it, so it is removed by hand below.
        const std::string log = dir.path + ".log";
        // The empty fault makes the shim log calls without failing one; the refusals come from
        // /dev/full itself.
        const RunResult r = runWith(dir.path, {.environment = faultEnvironment({}, log), .standardOutput = full});
        ::close(full);
        EXPECT_EQ(r.status, 0);
        const std::vector<ShimCall> calls = readShimLog(log);
        std::remove(log.c_str());
        // Only the length counts, so the X's merely hold the place of a nine-character address.
        // "Device I/O error" gives 60 bytes and "Disk full" 53, so the length alone tells the two
        // reports apart.
        const auto lineOf = [](const std::string& message) {
            return static_cast<long>(std::string("\r\n" + message + " in module BRELNA10 at address XXXX:XXXX\r\n").size());
        };
        // Lengths of the writes to standard output, in order. The report is the last, after
        // whatever was tried before it.
        std::vector<long> last;
        for (const ShimCall& c : calls)
            if (c.op == "stdout") last.push_back(c.detail);
        ASSERT_FALSE(last.empty());
        EXPECT_EQ(last.back(), lineOf("Device I/O error"));
        EXPECT_NE(last.back(), lineOf("Disk full"));
    }
    // A FIFO whose reader goes away before the first flush.
    {
        TempDir dir;
        prepare(dir, "", "BDAY");
        ASSERT_EQ(::mkfifo(dir.at("BDAY.BBS").c_str(), 0644), 0);
        // Without O_NONBLOCK this open would wait for a writer, and the program has not started
        // yet. With a reader in place, the program's own open for writing can succeed.
        int reader = ::open(dir.at("BDAY.BBS").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ShimHold hold;
        RunResult r;
        // runWith returns only when the run is over, so it gets its own thread while this one
        // closes the reader in the middle of the run. r belongs to that thread until the join.
        std::thread program([&] {
            r = runWith(dir.path, {.environment = hold.environment("write", 1), .inherited = {hold.theirs}});
        });
        // Kept in a variable and asserted only after the join: a fatal assertion here would return
        // from the test and destroy a thread that is still joinable, which ends the whole test
        // program.
        const bool reached = hold.reached();
        ::close(reader);
        // Must come after the close above: the held write then finds a FIFO with no reader and
        // fails with EPIPE.
        hold.release();
        program.join();
        ASSERT_TRUE(reached);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(reportedMessages(r.output), std::vector<std::string>{"Device I/O error"});
    }
}

TEST(BulletinNames, OtherDrivesAndDevices) {
    // The LPT1: case below expects "Device unavailable", which counts on there being no printer
    // device.
    ASSERT_NE(::access("/dev/lp0", F_OK), 0) << "this test needs a machine without /dev/lp0";
    struct Case {
        const char* userPrefix;
        const char* bulletinPrefix;
        const char* message;
    };
    // The backslash after the drive matters: "D:\X" is a path that is not found, while "D:BDAY"
    // names an unavailable device. The second case puts the drive in the user prefix, so there the
    // user file's name is what fails.
    const Case cases[] = {
        {"", "D:\\X", "Path not found"},
        {"D:\\X\\", "BDAY", "Path not found"},
        {"", "D:BDAY", "Device unavailable"},
        {"", "PIPE:", "Device unavailable"},
        {"", "KYBD:", "Path/File access error"},
        {"", "LPT1:", "Device unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("user prefix \"") + c.userPrefix + "\", bulletin prefix \"" + c.bulletinPrefix + "\"");
        TempDir dir;
        prepare(dir, c.userPrefix, c.bulletinPrefix);
        // If the drive were dropped from "D:BDAY", the run would overwrite this file, and the
        // snapshots would differ.
        writeFile(dir.at("BDAY.BBS"), older);
        const auto before = snapshot(dir.path);
        const RunResult r = run(dir.path);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.errors, "");
        EXPECT_EQ(reportedMessages(r.output), std::vector<std::string>{c.message});
        EXPECT_EQ(snapshot(dir.path), before) << "nothing is created or changed";
    }
}

TEST(BulletinInPlace, KeepsItsInodeModeAndOtherLinks) {
    TempDir dir;
    prepare(dir, "", "BDAY");
    writeFile(dir.at("BDAY.BBS"), std::string(5000, 'o'));
    // A mode other than the usual 0644 of a new file, so a file made afresh would be noticed.
    ASSERT_EQ(::chmod(dir.at("BDAY.BBS").c_str(), 0640), 0);
    // The second name tells rewriting from replacing: had a new file been renamed over BDAY.BBS,
    // OTHER.BBS would still hold the 5000 old bytes and the link count would be 1.
    ASSERT_EQ(::link(dir.at("BDAY.BBS").c_str(), dir.at("OTHER.BBS").c_str()), 0);
    struct stat before {};
    ASSERT_EQ(::stat(dir.at("BDAY.BBS").c_str(), &before), 0);
    const RunResult r = run(dir.path);
    EXPECT_EQ(r.output, plainBanner());
    struct stat after {};
    ASSERT_EQ(::stat(dir.at("BDAY.BBS").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(readFile(dir.at("BDAY.BBS")), expectedBulletin());
    EXPECT_EQ(readFile(dir.at("OTHER.BBS")), expectedBulletin());
}

TEST(BulletinNames, SpelledAsTheLineAndFoundWhateverTheCase) {
    struct Case {
        const char* name;
        const char* bulletinPrefix;
        std::vector<std::string> made;  // directories, then files holding the older bulletin
        std::string written;            // the file that gets the bulletin
    };
    // Parts of a path that exist keep their spelling on disk, and a missing part is created as the
    // prefix gives it: "GEN\BDAY" with only gen/ present becomes gen/BDAY.BBS. In the first case
    // BDAY.BBS is no match for "BDAY .BBS", so a second file appears beside it.
    const Case cases[] = {
        {"a trailing blank is part of the name", "BDAY ", {"BDAY.BBS"}, "BDAY .BBS"},
        {"an existing bulletin in small letters", "BDAY", {"bday.bbs"}, "bday.bbs"},
        {"a directory in small letters", "GEN\\BDAY", {"gen/"}, "gen/BDAY.BBS"},
        {"both in small letters", "gen\\bday", {"gen/", "gen/bday.bbs"}, "gen/bday.bbs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        prepare(dir, "", c.bulletinPrefix);
        // Made in the listed order, so a directory has to come before the files in it. A closing
        // slash marks a directory and is cut off before the call.
        for (const std::string& m : c.made) {
            if (m.ends_with('/'))
                std::filesystem::create_directory(dir.at(m.substr(0, m.size() - 1)));
            else
                writeFile(dir.at(m), older);
        }
        auto expected = snapshot(dir.path);
        const RunResult r = run(dir.path);
        EXPECT_EQ(r.output, plainBanner());
        // Overwrites the entry of an existing bulletin or adds one for a new name, so one
        // comparison covers both kinds of case.
        expected[c.written] = expectedBulletin();
        EXPECT_EQ(snapshot(dir.path), expected) << "only " << c.written << " is written, and nothing else made";
    }
}

}  // namespace
}  // namespace brelna::test
