// SPDX-License-Identifier: MIT
// brelna-run around the real brelna when a run fails, on real boards in
// fresh temporary directories. What it tells on standard error: for each
// common cause, the one line that names the file by its host path, what was
// being done, the message and the hint; standard output stays brelna's byte
// for byte, and a good run writes nothing there. What --keep-bulletin does:
// a run that fails while writing the bulletin (a disk that fills, a
// file-size limit) leaves the old bulletin's bytes, inode and mode; one that
// fails before opening it does not write it at all; a good run keeps the
// new one.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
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
#include <string_view>
#include <thread>
#include <vector>

#include "support/board.h"
#include "support/fault_run.h"
#include "support/report_line.h"
#include "support/run.h"
#include "support/shim_hold.h"

namespace brelna::nightly {
namespace {

using test::RunResult;

const std::string brelna = BRELNA_BINARY;
const std::string wrapper = BRELNA_RUN_BINARY;

// An account every system has: nobody, of group nogroup.
constexpr uid_t nobodyUid = 65534;
constexpr gid_t nogroupGid = 65534;

std::string users(int count) {
    std::vector<test::User> u;
    for (int i = 0; i < count; ++i) u.push_back({"03/15/70", 10});
    return test::userFile(u);
}

std::string crlf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    return text;
}

// A tmpfs of a few pages mounted on dir/disk for one board, unmounted with it.
struct SmallDisk {
    std::string path;
    explicit SmallDisk(const std::string& dir) : path(dir + "/disk") {
        if (::mkdir(path.c_str(), 0700) != 0) throw std::runtime_error("mkdir");
        if (::mount("brelna-test", path.c_str(), "tmpfs", 0, "size=16k,mode=0700") != 0)
            throw std::runtime_error(std::string("cannot mount a small tmpfs (it needs root): ") + std::strerror(errno));
    }
    ~SmallDisk() { ::umount2(path.c_str(), MNT_DETACH); }
    // Takes every free block with a file of its own.
    void fill() const {
        std::string block(4096, 'f');
        const std::string filler = path + "/FILLER";
        FILE* f = std::fopen(filler.c_str(), "wb");
        if (f == nullptr) throw std::runtime_error("filler");
        std::setvbuf(f, nullptr, _IONBF, 0);
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
        }
        while (std::fwrite(block.data(), 1, 1, f) == 1) {
        }
        std::fclose(f);
    }
};

// A board: its directory (where the run starts) and what it needs kept
// alive while it runs (a lock held by a second process, a mount).
struct Board {
    const test::TempDir scratch{"brelna-run"};  // removed last
    const std::string dir = scratch.path;
    std::string runIn = dir;  // where the run starts: dir, or a directory below it
    std::unique_ptr<test::LockHolder> lock;
    std::unique_ptr<SmallDisk> disk;
    ~Board() {
        lock.reset();
        disk.reset();
    }
    std::string at(const std::string& name) const { return runIn + "/" + name; }
};

struct Cause {
    const char* name;
    std::function<void(Board&)> lay;
    // Pieces that the line on standard error holds, in order; {dir} stands
    // for the directory the run starts in.
    std::vector<std::string> pieces;
    std::vector<std::string> options{};  // the wrapper's, before the program
    // The commands that the hint gives, joined by " && ", run in the board:
    // the next run is good.
    std::string fix{};
    // Or a command of the test's own that does what the hint says in words.
    std::string repair{};
    int runAs = -1;  // the uid brelna alone runs as (as the wrapper's --as-owner does); -1: the test's
};

std::string withDirectory(std::string text, const std::string& dir) {
    for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
    return text;
}

const std::string goodConfig = crlf({std::string(test::testBoardName), "", "BDAY", "100", ""});

void plainBoard(Board& b, const std::string& configuration) {
    test::writeFile(b.at("BRELNA.CFG"), configuration);
    test::writeFile(b.at("USERS.DAT"), users(3));
}

