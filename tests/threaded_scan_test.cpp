// SPDX-License-Identifier: MIT
// The real program on a user file large enough to be read on several
// threads, against the same program held to one CPU, where one thread reads
// it: the same bulletin on every run, and with a failure placed at a chosen
// record (a birth date that fails, a record lock that another process
// holds, a read that fails at a chosen byte), the same message at the same
// place, and the older bulletin left as it was.
#include <sched.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/board.h"
#include "support/fault_run.h"
#include "support/shim_hold.h"

namespace brelna::test {
namespace {

constexpr std::size_t recordBytes = userRecordBytes;
// 12 MiB: above the size from which the program reads on threads.
constexpr std::size_t records = 12 * 1024;
constexpr std::size_t blockRecords = 256;

const std::string olderBulletin = "an older bulletin, to be left as it is\r\n";

std::string users() {
    std::vector<User> u;
    u.reserve(records);
    const char* const dates[] = {"03/15/70", "12-25-70", "1/5/70", "13/01/70", "07/04/76", "05.12.70", "2.0000001"};
    for (std::size_t i = 0; i < records; ++i)
        u.push_back({dates[(i * 7 + i / 5) % std::size(dates)], static_cast<std::int16_t>((i * 37) % 150)});
    return userFile(u);
}

// Makes the record counted (level 1), with this birth date.
void setBirthDate(std::string& bytes, std::size_t record, const char* text) {
    putUser(recordIn(bytes, record), text, 1);
}

// Runs the program on all of this process's CPUs, or on the first of them
// only: the program starts a thread per CPU it may run on.
RunResult runOn(bool oneCpu, const std::string& dir, const RunOptions& options) {
    cpu_set_t all;
    if (::sched_getaffinity(0, sizeof all, &all) != 0) throw std::runtime_error("sched_getaffinity");
    if (!oneCpu) return runWith(dir, options);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &one);
            break;
        }
    }
    // The child inherits this thread's set; the test's own is set back at once.
    if (::sched_setaffinity(0, sizeof one, &one) != 0) throw std::runtime_error("sched_setaffinity");
    RunResult r = runWith(dir, options);
    ::sched_setaffinity(0, sizeof all, &all);
    return r;
}

class ThreadedScan : public ::testing::Test {
protected:
    void SetUp() override {
        cpu_set_t all;
        ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
        ASSERT_GE(CPU_COUNT(&all), 2) << "the program reads on threads only where it may use two CPUs or more";
    }
};

TEST_F(ThreadedScan, EveryRunWritesTheSameBulletinAsOneThread) {
    TempDir dir;
    writeFile(dir.at("BRELNA.CFG"), config("", "BDAY", "100"));
    writeFile(dir.at("USERS.DAT"), users());
    const RunResult one = runOn(true, dir.path, {});
    ASSERT_EQ(one.output, plainBanner());
    const std::string expected = readFile(dir.at("BDAY.BBS"));
    ASSERT_EQ(expected.size(), 2181u);
    // March holds every seventh record's date among the counted ones: not
    // every count is the same, so a lost or doubled block shows.
    ASSERT_NE(splitLines(expected)[5], splitLines(expected)[4]);
    for (int run = 0; run < 5; ++run) {
        std::filesystem::remove(dir.at("BDAY.BBS"));
        const RunResult r = runOn(false, dir.path, {});
        EXPECT_EQ(r.output, plainBanner());
        EXPECT_EQ(readFile(dir.at("BDAY.BBS")), expected) << "run " << run;
    }
}

