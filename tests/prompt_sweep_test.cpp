// SPDX-License-Identifier: MIT
// A fault in every call of the key prompt: at a terminal, with the
// configuration missing, the run reports, prompts and waits for one key.
// The shim fails each call that the prompt makes (discarding the
// type-ahead, reading and switching the terminal's settings, reading the
// key) with every errno that the rules of failure name (fault/sweep_model.h);
// each run must still end with status 0 and the report, its channel line
// that of the missing configuration, and each fault must be seen to land.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fault/sweep_model.h"
#include "fault/sweep_runs.h"
#include "support/board.h"
#include "support/fault_run.h"
#include "support/report_line.h"
#include "support/shim_hold.h"

namespace brelna::test::sweep {
namespace {

// The bytes that the terminal whose master is `master` holds for its
// reader; -1 when it cannot be asked.
int queuedInput(int master) {
    char name[64];
    if (::ptsname_r(master, name, sizeof name) != 0) return -1;
    const int terminal = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) return -1;
    int queued = -1;
    if (::ioctl(terminal, TIOCINQ, &queued) != 0) queued = -1;
    ::close(terminal);
    return queued;
}

// At a terminal, with the configuration missing: the report, the prompt, one
// key. A fault in discarding the type-ahead, in switching the terminal or in
// reading the key still ends the run with status 0: the wait ends with a key
// (a line, where the terminal could not be switched) or at once when the key
// cannot be read.
class PromptSweep : public ::testing::TestWithParam<const char*> {};

TEST_P(PromptSweep, EveryCallEveryErrno) {
    const std::string op = GetParam();

    // The clean run, logged, to count the calls.
    std::vector<ShimCall> log;
    {
        TempDir dir;
        const std::string logPath = dir.path + ".log";
        PtyRun run(dir.path, {.environment = faultEnvironment({}, logPath)});
        ASSERT_TRUE(run.waitFor("Hit any key to return to system"));
        ASSERT_TRUE(run.waitForRawMode());
        run.type("x");
        const auto end = run.finish();
        ASSERT_EQ(end.status, 0);
        log = readShimLog(logPath);
        std::remove(logPath.c_str());
    }
    std::vector<ShimCall> targets;
    for (const ShimCall& c : log)
        if (c.op == op) targets.push_back(c);
    ASSERT_FALSE(targets.empty()) << "no " << op << " call in a run at a terminal";

    // The call of the terminal's settings that follows each discarding of
    // the type-ahead in the clean run: where the program is held to look at
    // what the terminal still holds.
    std::map<long, long> settingsAfter;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].op != "tcflush") continue;
        for (std::size_t j = i + 1; j < log.size(); ++j)
            if (log[j].op == "tcgetattr") {
                settingsAfter[log[i].k] = log[j].k;
                break;
            }
    }

    Tally tally;
    std::vector<std::pair<const ShimCall*, std::string>> jobs;
    for (const ShimCall& c : targets)
        for (const std::string& e : errnos) jobs.push_back({&c, e});
    inParallel(jobs.size(), [&](std::size_t i) {
        const ShimCall& call = *jobs[i].first;
        const std::string& error = jobs[i].second;
        const std::string what = op + " #" + std::to_string(call.k) + " " + error;
        // Discarding the type-ahead: the program is held at that call, keys
        // are typed ahead, then the call fails. When the program next asks
        // for the terminal's settings (held there too), the terminal holds
        // no input after an EINTR (the call made again has discarded it),
        // and the keys typed ahead after any other failure (the first of
        // them is then the key that ends the wait).
        const bool flushing = op == "tcflush";
        if (flushing && settingsAfter.count(call.k) == 0) {
            tally.fail(what + ": no call of the terminal's settings after it in the clean run");
            return;
        }
        ShimHold hold;
        int notify[2];
        if (::pipe2(notify, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        std::vector<std::string> env;
        if (flushing) {
            env = hold.environment(op, call.k);
            env.push_back("BRELNA_FAULT_ERRNO=" + error);
            env.push_back("BRELNA_FAULT_HELD_FAILS=1");
            env.push_back("BRELNA_FAULT_THEN=tcgetattr:" + std::to_string(settingsAfter[call.k]) + ":PAUSE");
        } else {
            env = faultEnvironment({op, call.k, error});
            env.push_back("BRELNA_FAULT_NOTIFY=" + std::to_string(notify[1]));
        }
        TempDir dir;
        const ChannelFile channel(dir.path);
        RunOptions options{.environment = env, .extraDescriptor = flushing ? hold.theirs : notify[1]};
        channel.give(options);
        PtyRun run(dir.path, options);
        ::close(notify[1]);
        hold.started();
        ++tally.runs;
        bool ok = run.waitFor("Hit any key to return to system");
        bool injected = false;
        // How the key is given depends on where the fault stops the prompt.
        const bool restoring = op == "tcsetattr" && call.k == 2;
        if (flushing) {
            injected = ok && hold.reached();
            ok = injected;
            if (injected) {
                const std::string typedAhead = "zq\r";  // a line: the terminal, in lines still, holds it whole
                run.type(typedAhead);
                ok = run.waitFor("zq");  // echoed: the terminal has taken the keys
                hold.release();
                ok = ok && hold.reached();
                const int left = ok ? queuedInput(run.master) : -1;
                const int expected = error == "EINTR" ? 0 : static_cast<int>(typedAhead.size());
                if (left != expected)
                    tally.fail(what + ": the terminal holds " + std::to_string(left) +
                               " bytes for the program once the type-ahead was to be discarded, not " +
                               std::to_string(expected));
                hold.release();
                // With nothing typed ahead left, the wait takes a key of its own.
                if (left == 0) {
                    ok = ok && run.waitForRawMode();
                    if (ok) run.type("x");
                }
            }
        } else if (error == "EINTR" || restoring) {
            // Retried, or the terminal is switched all the same: one key in raw mode.
            ok = ok && run.waitForRawMode();
            if (ok) run.type("x");
        } else if (op == "keyread") {
            // The key cannot be read: the wait ends at once.
        } else {
            // The terminal stays as it was: after the fault the type-ahead is
            // already discarded, and a line ends the wait.
            char c;
            injected = ok && ::read(notify[0], &c, 1) == 1;
            ok = injected;
            if (ok) run.type("x\r");
        }
        const auto end = run.finish();
        // Every fault is seen to land: the shim says so once it injects it,
        // at the latest by the program's end.
        if (!injected) {
            char c;
            injected = ::read(notify[0], &c, 1) == 1;
        }
        ::close(notify[0]);
        if (!injected) tally.fail(what + ": the fault was never injected: the prompt made no such call");
        if (end.hung) ++tally.hung;
        if (end.signal != 0 || end.status != 0) ++tally.crashed;
        const std::vector<std::string> messages = reportedMessages(run.seen);
        const bool reported = std::find(messages.begin(), messages.end(), "File not found") != messages.end();
        if (!ok || end.hung || end.signal != 0 || end.status != 0 || !reported)
            tally.fail(what + ": " + (ok ? "" : "the prompt did not come as expected; ") + "status " +
                       std::to_string(end.status) + ", signal " + std::to_string(end.signal) +
                       (end.hung ? ", hung" : "") + (reported ? "" : ", no report"));
        // The prompt comes after the report: its channel line is that of
        // the missing configuration, whatever the terminal does.
        bool complete = false;
        const std::string bytes = replaced(channel.bytes(), std::filesystem::canonical(dir.path).string(), "{dir}");
        const std::vector<std::string> texts = channelTexts(bytes, complete);
        const auto line = texts.size() == 1 && complete ? parseChannelLine(texts[0]) : std::nullopt;
        if (!line || line->code != "53" || line->address != reportedPlace(run.seen) ||
            line->file != "configuration" || line->action != "opening" || line->path != "{dir}/BRELNA.CFG" ||
            line->line != "0" || line->named != "" || line->error != "ENOENT" || line->record != "0" ||
            line->created != "no")
            tally.fail(what + ": the channel is not the missing configuration's one line: " + shown(bytes));
    });
    std::printf("[ sweep    ] Console/%s: %zu calls, %d runs, %d crashed, %d hung, %d wrong or missing\n", op.c_str(),
                targets.size(), tally.runs.load(), tally.crashed.load(), tally.hung.load(), tally.wrong.load());
    for (const std::string& f : tally.faults) ADD_FAILURE() << f;
    EXPECT_EQ(tally.wrong.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Console, PromptSweep, ::testing::Values("tcflush", "tcgetattr", "tcsetattr", "keyread"),
                         [](const ::testing::TestParamInfo<const char*>& param) { return std::string(param.param); });

}  // namespace
}  // namespace brelna::test::sweep
