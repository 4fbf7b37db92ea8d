// SPDX-License-Identifier: MIT
// A fault in every file operation of a run. The shim makes the k-th call of
// one operation fail with one errno (or move only half its bytes), for every
// call that a clean run of the board makes and for every errno that the
// rules of failure name (the tables of docs/messages.md; fault/sweep_model.h
// holds them), and each run must still end with exit status 0 and exactly
// the report that those rules give for that call, without
// a crash or a hang, leaving every file as docs/messages.md's "What a failure
// leaves behind" says.
//
// What the rules give is the sweep's model of a run (fault/sweep_model.h);
// this file runs the program under the shim and compares. The operations
// swept are those the log of a clean run shows, so none passes for lack of
// calls, and every faulted run must have met its fault.
//
// Every run is made with the report channel (BRELNA_REPORT_FD naming a
// file of the test's, beside the board): one channel line per report line,
// with its code and address, and the faulted call's report telling the
// facts its role gives (the file, the action, the errno, the path, the line
// of BRELNA.CFG that named the file, whether the run created it). Each call
// is faulted once more without the variable (with one errno: the first
// that makes the run report), and that run must be the same, standard
// output and files byte for byte.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fault/sweep_model.h"
#include "fault/sweep_runs.h"
#include "support/board.h"
#include "support/fault_run.h"
#include "support/report_line.h"
#include "core/failure.h"

namespace brelna::test::sweep {

// The case's name where a failure shows the parameter.
void PrintTo(Board board, std::ostream* os) { *os << boardName(board); }

namespace {

// The files of a board's directory, by name.
Files snapshot(const std::string& dir) {
    Files files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        files[e.path().filename().string()] = readFile(e.path().string());
    return files;
}

// A channel line against the facts the model gives: the differences, ""
// for none. A fact the model cannot tell is not compared; a fact where the
// program is known to disagree must be what it tells today, each noted in
// `noted` (and it is a difference once the program agrees with the model).
std::string differences(const ChannelLine& got, const ChannelFacts& wanted, std::vector<std::string>* noted = nullptr) {
    std::string d;
    const auto compare = [&](const char* key, const std::string& g, const std::string& w) {
        for (const ChannelFacts::Untold& u : wanted.untold)
            if (u.key == key) {
                if (noted != nullptr) noted->push_back("cannot tell " + u.key + ": " + u.why);
                return;
            }
        for (const ChannelFacts::Disagreement& x : wanted.disagreements)
            if (x.key == key) {
                if (g == x.today) {
                    if (noted != nullptr)
                        noted->push_back("the program tells " + x.key + "=" + shown(x.today) + ": " + x.why);
                } else {
                    d += std::string(d.empty() ? "" : ", ") + key + "=" + shown(g) + " (noted as " + shown(x.today) +
                         " against the rules' " + shown(w) + (g == w ? ": the program agrees now, drop the note)" : ")");
                }
                return;
            }
        if (g != w) d += std::string(d.empty() ? "" : ", ") + key + "=" + shown(g) + " (expected " + shown(w) + ")";
    };
    compare("file", got.file, wanted.file);
    compare("action", got.action, wanted.action);
    compare("error", got.error, wanted.error);
    compare("path", got.path, wanted.path);
    compare("line", got.line, wanted.line);
    compare("named", got.named, wanted.named);
    compare("created", got.created, wanted.created);
    compare("record", got.record, wanted.record);
    return d;
}

// The number of the failure code whose message a report line shows.
std::string codeOf(const std::string& message) {
    for (const FailureCode c : failureCodes())
        if (messageText(c) == message) return std::to_string(static_cast<unsigned>(c));
    return "?";
}

// The channel's lines, each read and paired with its report line on
// standard output (the same code and address, in order): the lines, or a
// failure's text in `fault`.
std::vector<ChannelLine> channelOf(const std::string& output, const std::string& bytes, std::string& fault) {
    bool complete = false;
    const std::vector<std::string> texts = channelTexts(bytes, complete);
    const std::vector<ReportLine> reports = reportLines(output);
    std::vector<ChannelLine> lines;
    if (!complete) fault = "the channel ends in the middle of a line: " + shown(bytes);
    for (const std::string& t : texts) {
        const auto line = parseChannelLine(t);
        if (!line) {
            fault = "a channel line not of the documented form: " + shown(t);
            return {};
        }
        lines.push_back(*line);
    }
    if (lines.size() != reports.size()) {
        fault = std::to_string(lines.size()) + " channel lines for " + std::to_string(reports.size()) +
                " report lines: " + shown(bytes);
        return {};
    }
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].code != codeOf(reports[i].message) || lines[i].address != reports[i].place)
            fault = "channel line " + std::to_string(i + 1) + " has code " + lines[i].code + " and address " +
                    lines[i].address + ", its report line " + reports[i].message + " at " + reports[i].place;
    return lines;
}