const std::vector<Cause> causes = {
    {"LfLineEnds",
     [](Board& b) { plainBoard(b, "Board\n\nBDAY\n100\n\n"); },
     {"brelna-run: in {dir}: reading line 2 of the configuration {dir}/BRELNA.CFG: Input past end of file; hint: ",
      "LF alone", "CR LF", "(sed -i 's/\\r*$/\\r/' {dir}/BRELNA.CFG)"},
     {},
     "sed -i 's/\\r*$/\\r/' {dir}/BRELNA.CFG"},
    {"FourLines",
     [](Board& b) { plainBoard(b, crlf({"Board", "", "BDAY", "100"})); },
     {"brelna-run: in {dir}: reading line 5 of the configuration {dir}/BRELNA.CFG: Input past end of file; hint: ",
      "has 4 line(s); it needs five"}},
    {"ALineTooLong",
     [](Board& b) { plainBoard(b, crlf({"Board", std::string(2u << 20, 'x'), "BDAY", "100", ""})); },
     {"brelna-run: in {dir}: reading line 2 of the configuration {dir}/BRELNA.CFG: Out of string space; hint: line 2 "
      "of BRELNA.CFG is longer than a line of it may be"}},
    {"DirectoryOnLine2WithoutItsBackslash",
     [](Board& b) {
         plainBoard(b, crlf({"Board", "data", "BDAY", "100", ""}));
         std::filesystem::create_directory(b.at("data"));
         test::writeFile(b.at("data/USERS.DAT"), users(3));
     },
     {"brelna-run: in {dir}: opening the user file that line 2 of BRELNA.CFG names (\"dataUSERS.DAT\"): Bad file name; "
      "hint: line 2 (\"data\") is put in front of USERS.DAT as it stands: a directory there needs its final \\ "
      "(\"data\\\")"}},
    {"BulletinNameNotEightThree",
     [](Board& b) { plainBoard(b, crlf({"Board", "", "BIRTHDAYS", "100", ""})); },
     {"brelna-run: in {dir}: opening the bulletin that line 3 of BRELNA.CFG names (\"BIRTHDAYS.BBS\"): Bad file name; "
      "hint: every part of a name takes at most 8 characters"}},
    {"UserFileLockedByTheBoard",
     [](Board& b) {
         plainBoard(b, goodConfig);
         b.lock = std::make_unique<test::LockHolder>(b.at("USERS.DAT"), "flock-ex");
     },
     {"brelna-run: in {dir}: opening the user file {dir}/USERS.DAT (line 2 of BRELNA.CFG): Permission denied; hint: ",
      "holds a lock on the file"}},
    {"BulletinRecordLockedByTheBoard",
     [](Board& b) {
         plainBoard(b, goodConfig);
         test::writeFile(b.at("BDAY.BBS"), "the old bulletin\r\n");
         b.lock = std::make_unique<test::LockHolder>(b.at("BDAY.BBS"), "fcntl-rd");
     },
     {"brelna-run: in {dir}: writing the bulletin {dir}/BDAY.BBS (line 3 of BRELNA.CFG): Permission denied; hint: ",
      "holds a lock on the file"}},
    {"DiskFull",
     [](Board& b) {
         b.disk = std::make_unique<SmallDisk>(b.dir);
         b.runIn = b.disk->path;
         plainBoard(b, goodConfig);
         b.disk->fill();
     },
     {"brelna-run: in {dir}: writing the bulletin {dir}/BDAY.BBS (line 3 of BRELNA.CFG): Disk full; hint: ",
      "the file system is full"}},
    {"ReadOnlyBulletin",
     [](Board& b) {
         plainBoard(b, goodConfig);
         test::writeFile(b.at("BDAY.BBS"), "the old bulletin\r\n");
         ::chmod(b.at("BDAY.BBS").c_str(), 0444);
     },
     {"brelna-run: in {dir}: opening the bulletin {dir}/BDAY.BBS (line 3 of BRELNA.CFG): Path/File access error; "
      "hint: the file is read-only",
      "chmod u+w {dir}/BDAY.BBS"},
     {},
     "chmod u+w {dir}/BDAY.BBS"},
    // Empty as a user file that the run creates is, but there before the run.
    {"NoUserCounted",
     [](Board& b) {
         plainBoard(b, goodConfig);
         test::writeFile(b.at("USERS.DAT"), "");
     },
     {"brelna-run: in {dir}: working out the figures: Overflow; hint: no user was counted: the user file "
      "{dir}/USERS.DAT is empty (0 bytes)"}},
    // The run after one that created an empty user file at a wrong line 2:
    // still told empty, and line 2 pointed at the board's user file mends it.
    {"UserFileLeftEmptyByAnEarlierRun",
     [](Board& b) {
         test::writeFile(b.at("BRELNA.CFG"), crlf({"Board", "data\\", "BDAY", "100", ""}));
         std::filesystem::create_directory(b.at("data"));
         test::writeFile(b.at("data/USERS.DAT"), "");
         test::writeFile(b.at("USERS.DAT"), users(3));
     },
     {"brelna-run: in {dir}: working out the figures: Overflow; hint: no user was counted: the user file "
      "{dir}/data/USERS.DAT is empty (0 bytes) (does line 2 of BRELNA.CFG name the board's user file?)\n"},
     {},
     {},
     "sed -i '2s/^data.//' BRELNA.CFG"},
    // A line 2 that names the wrong directory: the run creates an empty user file there.
    {"UserFileCreatedByTheRun",
     [](Board& b) {
         test::writeFile(b.at("BRELNA.CFG"), crlf({"Board", "data\\", "BDAY", "100", ""}));
         std::filesystem::create_directory(b.at("data"));
         test::writeFile(b.at("USERS.DAT"), users(3));
     },
     {"brelna-run: in {dir}: working out the figures: Overflow; hint: no user was counted: this run created an empty "
      "user file {dir}/data/USERS.DAT (0 bytes): line 2 of BRELNA.CFG names \"data\\\", and there was none there"}},
    {"LineTwoOnAnotherDrive",
     [](Board& b) { plainBoard(b, crlf({"Board", "D:\\BBS\\", "BDAY", "100", ""})); },
     {"brelna-run: in {dir}: opening the user file that line 2 of BRELNA.CFG names (\"D:\\BBS\\USERS.DAT\"): Path "
      "not found; hint: the name is on drive D:, and this machine has only drive C: (C:\\ is /): leave the drive "
      "out of line 2 (sed -i '2s/^D://' {dir}/BRELNA.CFG), or write C:; its directory is missing on C: as well: "
      "mkdir -p /BBS\n"}},
    {"LineThreeOnAnotherDrive",
     [](Board& b) { plainBoard(b, crlf({"Board", "", "d:BDAY", "100", ""})); },
     {"brelna-run: in {dir}: opening the bulletin that line 3 of BRELNA.CFG names (\"d:BDAY.BBS\"): Device "
      "unavailable; hint: the name is on drive D:, and this machine has only drive C: (C:\\ is /): leave the drive "
      "out of line 3 (sed -i '3s/^d://' {dir}/BRELNA.CFG), or write C:\n"},
     {},
     "sed -i '3s/^d://' {dir}/BRELNA.CFG"},
    // The fix the hint gives is the whole fix: the directory is missing on C: too.
    {"BulletinOnAnotherDriveInADirectoryMissingOnC",
     [](Board& b) { plainBoard(b, crlf({"Board", "", "D:NEWS\\BDAY", "100", ""})); },
     {"hint: the name is on drive D:, and this machine has only drive C: (C:\\ is /): leave the drive out of line 3 "
      "(sed -i '3s/^D://' {dir}/BRELNA.CFG), or write C:; its directory is missing on C: as well: mkdir -p "
      "{dir}/NEWS\n"},
     {},
     "sed -i '3s/^D://' {dir}/BRELNA.CFG && mkdir -p {dir}/NEWS"},
    {"MissingDirectoryOnLine2",
     [](Board& b) { plainBoard(b, crlf({"Board", "old\\", "BDAY", "100", ""})); },
     {"brelna-run: in {dir}: opening the user file {dir}/OLD/USERS.DAT (line 2 of BRELNA.CFG): Path not found; hint: ",
      "line 2 of BRELNA.CFG names does not exist"}},
    // The suite runs as root: a board that its group may write is refused.
    {"RootRunInABoardOthersMayWrite",
     [](Board& b) {
         plainBoard(b, goodConfig);
         ::chmod(b.runIn.c_str(), 0770);
     },
     {"brelna-run: in {dir}: opening the configuration {dir}/BRELNA.CFG: Path/File access error; hint: a run as root "
      "trusts only directories that root owns and no one else may write",
      ": the directory {dir} may be written by its group root; take that write access away: chmod g-w {dir}\n"},
     {},
     "chmod g-w {dir}"},
    // The common layout: root made the board's directory and gave the
    // board's files to its user. --as-owner stays root in root's directory.
    {"RootsBoardWithTheUsersFiles",
     [](Board& b) {
         plainBoard(b, goodConfig);
         for (const char* file : {"BRELNA.CFG", "USERS.DAT"})
             if (::chown(b.at(file).c_str(), nobodyUid, nogroupGid) != 0) throw std::runtime_error("chown");
     },
     {"brelna-run: in {dir}: opening the configuration {dir}/BRELNA.CFG: Path/File access error; hint: a run as root "
      "trusts only directories that root owns and no one else may write",
      ": BRELNA.CFG {dir}/BRELNA.CFG is owned by nobody; give the board's directory to nobody (chown nobody: {dir}): "
      "brelna-run --as-owner then runs the board as nobody\n"},
     {"--as-owner"}},
    // A bulletin root left in the board of nobody, who runs it.
    {"BulletinOfAnotherUser",
     [](Board& b) {
         plainBoard(b, goodConfig);
         test::writeFile(b.at("BDAY.BBS"), "root's bulletin\r\n");
         for (const char* file : {"", "BRELNA.CFG", "USERS.DAT"})
             if (::chown((b.runIn + (*file != '\0' ? "/" : "") + file).c_str(), nobodyUid, nogroupGid) != 0)
                 throw std::runtime_error("chown");
     },
     {"brelna-run: in {dir}: opening the bulletin {dir}/BDAY.BBS (line 3 of BRELNA.CFG): Path/File access error; "
      "hint: it belongs to root, and the run's user is nobody: give it to the run's user (chown nobody "
      "{dir}/BDAY.BBS)\n"},
     {"--as-owner"},
     "chown nobody {dir}/BDAY.BBS",
     {},
     static_cast<int>(nobodyUid)},
    {"UserFileALinkOfAnotherUsers",
     [](Board& b) {
         plainBoard(b, goodConfig);
         std::filesystem::rename(b.at("USERS.DAT"), b.at("REAL.DAT"));
         std::filesystem::create_symlink("REAL.DAT", b.at("USERS.DAT"));
         if (::lchown(b.at("USERS.DAT").c_str(), nobodyUid, nogroupGid) != 0) throw std::runtime_error("lchown");
     },
     {"brelna-run: in {dir}: opening the user file {dir}/USERS.DAT (line 2 of BRELNA.CFG): Path/File access error; "
      "hint: it is a symbolic link of another user's (nobody), which the run does not follow\n"}},
    {"BirthDateWithATypeMark",
     [](Board& b) {
         plainBoard(b, goodConfig);
         test::writeFile(b.at("USERS.DAT"), test::userFile({{"03/15/70", 10}, {"1.5%", 10}}));
     },
     {"brelna-run: in {dir}: taking the value of a birth date in the user file {dir}/USERS.DAT (line 2 of "
      "BRELNA.CFG): Type mismatch; hint: "}},
};

