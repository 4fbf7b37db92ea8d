// SPDX-License-Identifier: MIT
// The report channel, end to end with the built program: with
// BRELNA_REPORT_FD naming a pipe, each report line on standard output has
// its channel line, whose facts are those of the failure; standard output
// and every file of the board are byte for byte as without the variable;
// and a variable that names no descriptor the run may write to changes
// nothing of the run.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/board.h"
#include "support/fault_run.h"
#include "support/lock_holder.h"
#include "support/report_line.h"
#include "support/run.h"

namespace brelna::test {
namespace {

std::string crlf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    return text;
}

const std::vector<User> someUsers = {{"03/15/70", 10}, {"12-25-70", 10}, {"1/5/70", 20}};

std::vector<User> manyUsers() { return std::vector<User>(40, User{"03/15/70", 10}); }

// A pipe whose ends are close-on-exec here; the run inherits the writing end
// as its extra descriptor, under the same number.
struct Pipe {
    int ends[2] = {-1, -1};
    Pipe() {
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    }
    ~Pipe() {
        for (int fd : ends)
            if (fd >= 0) ::close(fd);
    }
    int writer() const { return ends[1]; }
    // Everything written to it, once this side's writing end is closed too.
    std::string drained() {
        ::close(ends[1]);
        ends[1] = -1;
        std::string bytes;
        char buffer[4096];
        for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw std::runtime_error(std::string("read: ") + std::strerror(errno));
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return bytes;
    }
};

// A board in a fresh directory, with what it keeps alive while it runs.
struct Board {
    TempDir dir{"brelna-channel"};
    std::unique_ptr<LockHolder> lock;
    RunOptions options;  // the run's, without the channel
};

struct Case {
    const char* name;
    std::function<void(Board&)> lay;
    // Each channel line expected, in order; {dir} stands for the board's
    // directory and {address} for the address of its report line.
    std::vector<std::string> lines;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }


std::string replaced(std::string text, const std::string& what, const std::string& with) {
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
        text.replace(at, what.size(), with);
    return text;
}

// The channel's lines, each without its LF; the text must end with one.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
        lines.push_back(text.substr(begin, end - begin));
    EXPECT_EQ(begin, text.size()) << "the channel ends in the middle of a line: " << text;
    return lines;
}

// The fstat that measures the user file after the run has created it: the
// last one of the user file in the shim's log of a run of an empty board.
long measureOfTheCreatedUserFile(Board& b) {
    const std::string log = b.dir.path + ".log";
    RunOptions logged = b.options;
    logged.environment = faultEnvironment({}, log);
    runWith(b.dir.path, logged);
    long k = 0;
    for (const ShimCall& c : readShimLog(log))
        if (c.op == "fstat" && c.name == "USERS.DAT") k = c.k;
    std::filesystem::remove(log);
    // The board as it was: without the user file that the logged run created.
    if (!std::filesystem::remove(b.dir.at("data/USERS.DAT"))) throw std::runtime_error("no user file created");
    if (k == 0) throw std::runtime_error("no measure of the user file in the log");
    return k;
}

const std::string goodConfig = crlf({"Board", "", "BDAY", "100", ""});

// A board whose bulletin of several blocks is written under a file-size limit.
std::function<void(Board&)> bulletinUnderAFileSizeLimit(std::int64_t limit) {
    return [limit](Board& b) {
        writeFile(b.dir.at("BRELNA.CFG"), goodConfig);
        writeFile(b.dir.at("USERS.DAT"), userFile(manyUsers()));
        writeFile(b.dir.at("BDAY.BBS"), "the old bulletin\r\n");
        b.options.fileSizeLimit = limit;
    };
}

