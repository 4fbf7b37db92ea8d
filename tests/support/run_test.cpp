// SPDX-License-Identifier: MIT
#include "support/run.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <csignal>

#include "support/temp_dirs.h"

namespace brelna::test {
namespace {

// A program that never ends on its own, so that it always meets the
// deadline, however short: the test waits on no clock but the runner's.
const RunOptions waitsForever{.program = "/bin/sh", .args = {"-c", "exec sleep infinity"}, .deadlineSeconds = 1};

TEST(Deadline, ARedirectedRunThatHangsIsKilledAndFailsTheTest) {
    const TempDir dir;
    RunResult r;
    EXPECT_NONFATAL_FAILURE(r = runWith(dir.path, waitsForever), "was still running after 1 seconds and was killed");
    EXPECT_TRUE(r.hung);
    EXPECT_EQ(r.signal, SIGKILL);
}

TEST(Deadline, ARunAtATerminalThatHangsIsKilledAndFailsTheTest) {
    const TempDir dir;
    RunEnd end;
    EXPECT_NONFATAL_FAILURE(
        {
            PtyRun pty(dir.path, waitsForever);
            end = pty.finish();
        },
        "was still running after 1 seconds and was killed");
    EXPECT_TRUE(end.hung);
    EXPECT_EQ(end.signal, SIGKILL);
}

TEST(Deadline, ARunThatEndsIsNoFailure) {
    const TempDir dir;
    const RunResult r = runWith(dir.path, {.program = "/bin/sh", .args = {"-c", "echo out; echo err >&2"}});
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "out\n");
    EXPECT_EQ(r.errors, "err\n");
}

}  // namespace
}  // namespace brelna::test