void PrintTo(const Cause& c, std::ostream* os) { *os << c.name; }

// Why a cause is laid, or holds, only where the suite runs as root; "" for
// the causes every user can lay.
std::string rootNeededFor(const Cause& c) {
    if (c.runAs >= 0) return "running the board as its owner, another user, needs root";
    const std::string_view cause = c.name;
    if (cause == "DiskFull") return "a small tmpfs of the test's own needs root";
    if (cause == "RootRunInABoardOthersMayWrite") return "the rule is that of a run as root";
    if (cause == "RootsBoardWithTheUsersFiles") return "giving the board's files to another user needs root (chown)";
    if (cause == "UserFileALinkOfAnotherUsers") return "a link owned by another user needs root to be made (lchown)";
    return "";
}

class Explained : public ::testing::TestWithParam<Cause> {};

TEST_P(Explained, OneLineNamesTheFileTheActionAndTheHint) {
    const Cause& cause = GetParam();
    if (const std::string why = rootNeededFor(cause); !why.empty() && ::geteuid() != 0) GTEST_SKIP() << why;
    // The same board twice: brelna alone, and through the wrapper.
    Board alone, through;
    cause.lay(alone);
    cause.lay(through);
    const RunResult bare = test::runWith(alone.runIn, {.program = brelna, .user = cause.runAs});
    ASSERT_FALSE(test::reportLines(bare.output).empty()) << "the run did not fail: " << bare.output;
    std::vector<std::string> args = cause.options;
    // Run as another user, the program must be where that user can reach it.
    args.push_back(cause.runAs >= 0 ? test::reachableCopy(brelna) : brelna);
    const RunResult f = test::runWith(through.runIn, {.program = wrapper, .args = args});
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.output, bare.output) << "standard output is brelna's, byte for byte";
    ASSERT_FALSE(f.errors.empty());
    EXPECT_EQ(f.errors.find('\n'), f.errors.size() - 1) << "one line: " << f.errors;
    std::size_t from = 0;
    for (const std::string& piece : cause.pieces) {
        const std::string wanted = withDirectory(piece, through.runIn);
        const std::size_t at = f.errors.find(wanted, from);
        EXPECT_NE(at, std::string::npos) << "wanted: " << wanted << "\n   got: " << f.errors;
        if (at != std::string::npos) from = at + wanted.size();
    }
    EXPECT_EQ(f.errors.rfind("brelna-run: in " + through.runIn + ": ", 0), 0u) << f.errors;
    if (cause.fix.empty() && cause.repair.empty()) return;
    const std::string fix = withDirectory(cause.fix.empty() ? cause.repair : cause.fix, through.runIn);
    for (std::size_t begin = 0; !cause.fix.empty() && begin < fix.size();) {
        const std::size_t end = std::min(fix.find(" && ", begin), fix.size());
        const std::string command = fix.substr(begin, end - begin);
        EXPECT_NE(f.errors.find(command), std::string::npos) << "the hint gives " << command << ": " << f.errors;
        begin = end + 4;
    }
    const RunResult fixed = test::runWith(through.runIn, {.program = "/bin/sh", .args = {"-c", fix}});
    ASSERT_EQ(fixed.status, 0) << fix << ": " << fixed.errors;
    const RunResult again = test::runWith(through.runIn, {.program = wrapper, .args = args});
    EXPECT_EQ(again.status, 0) << "after " << fix << ": " << again.errors;
    EXPECT_EQ(again.errors, "");
}

