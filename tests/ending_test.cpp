// SPDX-License-Identifier: MIT
// The end of a failed run, end to end: when the console counts as one,
// keys typed while the prompt pauses, a further failure while the files are
// closed, and a hardware error on a bulletin write.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/board.h"
#include "support/fault_run.h"
#include "support/shim_hold.h"

namespace brelna::test {
namespace {

const std::vector<User> someUsers{{"03/15/70", 10}, {"07/04/80", 20}, {"12/25/90", 30}};
const std::string prompt = "Hit any key to return to system";

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The number of the first call of op that names a file called name (or
// that names no file, when name is empty), in a logged run of the board in dir.
long callNumber(const std::string& dir, const std::string& op, const std::string& name) {
    const std::string log = dir + ".log";
    RunOptions options;
    options.environment = faultEnvironment({}, log);
    const RunResult r = runWith(dir, options);
    if (r.status != 0) throw std::runtime_error("the logged run failed");
    const std::vector<ShimCall> calls = readShimLog(log);
    std::remove(log.c_str());
    for (const ShimCall& c : calls) {
        const auto slash = c.name.rfind('/');
        const std::string base = slash == std::string::npos ? c.name : c.name.substr(slash + 1);
        if (c.op == op && base == name) return c.k;
    }
    throw std::runtime_error("no " + op + " of " + name + " in a clean run");
}

TEST(Console, InputAtATerminalAndOutputRedirectedIsNoConsole) {
    TempDir dir;  // no configuration: the run fails
    const std::string outPath = dir.path + ".out";
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(out, 0);
    // No key is ever typed: a run that waited for one would be killed as hung.
    PtyRun pty(dir.path, {.deadlineSeconds = 30, .standardOutput = out});
    ::close(out);
    const RunEnd end = pty.finish();
    EXPECT_FALSE(end.hung) << "it waited for a key";
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(pty.seen, "") << "nothing is shown at the terminal";
    const std::string output = readFile(outPath);
    std::remove(outPath.c_str());
    EXPECT_EQ(reportedMessages(output), std::vector<std::string>{"File not found"});
    EXPECT_EQ(output, plainBanner() + "\r\nFile not found in module BRELNA10 at address " + reportedPlace(output) +
                          "\r\n");
}

TEST(Console, KeysTypedDuringThePauseAreDiscarded) {
    TempDir dir;  // no configuration: the run fails and prompts
    ShimHold hold;
    // Held where the pause ends and the type-ahead is about to be discarded.
    PtyRun pty(dir.path, {.environment = hold.environment("tcflush", 1), .inherited = {hold.theirs}});
    hold.started();
    ASSERT_TRUE(pty.waitFor(prompt));
    ASSERT_TRUE(hold.reached());
    pty.type("abc");
    ASSERT_TRUE(pty.waitFor(prompt + "abc"));  // echoed: the keys are in the terminal's input
    hold.release();
    ASSERT_TRUE(pty.waitForRawMode());
    // Nothing is left to read: the keys were discarded, and none ended the wait.
    const int slave = ::open(::ptsname(pty.master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    int waiting = -1;
    ASSERT_EQ(::ioctl(slave, FIONREAD, &waiting), 0);
    ::close(slave);
    EXPECT_EQ(waiting, 0);
    pty.type("x");
    const RunEnd end = pty.finish();
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(count(pty.seen, prompt), 1u);
}

// A further failure while the reporter closes the files, at a terminal: one
// more report line after the first, then the prompt once.
TEST(Console, FailureWhileClosingAddsALineAndPromptsOnce) {
    struct Case {
        const char* name;
        std::string configuration;
        std::vector<User> users;
        std::string firstFault;  // op:k, or ""
        std::string closing;     // the file whose close fails with EIO
        std::vector<std::string> messages;
    };
    const std::string fourLines = "Board\r\n\r\nBDAY\r\n100\r\n";
    const Case cases[] = {
        {"the configuration, after too few lines", fourLines, someUsers, "", "BRELNA.CFG",
         {"Input past end of file", "Device I/O error"}},
        {"the user file, after a type mismatch", config("", "BDAY", "100"), {{"03/15/70", 10}, {"1.5%", 10}}, "",
         "USERS.DAT", {"Type mismatch", "Device I/O error"}},
        {"the bulletin, after a hardware error at its second flush", config("", "BDAY", "100"), someUsers,
         "write:2", "BDAY.BBS", {"Device I/O error", "Device I/O error"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir.at("BRELNA.CFG"), c.configuration);
        writeFile(dir.at("USERS.DAT"), userFile(c.users));
        const long close = callNumber(dir.path, "close", c.closing);
        std::filesystem::remove(dir.at("BDAY.BBS"));
        std::vector<std::string> env = faultEnvironment({});
        if (!c.firstFault.empty()) {
            const auto colon = c.firstFault.find(':');
            env.push_back("BRELNA_FAULT_OP=" + c.firstFault.substr(0, colon));
            env.push_back("BRELNA_FAULT_NTH=" + c.firstFault.substr(colon + 1));
            env.push_back("BRELNA_FAULT_ERRNO=EIO");
        }
        env.push_back("BRELNA_FAULT_THEN=close:" + std::to_string(close) + ":EIO");
        PtyRun pty(dir.path, {.environment = env});
        ASSERT_TRUE(pty.waitFor(prompt));
        ASSERT_TRUE(pty.waitForRawMode());
        pty.type("x");
        EXPECT_EQ(pty.finish().status, 0);
        EXPECT_EQ(reportedMessages(pty.seen), c.messages) << shown(pty.seen);
        EXPECT_EQ(count(pty.seen, prompt), 1u);
        EXPECT_EQ(afterLastReport(pty.seen), "\r\n\r\n" + prompt + "\r\n") << "the prompt follows every report line";
    }
}

// Whether the close that the reporter makes succeeds or fails too; a failing
// close adds its own line.
struct ClosingCase {
    const char* name;
    bool closeFails;
    std::vector<std::string> messages;
};
const ClosingCase closingCases[] = {
    {"the close succeeds", false, {"Device I/O error"}},
    {"the close fails too", true, {"Device I/O error", "Device I/O error"}},
};

// Runs the board in dir with `fault`, and with close number `close` (that of
// the file the fault met) failing with EIO too when the case says so. Checks
// the report lines, that the failed call is not made again, and that the file
// is closed once, by the reporter, after the report line.
void expectClosedByTheReporter(const TempDir& dir, const Fault& fault, long close, const ClosingCase& c) {
    const std::string log = dir.path + ".log";
    std::vector<std::string> env = faultEnvironment(fault, log);
    if (c.closeFails) env.push_back("BRELNA_FAULT_THEN=close:" + std::to_string(close) + ":EIO");
    const RunResult r = runWith(dir.path, {.environment = env});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(reportedMessages(r.output), c.messages);
    const std::vector<ShimCall> calls = readShimLog(log);
    std::remove(log.c_str());
    std::size_t failed = calls.size(), report = calls.size(), closing = calls.size();
    long made = 0;
    int closes = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const ShimCall& call = calls[i];
        if (call.op == fault.op && ++made == fault.nth) failed = i;
        if (call.op == "stdout" && i > failed && report == calls.size()) report = i;
        if (call.op == "close" && call.k == close) {
            ++closes;
            closing = i;
        }
    }
    EXPECT_EQ(made, fault.nth) << "the failed " << fault.op << " is not made again";
    EXPECT_EQ(closes, 1);
    EXPECT_LT(failed, report);
    EXPECT_LT(report, closing) << "the file is closed by the reporter, after the report line";
}

// A hardware error on a bulletin write leaves the bulletin open: the reporter
// closes it, and a failing close there is reported too.
TEST(HardwareError, AtTheSecondFlushTheBulletinIsClosedByTheEnding) {
    for (const ClosingCase& c : closingCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeBoard(dir, someUsers);
        const long close = callNumber(dir.path, "close", "BDAY.BBS");
        std::filesystem::remove(dir.at("BDAY.BBS"));
        expectClosedByTheReporter(dir, {"write", 2, "EIO"}, close, c);
        // The failed write's bytes were not written again.
        EXPECT_EQ(readFile(dir.at("BDAY.BBS")), bulletinOfOneUserIn({3, 7, 12}).substr(0, 512));
    }
}

// A hardware error on a read of the user file leaves it open too: the
// reporter closes it after the report, and a failing close there is
// reported as well. The old bulletin is not touched.
TEST(HardwareError, AReadOfTheUserFileLeavesItForTheReporterToClose) {
    for (const ClosingCase& c : closingCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeBoard(dir, someUsers);
        const long close = callNumber(dir.path, "close", "USERS.DAT");
        const std::string old = "an older bulletin\r\n";
        writeFile(dir.at("BDAY.BBS"), old);
        expectClosedByTheReporter(dir, {"pread", 1, "EIO"}, close, c);
        EXPECT_EQ(readFile(dir.at("BDAY.BBS")), old);
    }
}

}  // namespace
}  // namespace brelna::test
