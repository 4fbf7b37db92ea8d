// SPDX-License-Identifier: MIT
// A user file that another program extends while the scan runs: the scan
// reads the records that were there when it measured the file, and no more.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/board.h"
#include "support/fault_run.h"
#include "support/shim_hold.h"

namespace brelna::test {
namespace {

TEST(UserFileGrowth, RecordsAppendedDuringTheScanAreNotRead) {
    // Several MiB, so that a scan that went back to the file's length part of
    // the way through would meet the new records.
    constexpr int perMonth = 8192;
    std::string users;
    {
        const std::string march = userFile({{"03/15/70", 10}}), july = userFile({{"07/04/80", 20}}),
                          december = userFile({{"12/25/90", 30}});
        users.reserve(static_cast<std::size_t>(perMonth) * 3 * userRecordBytes);
        for (int i = 0; i < perMonth; ++i) users += march + july + december;
    }
    TempDir dir;
    writeFile(dir.at("BRELNA.CFG"), config("", "BDAY", "100"));
    writeFile(dir.at("USERS.DAT"), users);

    // The first call that reads the records, from a logged run.
    std::string op;
    long nth = 0;
    {
        const std::string log = dir.path + ".log";
        const RunResult clean = runWith(dir.path, {.environment = faultEnvironment({}, log)});
        ASSERT_EQ(clean.output, plainBanner());
        for (const ShimCall& c : readShimLog(log)) {
            if ((c.op == "pread" || c.op == "read") && c.name.ends_with("USERS.DAT")) {
                op = c.op;
                nth = c.k;
                break;
            }
        }
        std::remove(log.c_str());
        ASSERT_FALSE(op.empty()) << "no read of the user file in the log";
        std::filesystem::remove(dir.at("BDAY.BBS"));
    }

    ShimHold hold;
    RunResult r;
    std::thread program(
        [&] { r = runWith(dir.path, {.environment = hold.environment(op, nth), .inherited = {hold.theirs}}); });
    const bool reached = hold.reached();
    if (reached) {
        // A thousand January users, appended while the scan is held.
        std::ofstream out(dir.at("USERS.DAT"), std::ios::binary | std::ios::app);
        const std::string january = userFile({{"01/01/70", 10}});
        for (int i = 0; i < 1000; ++i) out << january;
    }
    hold.release();
    program.join();
    ASSERT_TRUE(reached);
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, plainBanner());
    std::array<std::string, 12> rows;
    for (int m = 1; m <= 12; ++m) {
        const bool counted = m == 3 || m == 7 || m == 12;
        rows[static_cast<std::size_t>(m - 1)] =
            counted ? bulletinRow(m, "  8192", " 33.33", 37) : bulletinRow(m, "     0", "  0.00", 0);
    }
    EXPECT_EQ(readFile(dir.at("BDAY.BBS")), bulletinWithRows(rows));
    EXPECT_EQ(readFile(dir.at("USERS.DAT")).size(), (static_cast<std::size_t>(perMonth) * 3 + 1000) * userRecordBytes);
}

}  // namespace
}  // namespace brelna::test