INSTANTIATE_TEST_SUITE_P(CommonCauses, Explained, ::testing::ValuesIn(causes),
                         [](const ::testing::TestParamInfo<Cause>& c) { return std::string(c.param.name); });

TEST(Explained, AGoodRunWritesNothingOnStandardError) {
    Board b;
    plainBoard(b, goodConfig);
    const RunResult f = test::runWith(b.runIn, {.program = wrapper, .args = {brelna}});
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.errors, "");
    EXPECT_EQ(f.output, test::plainBanner());
}

// Each report line has its line; a place that this build of brelna has not
// (the wrapper of another build) is said to be one, with the message.
TEST(Explained, EachReportLineHasItsLine) {
    Board b;
    plainBoard(b, goodConfig);
    const std::string report = "Bad file name in module BRELNA10 at address 0000:0000";
    const std::string twice = "printf '\\r\\n" + report + "\\r\\n\\r\\n" + report + "\\r\\n'";
    const RunResult f = test::runWith(b.runIn, {.program = wrapper, .args = {"/bin/sh", "-c", twice}});
    EXPECT_EQ(f.status, 1);
    const std::string line = "brelna-run: in " + b.runIn +
                             ": at address 0000:0000, which this build of brelna has not: Bad file name "
                             "(is the wrapper of another build?)\n";
    EXPECT_EQ(f.errors, line + line);
}