const std::vector<Case> cases = {
    {"MissingConfiguration",
     [](Board&) {},
     {"brelna-report code=53 address={address} file=configuration action=opening path={dir}/BRELNA.CFG line=0 "
      "named= error=ENOENT record=0 created=no"}},
    {"MissingDirectoryOnLine2",
     [](Board& b) {
         writeFile(b.dir.at("BRELNA.CFG"), crlf({"Board", "old\\", "BDAY", "100", ""}));
     },
     {"brelna-report code=76 address={address} file=user-file action=naming path={dir}/OLD/USERS.DAT line=2 "
      "named=old\\x5C error=ENOENT record=0 created=no"}},
    {"UserFileLocked",
     [](Board& b) {
         writeBoard(b.dir, someUsers);
         b.lock = std::make_unique<LockHolder>(b.dir.at("USERS.DAT"), "flock-ex");
     },
     {"brelna-report code=70 address={address} file=user-file action=opening path={dir}/USERS.DAT line=2 named= "
      "error= record=0 created=no"}},
    {"LineFourNoNumber",
     [](Board& b) {
         writeFile(b.dir.at("BRELNA.CFG"), crlf({"Board", "", "BDAY", "1.5%", ""}));
         writeFile(b.dir.at("USERS.DAT"), userFile(someUsers));
     },
     {"brelna-report code=13 address={address} file=configuration action=number path={dir}/BRELNA.CFG line=4 "
      "named=1.5% error= record=0 created=no"}},
    {"BirthDateNoNumber",
     [](Board& b) {
         writeFile(b.dir.at("BRELNA.CFG"), goodConfig);
         writeFile(b.dir.at("USERS.DAT"), userFile({{"03/15/70", 10}, {"1.5%", 10}}));
     },
     {"brelna-report code=13 address={address} file=user-file action=number path={dir}/USERS.DAT line=2 named= "
      "error= record=2 created=no"}},
    {"BulletinAtAFileSizeLimit", bulletinUnderAFileSizeLimit(1024),
     {"brelna-report code=61 address={address} file=bulletin action=writing path={dir}/BDAY.BBS line=3 named=BDAY "
      "error=EFBIG record=0 created=no"}},
    // The limit lets the first four blocks through: the last bytes, written
    // when the bulletin is closed, are refused, and that is closing it.
    {"BulletinsLastBytesAtAFileSizeLimit", bulletinUnderAFileSizeLimit(2048),
     {"brelna-report code=61 address={address} file=bulletin action=closing path={dir}/BDAY.BBS line=3 named=BDAY "
      "error=EFBIG record=0 created=no"}},
    // Line 2 names a directory without a user file: the run creates it
    // empty, and the measure of it fails.
    {"UserFileCreatedByTheRun",
     [](Board& b) {
         writeFile(b.dir.at("BRELNA.CFG"), crlf({"Board", "data\\", "BDAY", "100", ""}));
         std::filesystem::create_directory(b.dir.at("data"));
         const long k = measureOfTheCreatedUserFile(b);
         b.options.environment = faultEnvironment({"fstat", k, "EIO"});
     },
     {"brelna-report code=57 address={address} file=user-file action=reading path={dir}/data/USERS.DAT line=2 "
      "named=data\\x5C error=EIO record=0 created=yes"}},
};

class ReportChannel : public ::testing::TestWithParam<Case> {};

TEST_P(ReportChannel, EachReportLineHasItsChannelLineOfTheFailuresFacts) {
    const Case& c = GetParam();
    // The same board twice: without the variable, and with a channel.
    Board without, with;
    c.lay(without);
    c.lay(with);
    const RunResult plain = runWith(without.dir.path, without.options);
    Pipe channel;
    RunOptions options = with.options;
    options.environment.push_back("BRELNA_REPORT_FD=" + std::to_string(channel.writer()));
    options.extraDescriptor = channel.writer();
    const RunResult told = runWith(with.dir.path, options);
    const std::string text = channel.drained();

    EXPECT_EQ(told.status, 0);
    EXPECT_EQ(told.output, plain.output) << "standard output is the same, byte for byte";
    EXPECT_EQ(told.errors, plain.errors);
    EXPECT_EQ(snapshot(with.dir.path), snapshot(without.dir.path)) << "every file is the same, byte for byte";

    const std::vector<ReportLine> reports = reportLines(told.output);
    const std::vector<std::string> lines = linesOf(text);
    ASSERT_EQ(lines.size(), reports.size()) << text;
    ASSERT_EQ(lines.size(), c.lines.size()) << text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string wanted = replaced(c.lines[i], "{dir}", with.dir.path);
        wanted = replaced(wanted, "{address}", reports[i].place);
        EXPECT_EQ(lines[i], wanted) << "after the report line " << reports[i].message;
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, ReportChannel, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& c) { return std::string(c.param.name); });

