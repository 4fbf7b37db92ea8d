// SPDX-License-Identifier: MIT
// A shortage of memory, end to end: the real program on a large user file
// under address-space limits from the tightest it can start with to loose
// ones. Every run ends with status 0 and either the complete, right
// bulletin or the report "Out of string space"; never a signal, never a word
// on standard error. The sweep has to meet both a report and a scan that
// made do with smaller blocks, or it has shown nothing.
//
// Every run is made with the report channel (BRELNA_REPORT_FD naming a file
// of the test's): a report has its one channel line, with the report's
// code and address and the facts of running short of memory; a run
// without a report writes nothing there.
//
// Built only without the sanitizers (see tests/CMakeLists.txt).
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/board.h"
#include "support/fault_run.h"
#include "support/report_line.h"

namespace brelna::test {
namespace {

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;

// A user file of `records` records (64 MiB for 65536), every one excluded
// by its level but three, counted in March, July and December, one near the
// start, one inside and the last: a scan that skipped or repeated any block
// would change the bulletin.
void writeLargeBoard(const TempDir& dir, std::uint32_t recordCount) {
    const std::uint32_t countedAt[] = {2, recordCount / 8 * 5, recordCount};
    writeFile(dir.at("BRELNA.CFG"), config("", "BDAY", "100"));
    const std::string excluded = userFile({{"01/01/50", 200}});
    std::string chunk;
    for (int i = 0; i < 1024; ++i) chunk += excluded;
    const int fd = ::open(dir.at("USERS.DAT").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    for (std::uint32_t done = 0; done < recordCount; done += 1024)  // 1024 records a chunk
        ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    const std::string counted[] = {userFile({{"03/15/70", 10}}), userFile({{"07/04/80", 10}}),
                                   userFile({{"12/25/90", 10}})};
    for (std::size_t i = 0; i < 3; ++i)
        ASSERT_EQ(::pwrite(fd, counted[i].data(), counted[i].size(), (std::int64_t{countedAt[i]} - 1) * std::int64_t{userRecordBytes}),
                  static_cast<ssize_t>(userRecordBytes));
    ::close(fd);
}

constexpr std::uint32_t recordCount = 65536;

// The reads of the scan at its usual block of 256 records, after record 1
// alone: one read a block.
constexpr long usualReads = 1 + recordCount / 256;

struct Outcome {
    RunResult result;
    std::string channel;  // the bytes of its report channel
    long userFileReads = 0;  // preads of USERS.DAT
    bool bulletin = false;   // BDAY.BBS is there
    std::string bulletinBytes;
};

Outcome runUnder(const TempDir& dir, std::int64_t limit) {
    const std::string log = dir.path + ".log";
    std::remove(log.c_str());
    std::remove(dir.at("BDAY.BBS").c_str());
    RunOptions options;
    options.environment = faultEnvironment({}, log);
    options.addressSpaceLimit = limit;
    const ChannelFile channel(dir.path);
    channel.give(options);
    Outcome o;
    o.result = runWith(dir.path, options);
    o.channel = channel.bytes();
    for (const ShimCall& c : readShimLog(log))
        if (c.op == "pread" && c.name.size() >= 9 && c.name.compare(c.name.size() - 9, 9, "USERS.DAT") == 0)
            ++o.userFileReads;
    std::remove(log.c_str());
    o.bulletin = exists(dir.at("BDAY.BBS"));
    if (o.bulletin) o.bulletinBytes = readFile(dir.at("BDAY.BBS"));
    return o;
}

// The channel of a run that reported "Out of string space" at `place`: one
// line, of code 14 at that place, whose facts are those of running short of
// memory: the action memory, concerning no file, with no errno.
void expectMemoryChannel(const std::string& channel, const std::string& place) {
    bool complete = false;
    const std::vector<std::string> texts = channelTexts(channel, complete);
    ASSERT_TRUE(complete) << shown(channel);
    ASSERT_EQ(texts.size(), 1u) << shown(channel);
    const auto line = parseChannelLine(texts[0]);
    ASSERT_TRUE(line) << shown(texts[0]);
    EXPECT_EQ(line->code, "14");
    EXPECT_EQ(line->address, place);
    EXPECT_EQ(line->action, "memory") << texts[0];
    EXPECT_EQ(line->file, "none") << texts[0];
    EXPECT_EQ(line->path, "") << texts[0];
    EXPECT_EQ(line->line, "0") << texts[0];
    EXPECT_EQ(line->named, "") << texts[0];
    EXPECT_EQ(line->error, "") << texts[0];
    EXPECT_EQ(line->record, "0") << texts[0];
    EXPECT_EQ(line->created, "no") << texts[0];
}

// The program has started under the limit: its banner is out. Below that
// the system's loader cannot map the program, which is no run of it.
bool starts(const TempDir& dir, std::int64_t limit) {
    return runUnder(dir, limit).result.output.starts_with(plainBanner());
}

TEST(MemoryShortage, EveryAddressSpaceLimitEndsWithTheBulletinOrAReport) {
    TempDir dir;
    writeLargeBoard(dir, recordCount);
    const std::string expected = bulletinOfOneUserIn({3, 7, 12});

    // The tightest limit the program starts with, to a page.
    std::int64_t low = 1 * MiB, high = 256 * MiB;
    ASSERT_FALSE(starts(dir, low));
    ASSERT_TRUE(starts(dir, high));
    while (high - low > 4 * KiB) {
        const std::int64_t mid = (low + high) / 2 / (4 * KiB) * (4 * KiB);
        (starts(dir, mid) ? high : low) = mid;
    }
    const std::int64_t floor = high;

    std::vector<std::int64_t> limits;
    for (std::int64_t extra = 0; extra <= 512 * KiB; extra += 8 * KiB) limits.push_back(floor + extra);
    for (std::int64_t extra : {1 * MiB, 2 * MiB, 4 * MiB, 8 * MiB, 16 * MiB, 32 * MiB, 64 * MiB, 128 * MiB, 256 * MiB})
        limits.push_back(floor + extra);

    int reports = 0, smallerBlocks = 0;
    const std::string reportStart = plainBanner() + "\r\nOut of string space in module BRELNA10 at address ";
    for (const std::int64_t limit : limits) {
        SCOPED_TRACE("address space " + std::to_string(limit / KiB) + " KiB, " +
                     std::to_string((limit - floor) / KiB) + " KiB above the least the program starts with");
        const Outcome o = runUnder(dir, limit);
        const RunResult& r = o.result;
        ASSERT_FALSE(r.hung);
        ASSERT_EQ(r.signal, 0) << shown(r.errors);
        ASSERT_EQ(r.status, 0) << shown(r.errors);
        EXPECT_EQ(r.errors, "");
        if (r.output == plainBanner()) {
            EXPECT_EQ(o.channel, "") << "a good run wrote to the channel";
            EXPECT_TRUE(o.bulletin);
            EXPECT_EQ(o.bulletinBytes, expected);
            EXPECT_GE(o.userFileReads, usualReads);
            if (o.userFileReads > usualReads) ++smallerBlocks;
        } else {
            ASSERT_EQ(reportedMessages(r.output), std::vector<std::string>{"Out of string space"}) << shown(r.output);
            EXPECT_EQ(r.output, reportStart + reportedPlace(r.output) + "\r\n");
            EXPECT_FALSE(o.bulletin) << "a bulletin was left after the report";
            expectMemoryChannel(o.channel, reportedPlace(r.output));
            ++reports;
        }
    }
    std::printf("[ limits   ] from %lld KiB: %zu runs, %d reports, %d with smaller blocks\n",
                static_cast<long long>(floor / KiB), limits.size(), reports, smallerBlocks);
    EXPECT_GT(reports, 0) << "no limit was tight enough for a report";
    EXPECT_GT(smallerBlocks, 0) << "no limit made the scan fall back on smaller blocks";

    // The loosest limit leaves the scan as it always is: the measure above counts what it claims.
    const Outcome loose = runUnder(dir, limits.back());
    EXPECT_EQ(loose.result.output, plainBanner());
    EXPECT_EQ(loose.userFileReads, usualReads);
}

// Every allocation the program makes fails in turn, one per run (the
// shim's BRELNA_FAULT_NEW), on a user file large enough for the scan's
// threads. Each run ends with status 0 and the right bulletin (a thread
// that could not be started leaves its share to the others) or the report
// "Out of string space" at the statement of the stage that ran short: one
// place for every allocation of a stage, the stages in their order.
TEST(MemoryShortage, EveryAllocationThatFailsEndsTheRunSoundly) {
    TempDir dir;
    writeLargeBoard(dir, 5120);  // 5 MiB
    const std::string expected = bulletinOfOneUserIn({3, 7, 12});

    std::vector<std::string> places;  // of the reports, in the order of the failing allocation
    int completed = 0;
    bool beyondTheLast = false;
    for (long k = 1; k <= 10000 && !beyondTheLast; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
        int notify[2];
        ASSERT_EQ(::pipe2(notify, O_CLOEXEC), 0);
        std::remove(dir.at("BDAY.BBS").c_str());
        RunOptions options;
        options.environment = faultEnvironment({});
        options.environment.push_back("BRELNA_FAULT_NEW=" + std::to_string(k));
        options.environment.push_back("BRELNA_FAULT_NOTIFY=" + std::to_string(notify[1]));
        options.inherited.push_back(notify[1]);
        const ChannelFile channel(dir.path);
        channel.give(options);
        const RunResult r = runWith(dir.path, options);
        ::close(notify[1]);
        char c;
        const bool injected = ::read(notify[0], &c, 1) == 1;
        ::close(notify[0]);
        beyondTheLast = !injected;

        ASSERT_FALSE(r.hung);
        ASSERT_EQ(r.signal, 0) << shown(r.errors);
        ASSERT_EQ(r.status, 0) << shown(r.errors);
        EXPECT_EQ(r.errors, "");
        if (r.output == plainBanner()) {
            EXPECT_EQ(channel.bytes(), "") << "a good run wrote to the channel";
            EXPECT_EQ(readFile(dir.at("BDAY.BBS")), expected);
            if (injected) ++completed;
        } else {
            ASSERT_TRUE(injected) << "a clean run failed: " << shown(r.output);
            ASSERT_EQ(reportedMessages(r.output), std::vector<std::string>{"Out of string space"}) << shown(r.output);
            EXPECT_EQ(r.output, plainBanner() + "\r\nOut of string space in module BRELNA10 at address " +
                                    reportedPlace(r.output) + "\r\n");
            EXPECT_FALSE(exists(dir.at("BDAY.BBS"))) << "a bulletin was left after the report";
            expectMemoryChannel(channel.bytes(), reportedPlace(r.output));
            places.push_back(reportedPlace(r.output));
        }
    }
    ASSERT_TRUE(beyondTheLast) << "the run never ran out of allocations to fail";
    ASSERT_FALSE(places.empty());
    // One place for each stage that allocates, each over one range of allocations.
    std::vector<std::string> stages{places.front()};
    for (const std::string& p : places)
        if (p != stages.back()) stages.push_back(p);
    std::vector<std::string> distinct = stages;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(distinct.size(), stages.size()) << "a stage's place came back after another stage's";
    EXPECT_LE(stages.size(), 3u) << "more places than the stages that allocate (settings, users, bulletin)";
    EXPECT_GE(stages.size(), 2u) << "the users' stage and the settings' share one place";
    std::printf("[ allocs   ] %zu reports at %zu places, %d runs complete after a failed allocation\n", places.size(),
                stages.size(), completed);
}

}  // namespace
}  // namespace brelna::test