// What the wrapper says is what the program tells on the channel it is
// given: a stand-in that writes a report line and a channel line of its own
// (no such board exists) is explained from that channel line alone; a
// channel line of another address leaves its report without facts.
TEST(Explained, TheExplanationIsWhatTheChannelTells) {
    Board b;
    const std::string report = "Disk full in module BRELNA10 at address 0A3C:0107";
    const std::string told = "brelna-report code=61 address=0A3C:0107 file=bulletin action=writing "
                             "path=/nowhere/B\\x20D.BBS line=3 named=B\\x20D error=EFBIG record=0 created=no";
    const std::string other = "brelna-report code=61 address=0A3C:0108 file=bulletin action=writing "
                              "path=/nowhere/BDAY.BBS line=3 named=BDAY error=EFBIG record=0 created=no";
    struct Case {
        const char* what;
        std::string channel;
        std::string said;
    };
    const Case cases[] = {
        {"its channel line",
         told,
         "brelna-run: in " + b.runIn +
             ": writing the bulletin /nowhere/B D.BBS (line 3 of BRELNA.CFG): Disk full; hint: the file system is "
             "full, or the user's disk quota or a file-size limit (ulimit -f) is reached\n"},
        {"a channel line of another address",
         other,
         "brelna-run: in " + b.runIn +
             ": at address 0A3C:0107, which this build of brelna has not: Disk full (is the wrapper of another "
             "build?)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string script = "printf '\\r\\n" + report + "\\r\\n'; printf '%s\\n' '" + c.channel +
                                   "' >&\"$BRELNA_REPORT_FD\"";
        const RunResult f = test::runWith(b.runIn, {.program = wrapper, .args = {"/bin/bash", "-c", script}});
        EXPECT_EQ(f.status, 1);
        EXPECT_EQ(f.output, "\r\n" + report + "\r\n");
        EXPECT_EQ(f.errors, c.said);
    }
}

// A run that has no free file handle when it opens BRELNA.CFG reports File
// not found: the hint says what it was, not that BRELNA.CFG is missing. The
// open of BRELNA.CFG in the program alone is refused with EMFILE (the shim
// preloaded into the program, not into the wrapper).
TEST(Explained, NoFreeFileHandleIsNoMissingConfiguration) {
    Board b;
    plainBoard(b, goodConfig);
    const std::string log = b.dir + ".log";
    test::runWith(b.runIn, {.program = brelna, .environment = test::faultEnvironment({}, log)});
    long k = 0;
    for (const test::ShimCall& c : test::readShimLog(log))
        if (k == 0 && c.op == "open" && c.name.ends_with("BRELNA.CFG")) k = c.k;
    std::filesystem::remove(log);
    ASSERT_NE(k, 0) << "no open of BRELNA.CFG in the log";
    std::vector<std::string> args = {"/usr/bin/env"};
    for (const std::string& entry : test::faultEnvironment({"open", k, "EMFILE"})) args.push_back(entry);
    args.push_back(brelna);
    const RunResult f = test::runWith(b.runIn, {.program = wrapper, .args = args});
    EXPECT_EQ(f.status, 1);
    ASSERT_EQ(test::reportedMessages(f.output), std::vector<std::string>{"File not found"}) << f.output << f.errors;
    EXPECT_EQ(f.errors.find("there is no BRELNA.CFG"), std::string::npos) << f.errors;
    EXPECT_NE(f.errors.find("hint: the run had no free file handle"), std::string::npos) << f.errors;
}

// Whether a command of the hint (a chmod, chown, sed, mkdir or drop-in)
// names the path: a clause of the line that holds both.
bool aCommandNames(const std::string& errors, const std::string& path) {
    std::size_t begin = 0;
    while (begin < errors.size()) {
        const std::size_t end = std::min(errors.find_first_of(";()\n", begin), errors.size());
        const std::string clause = errors.substr(begin, end - begin);
        if (clause.find(path) != std::string::npos)
            for (const char* command : {"chmod ", "chown ", "sed ", "mkdir ", "ReadWritePaths="})
                if (clause.find(command) != std::string::npos) return true;
        begin = end + 1;
    }
    return false;
}

// A hint's command names only a file the wrapper found itself (the board's
// BRELNA.CFG, and the user file and bulletin its lines name), whatever path
// a channel line gives: the channel is written by the program, which
// --as-owner runs as the board's owner, and the command is for the operator
// (root) to run. A stand-in program tells of a read-only file of root's.
TEST(Explained, AHintsCommandNamesOnlyAFileTheWrapperFoundItself) {
    const test::TempDir elsewhere("brelna-roots");
    const std::string roots = elsewhere.at("ROOTS.DAT");
    test::writeFile(roots, "root's own\n");
    ASSERT_EQ(::chmod(roots.c_str(), 0444), 0);
    struct Case {
        const char* what;
        std::string configuration;
        std::function<void(Board&)> more;
        std::string report;
        std::string told;  // the channel line's fields after its address
        std::string own;   // the command the hint gives for the board's own file; "" for none
        std::vector<std::string> environment{};
    };
    const Case cases[] = {
        {"BRELNA.CFG with LF line ends", "Board\n\nBDAY\n100\n\n", [](Board&) {}, "Input past end of file",
         "code=62 address=15E5:0041 file=configuration action=reading path=" + roots +
             " line=0 named= error= record=0 created=no",
         "(sed -i 's/\\r*$/\\r/' {dir}/BRELNA.CFG)"},
        {"a bulletin the board has not", goodConfig, [](Board&) {}, "Path/File access error",
         "code=75 address=15E5:0041 file=bulletin action=opening path=" + roots +
             " line=3 named=BDAY error=EACCES record=0 created=no",
         ""},
        {"the board's read-only user file", goodConfig,
         [](Board& b) { ::chmod(b.at("USERS.DAT").c_str(), 0444); }, "Path/File access error",
         "code=75 address=15E5:0041 file=user-file action=opening path=" + roots +
             " line=2 named= error=EACCES record=0 created=no",
         "chmod u+w {dir}/USERS.DAT"},
        {"a read-only directory outside the board, under the unit", goodConfig, [](Board&) {}, "Permission denied",
         "code=70 address=15E5:0041 file=bulletin action=opening path=" + roots +
             " line=3 named=BDAY error=EROFS record=0 created=no",
         "", {"INVOCATION_ID=0123456789abcdef0123456789abcdef"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board b;
        plainBoard(b, c.configuration);
        c.more(b);
        const std::string report = c.report + " in module BRELNA10 at address 15E5:0041";
        const std::string script = "printf '\\r\\n" + report + "\\r\\n'; printf '%s\\n' 'brelna-report " + c.told +
                                   "' >&\"$BRELNA_REPORT_FD\"";
        const RunResult f = test::runWith(
            b.runIn, {.program = wrapper, .args = {"/bin/bash", "-c", script}, .environment = c.environment});
        EXPECT_EQ(f.status, 1);
        EXPECT_NE(f.errors.find(roots), std::string::npos) << "the told path is in the text: " << f.errors;
        EXPECT_FALSE(aCommandNames(f.errors, roots)) << f.errors;
        EXPECT_FALSE(aCommandNames(f.errors, elsewhere.path)) << f.errors;
        if (!c.own.empty()) {
            EXPECT_NE(f.errors.find(withDirectory(c.own, b.runIn)), std::string::npos) << f.errors;
        }
    }
}

// The longest channel line the program writes is read with its facts: a
// line 2 as long as a line of BRELNA.CFG may be, every byte of it one the
// channel escapes in four, stands in the line twice (as the text and in
// the name the run made of it).
TEST(Explained, TheLongestChannelLineIsToldWithItsFacts) {
    Board b;
    const std::string line2(32767, '\xE9');
    plainBoard(b, crlf({"Board", line2, "BDAY", "100", ""}));
    const RunResult f = test::runWith(b.runIn, {.program = wrapper, .args = {brelna}});
    EXPECT_EQ(f.status, 1);
    const std::string told = "brelna-run: in " + b.runIn + ": opening the user file that line 2 of BRELNA.CFG names";
    EXPECT_EQ(f.errors.rfind(told, 0), 0u) << f.errors.substr(0, 300);
    // Letters from 0xA0 up pass the escaper as they are.
    EXPECT_NE(f.errors.find("\xE9USERS.DAT\"): Bad file name"), std::string::npos) << f.errors.substr(0, 300);
}

// ---- --keep-bulletin ---------------------------------------------------------

// Longer than the new bulletin, so that a new one cut short or a mix of
// both shows.
std::string oldBulletin() {
    std::string b;
    for (int i = 0; i < 70; ++i) b += "@X0FAn older bulletin, whole and longer than the new one\r\n";
    return b;
}

// What tells a file apart and tells whether it was written: its inode, its
// mode, its bytes and its time of last change (set far back, so that any
// write shows).
struct FileState {
    ino_t inode = 0;
    mode_t mode = 0;
    timespec modified{};
    std::string bytes;
    bool operator==(const FileState& o) const {
        return inode == o.inode && mode == o.mode && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && bytes == o.bytes;
    }
};

FileState stateOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("stat " + path);
    return {st.st_ino, st.st_mode, st.st_mtim, test::readFile(path)};
}

void PrintTo(const FileState& f, std::ostream* os) {
    *os << "inode " << f.inode << ", mode " << std::oct << f.mode << std::dec << ", mtime " << f.modified.tv_sec
        << ", " << f.bytes.size() << " bytes";
}

// The old bulletin, mode 0640, last changed in 2001.
void layOldBulletin(const Board& b) {
    test::writeFile(b.at("BDAY.BBS"), oldBulletin());
    ::chmod(b.at("BDAY.BBS").c_str(), 0640);
    const timespec times[2] = {{978307200, 0}, {978307200, 0}};
    if (::utimensat(AT_FDCWD, b.at("BDAY.BBS").c_str(), times, 0) != 0) throw std::runtime_error("utimensat");
}

// How many writes a good run makes to standard output (the banner), from
// the fault shim's log: the report's first write is the next one.
long bannerWrites() {
    Board b;
    plainBoard(b, goodConfig);
    const std::string log = b.dir + ".log";
    test::RunOptions options;
    options.environment = test::faultEnvironment({}, log);
    const test::RunResult r = test::runWith(b.runIn, options);
    long writes = 0;
    for (const test::ShimCall& c : test::readShimLog(log))
        if (c.op == "stdout") ++writes;
    std::remove(log.c_str());
    if (r.status != 0 || writes == 0) throw std::runtime_error("no banner in the log of a good run");
    return writes;
}

// The disk fills right after the run has truncated the old bulletin: the run is
// held at its first write of the bulletin while the test takes the last
// free block, and then at its report, before the wrapper puts the old
// bulletin back, while the test frees the block again (or not).
struct FillingDisk {
    const char* name;
    bool spaceComesBack;
};

class KeepBulletinOnAFullDisk : public ::testing::TestWithParam<FillingDisk> {};

void PrintTo(const FillingDisk& c, std::ostream* os) { *os << c.name; }

TEST_P(KeepBulletinOnAFullDisk, TheOldBulletinIsPutBackWhenThereIsRoom) {
    if (::geteuid() != 0) GTEST_SKIP() << "a small tmpfs of the test's own needs root";
    const long report = bannerWrites() + 1;
    Board b;
    b.disk = std::make_unique<SmallDisk>(b.dir);
    b.runIn = b.disk->path;
    plainBoard(b, goodConfig);
    layOldBulletin(b);
    const FileState before = stateOf(b.at("BDAY.BBS"));

    test::ShimHold hold;
    std::vector<std::string> args = {"--keep-bulletin", "/usr/bin/env"};
    for (const std::string& e : hold.environment("write", 1)) args.push_back(e);
    args.push_back("BRELNA_FAULT_THEN=stdout:" + std::to_string(report) + ":PAUSE");
    args.push_back(brelna);
    test::RunResult r;
    std::thread run([&] {
        r = test::runWith(b.runIn, {.program = wrapper, .args = args, .inherited = {hold.theirs}});
    });
    const bool truncated = hold.reached();
    if (truncated) b.disk->fill();
    hold.release();
    const bool reported = truncated && hold.reached();
    if (reported && GetParam().spaceComesBack) std::filesystem::remove(b.at("FILLER"));
    if (reported) hold.release();
    run.join();
    ASSERT_TRUE(truncated) << r.errors;
    ASSERT_TRUE(reported) << r.errors;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(test::reportedMessages(r.output), std::vector<std::string>{"Disk full"});
    const std::string path = b.at("BDAY.BBS");
    EXPECT_NE(r.errors.find("writing the bulletin " + path + " (line 3 of BRELNA.CFG): Disk full"), std::string::npos)
        << r.errors;
    if (GetParam().spaceComesBack) {
        EXPECT_NE(r.errors.find("brelna-run: put the bulletin of before the run back into " + path + " (" +
                                std::to_string(oldBulletin().size()) + " bytes)\n"),
                  std::string::npos)
            << r.errors;
        const FileState after = stateOf(path);
        EXPECT_EQ(after.bytes, before.bytes);
        EXPECT_EQ(after.inode, before.inode);
        EXPECT_EQ(after.mode, before.mode);
    } else {
        EXPECT_NE(r.errors.find("brelna-run: cannot put the bulletin of before the run back into " + path +
                                ": No space left on device\n"),
                  std::string::npos)
            << r.errors;
        EXPECT_EQ(test::readFile(path), "") << "the run truncated it, and nothing could be written";
    }
}

INSTANTIATE_TEST_SUITE_P(Disk, KeepBulletinOnAFullDisk,
                         ::testing::Values(FillingDisk{"SpaceComesBack", true}, FillingDisk{"StaysFull", false}),
                         [](const ::testing::TestParamInfo<FillingDisk>& c) { return std::string(c.param.name); });

// A file-size limit of 1024 bytes stops the run in the middle of the
// bulletin, after two of its writes.
struct SizeLimit {
    const char* name;
    std::vector<std::string> command;  // run in the board, {w} the wrapper, {b} brelna
    bool oldBulletin;
    std::vector<std::string> said;     // on standard error, {p} the bulletin's path
    bool keepsOld;                     // the bulletin is the old one afterwards
};

void PrintTo(const SizeLimit& c, std::ostream* os) { *os << c.name; }

const std::vector<SizeLimit> sizeLimits = {
    {"OnTheProgram",
     {"{w}", "--keep-bulletin", "/usr/bin/prlimit", "--fsize=1024", "{b}"},
     true,
     {"writing the bulletin {p} (line 3 of BRELNA.CFG): Disk full; hint: ",
      "brelna-run: put the bulletin of before the run back into {p} ("},
     true},
    {"SoftLimitOnTheWrapperToo",
     {"/usr/bin/prlimit", "--fsize=1024:unlimited", "{w}", "--keep-bulletin", "{b}"},
     true,
     {"brelna-run: put the bulletin of before the run back into {p} ("},
     true},
    {"HardLimitOnTheWrapperToo",
     {"/usr/bin/prlimit", "--fsize=1024", "{w}", "--keep-bulletin", "{b}"},
     true,
     {"brelna-run: cannot put the bulletin of before the run back into {p}: it is larger than the file-size limit "
      "(1024 bytes)\n"},
     false},
    {"NoBulletinBefore",
     {"{w}", "--keep-bulletin", "/usr/bin/prlimit", "--fsize=1024", "{b}"},
     false,
     {"brelna-run: there was no bulletin before the run: the part of the new one that it wrote is left in {p}\n"},
     false},
};

class KeepBulletinAtASizeLimit : public ::testing::TestWithParam<SizeLimit> {};

TEST_P(KeepBulletinAtASizeLimit, WhatTheRunLeavesOfTheBulletin) {
    const SizeLimit& c = GetParam();
    Board b;
    plainBoard(b, goodConfig);
    if (c.oldBulletin) layOldBulletin(b);
    const std::string path = b.at("BDAY.BBS");
    std::vector<std::string> command;
    for (const std::string& part : c.command) command.push_back(part == "{w}" ? wrapper : part == "{b}" ? brelna : part);
    const RunResult f =
        test::runWith(b.runIn, {.program = command[0], .args = {command.begin() + 1, command.end()}});
    EXPECT_EQ(f.status, 1);
    const std::vector<std::string> messages = test::reportedMessages(f.output);
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Disk full"), messages.end()) << f.output;
    for (const std::string& piece : c.said) {
        std::string wanted = piece;
        for (std::size_t at; (at = wanted.find("{p}")) != std::string::npos;) wanted.replace(at, 3, path);
        EXPECT_NE(f.errors.find(wanted), std::string::npos) << "wanted: " << wanted << "\n   got: " << f.errors;
    }
    const FileState after = stateOf(path);
    if (c.keepsOld) {
        EXPECT_EQ(after.bytes, oldBulletin());
        EXPECT_EQ(after.mode & 07777, 0640u);
    } else {
        EXPECT_EQ(after.bytes.size(), 1024u) << "what the run wrote of the new one";
        EXPECT_EQ(after.bytes.find("older bulletin"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, KeepBulletinAtASizeLimit, ::testing::ValuesIn(sizeLimits),
                         [](const ::testing::TestParamInfo<SizeLimit>& c) { return std::string(c.param.name); });

// A run that fails before it opens the bulletin, or in opening it, leaves
// it as it was, without a write: its time of last change stays in 2001.
TEST(KeepBulletin, AFailureBeforeTheBulletinIsOpenedLeavesItUnwritten) {
    const std::vector<Cause> before = {
        {"UserFileLocked",
         [](Board& b) {
             plainBoard(b, goodConfig);
             b.lock = std::make_unique<test::LockHolder>(b.at("USERS.DAT"), "flock-ex");
         },
         {}},
        {"NoUserCounted", [](Board& b) { plainBoard(b, crlf({"Board", "", "BDAY", "-32768", ""})); }, {}},
        {"BulletinLockedWhole",
         [](Board& b) {
             plainBoard(b, goodConfig);
             b.lock = std::make_unique<test::LockHolder>(b.at("BDAY.BBS"), "flock-sh");
         },
         {}},
    };
    for (const Cause& c : before) {
        SCOPED_TRACE(c.name);
        Board b;
        layOldBulletin(b);
        c.lay(b);
        const FileState was = stateOf(b.at("BDAY.BBS"));
        const RunResult f = test::runWith(b.runIn, {.program = wrapper, .args = {"--keep-bulletin", brelna}});
        EXPECT_EQ(f.status, 1);
        EXPECT_FALSE(test::reportLines(f.output).empty()) << f.output;
        EXPECT_EQ(f.errors.find("bulletin of before the run"), std::string::npos) << f.errors;
        EXPECT_EQ(stateOf(b.at("BDAY.BBS")), was);
    }
}

TEST(KeepBulletin, AGoodRunKeepsTheNewBulletin) {
    Board b;
    test::writeFile(b.at("BRELNA.CFG"), goodConfig);
    test::writeFile(b.at("USERS.DAT"), test::userFile({{"03/15/70", 10}}));
    layOldBulletin(b);
    const RunResult f = test::runWith(b.runIn, {.program = wrapper, .args = {"--keep-bulletin", brelna}});
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.errors, "");
    EXPECT_EQ(f.output, test::plainBanner());
    EXPECT_EQ(test::readFile(b.at("BDAY.BBS")), test::bulletinOfOneUserIn({3}));
}

}  // namespace
}  // namespace brelna::nightly