// A read of BRELNA.CFG that fails is placed at the statement that asked for
// the line being read, on the report line and on the channel. Each line
// fills one block of the file (510 bytes and CR LF), so that reading line n
// makes the n-th read; where a file of n - 1 lines ends, the same statement
// stops the run with "Input past end of file", which gives its place.
TEST(ConfigurationRead, AFailedReadOfEachLineIsPlacedAtTheStatementThatAskedForThatLine) {
    const std::string line(510, 'x');
    const auto lines = [&](int n) { return crlf(std::vector<std::string>(static_cast<std::size_t>(n), line)); };
    std::vector<long> reads;  // the k of each read of BRELNA.CFG in a run of five lines
    {
        TempDir dir;
        writeFile(dir.at("BRELNA.CFG"), lines(5));
        const std::string log = dir.path + ".log";
        runWith(dir.path, {.environment = faultEnvironment({}, log)});
        for (const ShimCall& c : readShimLog(log))
            if (c.op == "read" && std::filesystem::path(c.name).filename() == "BRELNA.CFG") reads.push_back(c.k);
        std::filesystem::remove(log);
    }
    ASSERT_GE(reads.size(), 5u) << "a block of BRELNA.CFG for each line";
    std::vector<std::string> places;
    for (int n = 1; n <= 5; ++n) {
        SCOPED_TRACE("line " + std::to_string(n));
        TempDir shorter;
        writeFile(shorter.at("BRELNA.CFG"), lines(n - 1));
        const RunResult ended = run(shorter.path);
        ASSERT_EQ(reportedMessage(ended.output), "Input past end of file");
        const std::string asked = reportedPlace(ended.output);

        TempDir dir;
        writeFile(dir.at("BRELNA.CFG"), lines(5));
        RunOptions options{.environment = faultEnvironment({"read", reads[static_cast<std::size_t>(n - 1)], "EIO"})};
        const ChannelFile channel(dir.path);
        channel.give(options);
        const RunResult r = runWith(dir.path, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(reportedMessage(r.output), "Device I/O error");
        EXPECT_EQ(reportedPlace(r.output), asked);
        bool complete = false;
        const std::vector<std::string> texts = channelTexts(channel.bytes(), complete);
        ASSERT_EQ(texts.size(), 1u) << channel.bytes();
        const auto told = parseChannelLine(texts[0]);
        ASSERT_TRUE(told) << texts[0];
        EXPECT_EQ(told->address, asked);
        EXPECT_EQ(told->file, "configuration");
        EXPECT_EQ(told->action, "reading");
        EXPECT_EQ(told->error, "EIO");
        places.push_back(asked);
    }
    // Five statements, one for each line.
    std::sort(places.begin(), places.end());
    EXPECT_EQ(std::unique(places.begin(), places.end()), places.end());
}

// A good run writes nothing to the channel.
TEST(ReportChannelOfAGoodRun, IsEmpty) {
    TempDir dir;
    writeBoard(dir, someUsers);
    Pipe channel;
    const RunResult r =
        runWith(dir.path, {.environment = {"BRELNA_REPORT_FD=" + std::to_string(channel.writer())},
                           .extraDescriptor = channel.writer()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, plainBanner());
    EXPECT_EQ(channel.drained(), "");
}

// A variable that names no descriptor the run may write to: the run is as
// without it, standard output and every file byte for byte, and nothing
// reaches the descriptor it names.
TEST(ReportChannelNamedWrongly, ChangesNothingOfTheRun) {
    struct Wrong {
        const char* what;
        // The value, given the number of a descriptor the test holds open for
        // reading ({r}) and one for writing ({w}); the run inherits both.
        std::string value;
    };
    const Wrong wrongs[] = {
        {"a closed descriptor", "{closed}"},
        {"standard output", "1"},
        {"standard error", "2"},
        {"standard input", "0"},
        {"a descriptor open for reading only", "{r}"},
        {"a number with a sign", "+{w}"},
        {"a number with a blank after it", "{w} "},
        {"a number with a blank before it", " {w}"},
        {"a number and more", "{w}x"},
        {"a word", "three"},
        {"nothing", ""},
        {"a number too large", "99999999999999999999"},
    };
    // Boards that fail (a locked user file, the bulletin at a file-size
    // limit, a missing configuration) and one that is good.
    const std::vector<Case> boards = {cases[0], cases[2], cases[5],
                                      {"Good", [](Board& b) { writeBoard(b.dir, someUsers); }, {}}};
    for (const Case& board : boards) {
        Board without;
        board.lay(without);
        const RunResult plain = runWith(without.dir.path, without.options);
        for (const Wrong& w : wrongs) {
            SCOPED_TRACE(std::string(board.name) + ": " + w.what);
            Board with;
            board.lay(with);
            // One descriptor open for reading (a file of its own) and one
            // for writing (a pipe), neither the channel.
            const std::string readOnly = with.dir.path + ".ro";
            writeFile(readOnly, "");
            const int r = ::open(readOnly.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(r, 0);
            Pipe pipe;
            const int closed = ::dup(r);
            ASSERT_GE(closed, 0);
            ::close(closed);  // the run inherits nothing at this number
            std::string value = replaced(w.value, "{r}", std::to_string(r));
            value = replaced(value, "{w}", std::to_string(pipe.writer()));
            value = replaced(value, "{closed}", std::to_string(closed));
            RunOptions options = with.options;
            options.environment.push_back("BRELNA_REPORT_FD=" + value);
            options.extraDescriptor = w.value.find("{r}") != std::string::npos ? r : pipe.writer();
            const RunResult told = runWith(with.dir.path, options);
            ::close(r);
            EXPECT_EQ(told.status, plain.status);
            EXPECT_EQ(told.output, plain.output);
            EXPECT_EQ(told.errors, plain.errors);
            EXPECT_EQ(snapshot(with.dir.path), snapshot(without.dir.path));
            EXPECT_EQ(readFile(readOnly), "");
            EXPECT_EQ(pipe.drained(), "");
            std::filesystem::remove(readOnly);
        }
    }
}

}  // namespace
}  // namespace brelna::test
