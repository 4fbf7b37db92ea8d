// SPDX-License-Identifier: MIT
// A shortage of memory in which every request of a page or more is refused
// and every smaller one granted (tests/fault/page_refusal.cpp, preloaded
// ahead of everything), from the start of the run or after its first few
// large requests, so that each stage in turn is the first to be refused.
// The scan of the user file asks for its buffers in whole pages, fewer
// threads and smaller blocks each time it is refused, down to one record
// rounded up to a page: refused too, the run stops with "Out of string
// space" and status 0, never with a buffer smaller than what is read into
// it. The same in every build: under AddressSanitizer the allocator is put
// before the sanitizer's runtime (told to allow it) and hands what it
// grants to the sanitizer's allocator, which checks every byte written.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/board.h"
#include "support/fault_run.h"
#include "support/report_line.h"
#include "support/run.h"

namespace brelna::test {
namespace {

std::string refusingAllocator() {
    const std::string program = binaryPath();
    const std::string path = program.substr(0, program.rfind('/')) + "/tests/fault/libbrelna_page_refusal.so";
    if (::access(path.c_str(), R_OK) != 0)
        throw std::runtime_error("the refusing allocator " + path + " is missing from the build (brelna_page_refusal)");
    return path;
}

std::vector<std::string> linesOf(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(PageRefusal, ARunRefusedEveryRequestOfAPageOrMoreReportsOutOfStringSpace) {
    TempDir dir;
    // Eight blocks of the scan's 256 records, three users counted among them.
    std::vector<User> users(2048, User{"01/01/50", 200});
    users[1] = {"03/15/70", 10};
    users[1200] = {"07/04/80", 10};
    users.back() = {"12/25/90", 10};
    writeFile(dir.at("BRELNA.CFG"), config("", "BDAY", "100"));
    writeFile(dir.at("USERS.DAT"), userFile(users));
    const std::string log = dir.path + ".refused";
    const std::string page = std::to_string(::sysconf(_SC_PAGESIZE));

    int reports = 0, scansRefused = 0;
    bool clean = false;
    for (long granted = 0; granted <= 64 && !clean; ++granted) {
        SCOPED_TRACE("the first " + std::to_string(granted) + " requests of a page or more granted");
        std::remove(log.c_str());
        RunOptions options;
        options.environment = preloadAhead(refusingAllocator());
        options.environment.push_back("BRELNA_REFUSE_FROM=" + page);
        options.environment.push_back("BRELNA_REFUSE_GRANT=" + std::to_string(granted));
        options.environment.push_back("BRELNA_REFUSE_LOG=" + log);
        const ChannelFile channel(dir.path);
        channel.give(options);
        const RunResult r = runWith(dir.path, options);
        const std::vector<std::string> refusals = linesOf(log);
        // The scan's buffers are the run's page-aligned requests.
        std::string lastAligned;
        for (const std::string& line : refusals)
            if (line.starts_with("aligned ")) lastAligned = line;
        ASSERT_FALSE(r.hung);
        ASSERT_EQ(r.signal, 0) << shown(r.errors);
        ASSERT_EQ(r.status, 0) << shown(r.errors);
        ASSERT_EQ(r.errors, "");
        if (r.output == plainBanner()) {
            // The scan had its buffers (a listing of a directory, which only
            // helps to find a name, may have gone without).
            EXPECT_EQ(lastAligned, "") << "a run whose scan was refused its buffers ended as a good one";
            EXPECT_EQ(readFile(dir.at("BDAY.BBS")), bulletinOfOneUserIn({3, 7, 12}));
            EXPECT_EQ(channel.bytes(), "");
            clean = true;
            continue;
        }
        ASSERT_FALSE(refusals.empty()) << "a report without a refusal: " << shown(r.output);
        EXPECT_EQ(r.output, plainBanner() + "\r\nOut of string space in module BRELNA10 at address " +
                                reportedPlace(r.output) + "\r\n");
        EXPECT_FALSE(exists(dir.at("BDAY.BBS"))) << "a bulletin was left after the report";
        bool complete = false;
        const std::vector<std::string> texts = channelTexts(channel.bytes(), complete);
        ASSERT_EQ(texts.size(), 1u) << shown(channel.bytes());
        const auto told = parseChannelLine(texts[0]);
        ASSERT_TRUE(told) << texts[0];
        EXPECT_EQ(told->address, reportedPlace(r.output));
        EXPECT_EQ(told->action, "memory");
        ++reports;
        // The scan's buffers refused down to the last: one record in one page.
        if (!lastAligned.empty()) {
            ++scansRefused;
            EXPECT_EQ(lastAligned, "aligned " + page + " " + page);
        }
    }
    std::remove(log.c_str());
    std::printf("[ refusal  ] %d reports, %d of them with the scan's buffers refused\n", reports, scansRefused);
    EXPECT_TRUE(clean) << "the run never had all it asked for";
    EXPECT_GT(scansRefused, 0) << "no run had the scan's buffers refused";
}

}  // namespace
}  // namespace brelna::test