TEST_F(ThreadedScan, AFailureAtAChosenRecordGivesTheMessageAndPlaceOfOneThread) {
    constexpr std::size_t midBlock = 30 * blockRecords + 100;
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, const char*>> birthDates;  // counted records whose month fails
        std::size_t locked = 0;                                         // another process's write lock
        std::optional<std::size_t> badByte;                             // every read over it fails with EIO
        std::string message;
    };
    const Case cases[] = {
        {"a failing month late in the file", {{records - 3, "1.5%"}}, 0, {}, "Type mismatch"},
        {"two failing months in other blocks", {{midBlock + 2 * blockRecords, "1.5%"}, {midBlock, "1E39"}}, 0, {},
         "Overflow"},
        {"a record lock in the middle of a block", {}, midBlock, {}, "Permission denied"},
        {"a record lock after a failing month in another block", {{5 * blockRecords + 1, "1.5%"}}, midBlock, {},
         "Type mismatch"},
        {"a read error at a chosen byte", {}, 0, (midBlock - 1) * recordBytes + 600, "Device I/O error"},
        {"a read error after a failing month in its block", {{midBlock - 20, "1.5%"}}, 0,
         (midBlock - 1) * recordBytes + 600, "Type mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string bytes = users();
        for (const auto& [record, text] : c.birthDates) setBirthDate(bytes, record, text);
        writeFile(dir.at("BRELNA.CFG"), config("", "BDAY", "100"));
        writeFile(dir.at("USERS.DAT"), bytes);
        writeFile(dir.at("BDAY.BBS"), olderBulletin);
        std::optional<LockHolder> lock;
        if (c.locked != 0) lock.emplace(dir.at("USERS.DAT"), "fcntl-wr", (c.locked - 1) * recordBytes + 10, 1);
        RunOptions options;
        if (c.badByte) {
            options.environment = faultEnvironment(Fault{});
            options.environment.push_back("BRELNA_FAULT_PREAD_AT=" + std::to_string(*c.badByte));
            options.environment.push_back("BRELNA_FAULT_ERRNO=EIO");
        }
        const RunResult one = runOn(true, dir.path, options);
        EXPECT_EQ(reportedMessages(one.output), std::vector<std::string>{c.message}) << one.output;
        for (int run = 0; run < 3; ++run) {
            const RunResult r = runOn(false, dir.path, options);
            EXPECT_EQ(r.status, 0);
            EXPECT_FALSE(r.hung);
            EXPECT_EQ(r.output, one.output) << "run " << run;
            EXPECT_EQ(readFile(dir.at("BDAY.BBS")), olderBulletin);
            EXPECT_EQ(readFile(dir.at("USERS.DAT")), bytes);
        }
    }
}

// The program reads a large user file on more than one thread at once: the
// first two reads of the scan are both held, which only two threads can be.
TEST_F(ThreadedScan, TwoThreadsReadTheUserFileAtOnce) {
    ASSERT_FALSE(faultShimPath().empty()) << "the fault shim is not built";
    TempDir dir;
    writeFile(dir.at("BRELNA.CFG"), config("", "BDAY", "100"));
    writeFile(dir.at("USERS.DAT"), users());
    // The first pread of the user file reads the first record alone; the
    // scan's reads come after it.
    long firstRead = 0;
    {
        const std::string log = dir.at("shim.log");
        const RunResult clean = runWith(dir.path, {.environment = faultEnvironment({}, log)});
        ASSERT_EQ(clean.output, plainBanner());
        const std::vector<ShimCall> calls = readShimLog(log);
        std::vector<long> userFileReads;
        for (const ShimCall& c : calls)
            if (c.op == "pread" && c.name.ends_with("USERS.DAT")) userFileReads.push_back(c.k);
        std::filesystem::remove(log);
        // Threads log their calls in whatever order they get to it.
        std::sort(userFileReads.begin(), userFileReads.end());
        ASSERT_GE(userFileReads.size(), 3u);
        firstRead = userFileReads[0];
        ASSERT_EQ(userFileReads[1], firstRead + 1);
        ASSERT_EQ(userFileReads[2], firstRead + 2);
    }
    ShimHold hold;
    std::vector<std::string> environment = hold.environment("pread", firstRead + 1);
    environment.push_back("BRELNA_FAULT_THEN=pread:" + std::to_string(firstRead + 2) + ":PAUSE");
    RunResult r;
    std::thread program([&] { r = runWith(dir.path, {.environment = environment, .inherited = {hold.theirs}}); });
    const bool first = hold.reached();
    // A program on one thread never makes the second read while the first is
    // held: the wait ends at its deadline, and the test fails.
    const bool second = first && hold.reached();
    hold.release();
    hold.release();
    program.join();
    EXPECT_TRUE(first) << "the scan's first read was never made";
    EXPECT_TRUE(second) << "no second read of the user file while the first was held";
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.output, plainBanner());
}

}  // namespace
}  // namespace brelna::test