// The clean run of each board, made once, with the shim logging its calls.
const CleanRun& cleanRun(Board b) {
    static std::mutex m;
    static std::map<Board, CleanRun> runs;
    const std::lock_guard<std::mutex> lock(m);
    auto found = runs.find(b);
    if (found != runs.end()) return found->second;
    TempDir dir;
    lay(dir, b);
    const std::string log = dir.path + ".log";
    RunOptions options;
    options.environment = faultEnvironment({}, log);
    const ChannelFile channel(dir.path);
    channel.give(options);
    const RunResult r = runWith(dir.path, options);
    if (r.status != 0 || r.hung || !r.errors.empty()) throw std::runtime_error("the clean run failed: " + r.errors);
    if (!exists(log)) throw std::runtime_error("the fault shim wrote no log: it was not loaded into the program");
    const std::string real = std::filesystem::canonical(dir.path).string();
    CleanRun clean = cleanRunOf(b, real, r.output, snapshot(dir.path), readShimLog(log), channel.fd);
    clean.channel = replaced(channel.bytes(), real, "{dir}");
    std::remove(log.c_str());
    if (clean.calls.empty()) throw std::runtime_error("the fault shim logged no call of the clean run");
    // The clean run's own reports tell their facts too.
    std::string fault;
    const std::vector<ChannelLine> lines = channelOf(r.output, clean.channel, fault);
    if (!fault.empty()) throw std::runtime_error("the clean run's channel: " + fault);
    const std::vector<ChannelFacts> facts = cleanRunChannel(b, clean);
    if (lines.size() != facts.size()) throw std::runtime_error("the clean run's channel: " + shown(clean.channel));
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (const std::string d = differences(lines[i], facts[i]); !d.empty())
            throw std::runtime_error("the clean run's channel line " + std::to_string(i + 1) + ": " + d);
    // What every later run is measured by is itself measured by the bulletin
    // that the test support writes out by hand (support/board.h).
    const std::optional<std::string> bulletin = cleanBulletin(b);
    if (bulletin && (clean.files.count("BDAY.BBS") == 0 || clean.files.at("BDAY.BBS") != *bulletin))
        throw std::runtime_error("the clean run's bulletin is not the one written out by hand");
    return runs[b] = clean;
}

// ---- One faulted run ------------------------------------------------------------

std::string join(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += (s.empty() ? "" : ", ") + ("\"" + x + "\"");
    return "[" + s + "]";
}

// One run of the board with the fault: its result, whether the shim met the
// fault, the files it left and, with the channel, the channel's bytes.
struct FaultedRun {
    RunResult result;
    bool injected = false;
    Files after;
    std::string channel;  // its directory written {dir}
};

