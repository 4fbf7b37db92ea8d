// SPDX-License-Identifier: MIT
// What the report channel tells of a shortage of memory: the real program
// under address-space limits from the tightest it starts with up, on a
// board whose BRELNA.CFG takes more memory to load than the run holds back.
// Each run that reports "Out of string space" tells on the channel that
// memory ran short, wherever the shortage came: before the first stage or
// inside one.
//
// Built only without the sanitizers, as the other tests under such limits
// (see tests/CMakeLists.txt).
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "support/board.h"
#include "support/files.h"
#include "support/report_line.h"
#include "support/run.h"
#include "support/temp_dirs.h"
#include "support/text.h"

namespace brelna::test {
namespace {

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;

struct Outcome {
    RunResult result;
    std::string channel;  // what the run wrote on its report channel
};

Outcome runUnder(const TempDir& dir, std::int64_t limit) {
    const std::string channelFile = dir.path + ".channel";
    const int fd = ::open(channelFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot open " + channelFile);
    RunOptions options;
    options.addressSpaceLimit = limit;
    options.inherited.push_back(fd);
    options.environment = {"BRELNA_REPORT_FD=" + std::to_string(fd)};
    Outcome o;
    o.result = runWith(dir.path, options);
    ::close(fd);
    o.channel = readFile(channelFile);
    std::remove(channelFile.c_str());
    return o;
}

TEST(MemoryShortageOnTheChannel, EveryReportOfItTellsThatMemoryRanShort) {
    TempDir dir;
    // Two lines near the longest a line may be: loading them takes more
    // than the memory held back for the end of the run.
    const std::string longLine(32000, 'x');
    writeFile(dir.at("BRELNA.CFG"), longLine + "\r\n\r\nBDAY\r\n100\r\n" + longLine + "\r\n");
    writeFile(dir.at("USERS.DAT"), userFile({{"03/15/70", 10}}));

    // The tightest limit the program starts with, to a page.
    auto starts = [&](std::int64_t limit) { return runUnder(dir, limit).result.output.starts_with(plainBanner()); };
    std::int64_t low = 1 * MiB, high = 256 * MiB;
    ASSERT_FALSE(starts(low));
    ASSERT_TRUE(starts(high));
    while (high - low > 4 * KiB) {
        const std::int64_t mid = (low + high) / 2 / (4 * KiB) * (4 * KiB);
        (starts(mid) ? high : low) = mid;
    }

    const std::string reportStart = plainBanner() + "\r\nOut of string space in module BRELNA10 at address ";
    std::set<std::string> places;
    for (std::int64_t limit = high; limit <= high + 1 * MiB; limit += 4 * KiB) {
        SCOPED_TRACE("address space " + std::to_string(limit / KiB) + " KiB");
        const Outcome o = runUnder(dir, limit);
        ASSERT_FALSE(o.result.hung);
        ASSERT_EQ(o.result.status, 0) << shown(o.result.errors);
        if (!o.result.output.starts_with(reportStart)) continue;
        const std::string place = reportedPlace(o.result.output);
        places.insert(place);
        EXPECT_EQ(o.channel, "brelna-report code=14 address=" + place +
                                 " file=none action=memory path= line=0 named= error= record=0 created=no\n");
    }
    // Both: short before the first stage, and inside one.
    EXPECT_GE(places.size(), 2u) << "the limits met a shortage at one place only";
}

}  // namespace
}  // namespace brelna::test