FaultedRun runFaulted(Board board, const Call& call, const std::string& error, bool shortCount, bool withChannel) {
    TempDir dir;
    lay(dir, board);
    // The shim writes a byte here when it injects the fault.
    int notify[2];
    if (::pipe2(notify, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    RunOptions options;
    // Without the channel, the calls of an operation before this one are
    // fewer by the channel's own.
    options.environment = faultEnvironment({call.c.op, withChannel ? call.c.k : call.kWithout, error, shortCount});
    options.environment.push_back("BRELNA_FAULT_NOTIFY=" + std::to_string(notify[1]));
    options.extraDescriptor = notify[1];
    std::optional<ChannelFile> channel;
    if (withChannel) channel.emplace(dir.path).give(options);
    FaultedRun run;
    run.result = runWith(dir.path, options);
    ::close(notify[1]);
    char mark = 0;
    run.injected = ::read(notify[0], &mark, 1) == 1;
    ::close(notify[0]);
    run.after = snapshot(dir.path);
    if (channel) run.channel = replaced(channel->bytes(), std::filesystem::canonical(dir.path).string(), "{dir}");
    return run;
}

void faultedRun(Board board, const CleanRun& clean, const Call& call, const std::string& error, bool shortCount,
                bool alsoWithout, Tally& tally) {
    const std::string what = std::string(boardName(board)) + ": " + call.c.op + " #" + std::to_string(call.c.k) +
                             " (" + baseName(call.c.name) + ") " + (shortCount ? "short" : error);
    Expected expected;
    try {
        expected = expect(board, clean, call, error, shortCount);
    } catch (const std::exception& x) {
        tally.fail(what + ": " + x.what());
        return;
    }
    const FaultedRun run = runFaulted(board, call, error, shortCount, true);
    const RunResult& r = run.result;
    ++tally.runs;
    const std::string context = what + ", " + expected.role + ": ";
    if (!run.injected) {
        tally.fail(context + "the fault was never injected: the run made no such call");
        return;
    }
    if (r.hung) {
        ++tally.hung;
        tally.fail(context + "hung");
        return;
    }
    if (r.signal != 0 || r.status != 0 || !r.errors.empty()) {
        ++tally.crashed;
        tally.fail(context + "signal " + std::to_string(r.signal) + ", status " + std::to_string(r.status) + ", " +
                   r.errors.substr(0, 300));
        return;
    }

    // Without the variable the run is the same, byte for byte (a call of the
    // channel's own has no counterpart there).
    if (alsoWithout && !call.ofChannel) {
        const FaultedRun plain = runFaulted(board, call, error, shortCount, false);
        ++tally.runs;
        if (!plain.injected || plain.result.hung || plain.result.signal != r.signal ||
            plain.result.status != r.status || plain.result.errors != r.errors)
            tally.fail(context + "without the channel the run ends otherwise");
        else if (plain.result.output != r.output)
            tally.fail(context + "without the channel standard output differs: " + shown(plain.result.output) +
                       " against " + shown(r.output));
        else if (plain.after != run.after)
            tally.fail(context + "without the channel the files differ");
    }

    // The channel: one line per report line, the clean run's own reports as
    // in the clean run, and the faulted call's report with its role's facts.
    std::string channelFault;
    const std::vector<ChannelLine> lines = channelOf(r.output, run.channel, channelFault);
    if (!channelFault.empty() && !expected.outputGap && !expected.channelGap && !expected.noChannel)
        tally.fail(context + channelFault);
    if (expected.noChannel) {
        if (!run.channel.empty()) tally.fail(context + "the run wrote to a channel it could not use: " + shown(run.channel));
    } else if (expected.channelGap) {
        // The bytes of one write of the channel's are missing, or half of them.
        const bool gap = run.channel.size() < clean.channel.size() && [&] {
            std::size_t i = 0;
            while (i < run.channel.size() && run.channel[i] == clean.channel[i]) ++i;
            return clean.channel.ends_with(run.channel.substr(i));
        }();
        if (!gap) tally.fail(context + "the channel is not the clean run's without one write: " + shown(run.channel));
    } else if (expected.clean) {
        // A write to standard output refused: its bytes are missing there,
        // and the report line they may have held with them; the channel
        // tells every report of the clean run all the same.
        if (run.channel != clean.channel)
            tally.fail(context + "the channel differs from the clean run's: " + shown(run.channel) + " against " +
                       shown(clean.channel));
    } else if (channelFault.empty()) {
        bool complete = false;
        const std::vector<std::string> cleanLines = channelTexts(clean.channel, complete);
        const std::vector<std::string> texts = channelTexts(run.channel, complete);
        const std::size_t faulted = call.inEnding ? cleanLines.size() : 0;
        for (std::size_t i = 0; i < faulted && i < texts.size(); ++i)
            if (texts[i] != cleanLines[i])
                tally.fail(context + "channel line " + std::to_string(i + 1) + " is not the clean run's: " +
                           shown(texts[i]));
        if (faulted >= lines.size()) {
            tally.fail(context + "no channel line for the faulted call's report");
        } else {
            std::vector<std::string> noted;
            if (const std::string d = differences(lines[faulted], expected.channel, &noted); !d.empty())
                tally.fail(context + "the channel tells " + d);
            for (const std::string& n : noted) tally.note(expected.role + ": " + n);
        }
    }

    const Files& after = run.after;
    if (expected.clean) {
        const bool output = expected.outputGap
                                ? r.output.size() < clean.output.size() &&
                                      [&] {
                                          std::size_t i = 0;
                                          while (i < r.output.size() && r.output[i] == clean.output[i]) ++i;
                                          return clean.output.ends_with(r.output.substr(i));
                                      }()
                                : r.output == clean.output;
        if (!output) tally.fail(context + "expected the clean run's output, got " + join(reportedMessages(r.output)));
        if (after != clean.files) tally.fail(context + "the files differ from the clean run's");
        return;
    }
    const std::string banner = plainBanner();
    const bool shape = r.output.starts_with(banner) && onlyReportLines(std::string_view(r.output).substr(banner.size()));
    const std::vector<std::string> messages = reportedMessages(r.output);
    if (!shape || messages != expected.messages)
        tally.fail(context + "expected " + join(expected.messages) + ", got " + join(messages) +
                   (shape ? "" : " (output not banner and report lines)"));

    // What the rules allow to be left behind.
    const Files allowed = allowedFiles(board, clean, call, shortCount);
    if (after != allowed) {
        std::string diff;
        for (const auto& [name, bytes] : after)
            if (!allowed.count(name) || allowed.at(name) != bytes)
                diff += " " + name + (allowed.count(name) ? " (" + std::to_string(bytes.size()) + " bytes, expected " +
                                                                std::to_string(allowed.at(name).size()) + ")"
                                                          : " (not allowed)");
        for (const auto& [name, bytes] : allowed)
            if (!after.count(name)) diff += " " + name + " (missing)";
        tally.fail(context + "files:" + diff);
    }
}

// ---- The sweep over the file operations ------------------------------------------

class FileOperationSweep : public ::testing::TestWithParam<Board> {};

TEST_P(FileOperationSweep, EveryCallEveryErrno) {
    const Board board = GetParam();
    const CleanRun& clean = cleanRun(board);

    struct Job {
        const Call* call;
        std::string error;
        bool shortCount;
        bool alsoWithout = false;  // run once more without the channel
    };
    std::vector<Job> jobs;
    std::map<std::string, std::size_t> callsOf;
    std::size_t without = 0;
    for (const Call& c : clean.calls) {
        ++callsOf[c.c.op];
        const std::size_t first = jobs.size();
        for (const std::string& e : errnos) jobs.push_back({&c, e, false});
        if (canShorten(c.c.op)) jobs.push_back({&c, "", true});
        // A second run of every fault without the channel would double the
        // sweep (more under the sanitizers): each call is run without it
        // once, with the first errno that makes the run report (else the
        // first errno). A call of the channel's own has no such run.
        if (c.ofChannel) continue;
        std::size_t chosen = first;
        for (std::size_t i = first; i < jobs.size(); ++i) {
            try {
                if (!expect(board, clean, c, jobs[i].error, jobs[i].shortCount).clean) {
                    chosen = i;
                    break;
                }
            } catch (const std::exception&) {
                break;  // faultedRun says so
            }
        }
        jobs[chosen].alsoWithout = true;
        ++without;
    }
    Tally tally;
    inParallel(jobs.size(), [&](std::size_t i) {
        faultedRun(board, clean, *jobs[i].call, jobs[i].error, jobs[i].shortCount, jobs[i].alsoWithout, tally);
    });

    std::string ops;
    for (const auto& [op, n] : callsOf) ops += " " + op + " " + std::to_string(n);
    std::printf("[ sweep    ] %s: %zu calls (%s ), %zu errnos, %d runs (%zu of them without the channel), %d crashed, "
                "%d hung, %d wrong or missing\n",
                boardName(board), clean.calls.size(), ops.c_str(), errnos.size(), tally.runs.load(), without,
                tally.crashed.load(), tally.hung.load(), tally.wrong.load());
    for (const auto& [what, n] : tally.noted)
        std::printf("[ sweep    ] %s: %d runs of %s\n", boardName(board), n, what.c_str());
    for (const std::string& f : tally.faults) ADD_FAILURE() << f;
    EXPECT_EQ(tally.wrong.load(), 0);
    EXPECT_GT(tally.runs.load(), 0) << "no call was faulted";
    // Each fault with the channel, and one fault of each call without it.
    EXPECT_EQ(static_cast<std::size_t>(tally.runs.load()), jobs.size() + without);
}

INSTANTIATE_TEST_SUITE_P(Runs, FileOperationSweep,
                         ::testing::Values(Board::Complete, Board::NewBulletin, Board::NewUserFile,
                                           Board::ScanFails, Board::ShortConfiguration,
                                           Board::LinkedBulletin),
                         [](const ::testing::TestParamInfo<Board>& param) { return std::string(boardName(param.param)); });

}  // namespace
}  // namespace brelna::test::sweep

