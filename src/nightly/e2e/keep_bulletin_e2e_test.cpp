// SPDX-License-Identifier: MIT
// brelna-run --keep-bulletin keeping its word on real boards: after a run
// that was not good (killed by a signal, ended with a status, stopped with a
// report) the old bulletin's bytes come back into the same file; never into
// another file put at its name, never while another process holds a lock
// or a lease on it, and on a full disk they come back whole, since they are
// written over what the file holds before its length is set. And it adds no
// line of its own where the run's report already tells why no copy could be
// taken. The moments to act at are the fault shim's holds, in the program
// or in the wrapper, never a pause.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/board.h"
#include "support/fault_run.h"
#include "support/lock_holder.h"
#include "support/own_mounts.h"
#include "support/run.h"
#include "support/shim_hold.h"

namespace brelna::nightly {
namespace {

using test::RunResult;

const std::string brelna = BRELNA_BINARY;
const std::string wrapper = BRELNA_RUN_BINARY;

std::string crlf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    return text;
}

const std::string goodConfig = crlf({std::string(test::testBoardName), "", "BDAY", "100", ""});

// Longer than the new bulletin, so that a new one cut short or a mix of both
// shows, and within one page of a small disk.
std::string oldBulletin() {
    std::string b;
    for (int i = 0; i < 60; ++i) b += "@X0FAn older bulletin, whole and longer than the new one\r\n";
    return b;
}

// A board with an old bulletin of mode 0640, in dir.
void layBoard(const std::string& dir) {
    test::writeFile(dir + "/BRELNA.CFG", goodConfig);
    test::writeFile(dir + "/USERS.DAT", test::userFile({{"03/15/70", 10}, {"07/04/80", 20}, {"12/25/90", 30}}));
    test::writeFile(dir + "/BDAY.BBS", oldBulletin());
    ::chmod((dir + "/BDAY.BBS").c_str(), 0640);
}

struct Identity {
    ino_t inode = 0;
    mode_t mode = 0;
    bool operator==(const Identity&) const = default;
};

Identity identityOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("stat " + path);
    return {st.st_ino, st.st_mode};
}

std::string putBack(const std::string& path) {
    return "brelna-run: put the bulletin of before the run back into " + path + " (" +
           std::to_string(oldBulletin().size()) + " bytes)\n";
}

// The program's part of a run that fails after it has cut the bulletin: a
// file-size limit of 1024 bytes stops it halfway through the new one. The
// shim that the wrapper's environment may preload is left out of it.
std::vector<std::string> cutShortProgram() {
    return {"/usr/bin/env", "-u", "LD_PRELOAD", "/usr/bin/prlimit", "--fsize=1024", brelna};
}

// The wrapper keeping the bulletin around `program`, held by the shim at
// the nth call of op of its own, where `act` runs before it goes on.
RunResult runWrapperHeld(const std::string& dir, const std::vector<std::string>& program, const std::string& op,
                         long nth, const std::function<void()>& act, bool& reached) {
    test::ShimHold hold;
    std::vector<std::string> args = {"--keep-bulletin"};
    args.insert(args.end(), program.begin(), program.end());
    test::StartedRun run(dir, {.program = wrapper,
                               .args = args,
                               .environment = hold.environment(op, nth),
                               .inherited = {hold.theirs}});
    hold.started();
    reached = hold.reached();
    if (reached) {
        act();
        hold.release();
    }
    return run.finish();
}

// The number, among the wrapper's opens, of the one that puts the bulletin
// back, from the shim's log of the same run left alone.
long putBackOpen() {
    const test::TempDir dir{"brelna-keep"};
    layBoard(dir.path);
    const std::string log = dir.path + ".log";
    std::vector<std::string> args = {"--keep-bulletin"};
    for (const std::string& part : cutShortProgram()) args.push_back(part);
    const RunResult r = test::runWith(dir.path, {.program = wrapper, .args = args,
                                                 .environment = test::faultEnvironment({}, log)});
    long open = 0;
    for (const test::ShimCall& c : test::readShimLog(log)) {
        const bool bulletin = c.name == "BDAY.BBS" || c.name.ends_with("/BDAY.BBS");
        if (c.op == "open" && bulletin && (c.detail & O_ACCMODE) == O_RDWR) open = c.k;
    }
    std::remove(log.c_str());
    if (open == 0 || r.errors.find(putBack(dir.at("BDAY.BBS"))) == std::string::npos)
        throw std::runtime_error("no put-back in the wrapper's log: " + r.errors);
    return open;
}

// ---- After every run that was not good ---------------------------------------

struct Ending {
    const char* name;
    // Runs the wrapper in the board; reached is false when a hold was not met.
    std::function<RunResult(const std::string& dir, bool& reached)> run;
    int status;
    std::string said;  // on standard error, before the put-back's line
    bool putBack;
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

// brelna held by the shim at its first write of the bulletin, which comes
// right after the cut, and then sent `signal`: the program itself, or the
// wrapper (the unit's stop, a hang-up), which passes it on.
RunResult signalledAfterTheCut(const std::string& dir, int signal, bool toWrapper, bool& reached) {
    test::ShimHold hold;
    const std::string pidFile = dir + ".pid";
    std::vector<std::string> args = {"--keep-bulletin", "/bin/sh", "-c", "echo $$ > \"$0\"; exec \"$@\"", pidFile,
                                     "/usr/bin/env"};
    for (const std::string& e : hold.environment("write", 1)) args.push_back(e);
    args.push_back(brelna);
    test::StartedRun run(dir, {.program = wrapper, .args = args, .inherited = {hold.theirs}});
    hold.started();
    reached = hold.reached();
    if (reached) {
        const pid_t pid = toWrapper ? run.pid : static_cast<pid_t>(std::stol(test::readFile(pidFile)));
        if (test::readFile(dir + "/BDAY.BBS") != "") throw std::runtime_error("the bulletin was not cut yet");
        if (::kill(pid, signal) != 0) throw std::runtime_error("kill");
    }
    std::remove(pidFile.c_str());
    return run.finish();
}

RunResult standIn(const std::string& dir, const std::string& script, bool& reached) {
    reached = true;
    return test::runWith(dir, {.program = wrapper, .args = {"--keep-bulletin", "/bin/sh", "-c", script}});
}

const std::vector<Ending> endings = {
    {"KilledBySigkillAfterItCutTheBulletin",
     [](const std::string& dir, bool& reached) { return signalledAfterTheCut(dir, SIGKILL, false, reached); }, 1,
     "brelna-run: /bin/sh was ended by signal 9\n", true},
    {"WrapperStoppedBySigtermAfterTheCut",
     [](const std::string& dir, bool& reached) { return signalledAfterTheCut(dir, SIGTERM, true, reached); }, 1,
     "brelna-run: /bin/sh was ended by signal 15\nbrelna-run: the run was stopped by SIGTERM\n", true},
    {"WrapperHungUpAfterTheCut",
     [](const std::string& dir, bool& reached) { return signalledAfterTheCut(dir, SIGHUP, true, reached); }, 1,
     "brelna-run: /bin/sh was ended by signal 1\nbrelna-run: the run was stopped by SIGHUP\n", true},
    {"EndedWithAStatusAfterCuttingIt",
     [](const std::string& dir, bool& reached) { return standIn(dir, ": > BDAY.BBS; exit 3", reached); }, 1,
     "brelna-run: /bin/sh ended with status 3\n", true},
    // What the run left is longer than the old bulletin: its end goes.
    {"EndedWithAStatusAfterWritingMoreThanTheOld",
     [](const std::string& dir, bool& reached) {
         return standIn(dir, "head -c 5000 /dev/zero > BDAY.BBS; exit 3", reached);
     },
     1, "brelna-run: /bin/sh ended with status 3\n", true},
    // A good run keeps what it wrote, whatever that is.
    {"CutItAndEndedWell",
     [](const std::string& dir, bool& reached) { return standIn(dir, ": > BDAY.BBS", reached); }, 0, "", false},
};

class KeepBulletinAfter : public ::testing::TestWithParam<Ending> {};

TEST_P(KeepBulletinAfter, ARunThatWasNotGoodGetsTheOldBytesBack) {
    const Ending& e = GetParam();
    const test::TempDir dir{"brelna-keep"};
    layBoard(dir.path);
    const std::string path = dir.at("BDAY.BBS");
    const Identity before = identityOf(path);
    bool reached = false;
    const RunResult r = e.run(dir.path, reached);
    ASSERT_TRUE(reached) << r.errors;
    EXPECT_EQ(r.status, e.status) << r.errors;
    if (e.putBack) {
        EXPECT_EQ(r.errors, e.said + putBack(path));
        EXPECT_EQ(test::readFile(path), oldBulletin());
        EXPECT_EQ(identityOf(path), before) << "the same file, with its mode";
    } else {
        EXPECT_EQ(r.errors, "");
        EXPECT_EQ(test::readFile(path), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, KeepBulletinAfter, ::testing::ValuesIn(endings),
                         [](const ::testing::TestParamInfo<Ending>& c) { return std::string(c.param.name); });

// ---- Never into a locked file, nor another file --------------------------------

struct Lock {
    const char* kind;  // as LockHolder takes it
    std::string said;
};

void PrintTo(const Lock& l, std::ostream* os) { *os << l.kind; }

const std::vector<Lock> locks = {
    {"flock-ex", "another process holds an flock lock on it"},
    {"flock-sh", "another process holds an flock lock on it"},
    {"fcntl-wr", "another process holds a record lock on it"},
    {"fcntl-rd", "another process holds a record lock on it"},
    {"ofd-wr", "another process holds a record lock on it"},
    {"ofd-rd", "another process holds a record lock on it"},
    {"lease-wr", "another process holds a lease on it"},
    {"lease-rd", "another process holds a lease on it"},
};

class KeepBulletinUnder : public ::testing::TestWithParam<Lock> {};

// The run cuts the bulletin and fails; then, just before the wrapper opens
// it to put the old bytes back, another process locks it.
TEST_P(KeepBulletinUnder, ALockedBulletinIsLeftAsItIs) {
    const long open = putBackOpen();
    const test::TempDir dir{"brelna-keep"};
    layBoard(dir.path);
    const std::string path = dir.at("BDAY.BBS");
    std::unique_ptr<test::LockHolder> lock;
    std::string cut;
    bool reached = false;
    const RunResult r = runWrapperHeld(dir.path, cutShortProgram(), "open", open,
                                       [&] {
                                           cut = test::readFile(path);
                                           lock = std::make_unique<test::LockHolder>(path, GetParam().kind);
                                       },
                                       reached);
    ASSERT_TRUE(reached) << r.errors;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(cut.size(), 1024u) << "what the run left of the new bulletin";
    EXPECT_NE(r.errors.find("brelna-run: cannot put the bulletin of before the run back into " + path + ": " +
                            GetParam().said + ", and it is left as it is\n"),
              std::string::npos)
        << r.errors;
    lock.reset();
    EXPECT_EQ(test::readFile(path), cut);
}

INSTANTIATE_TEST_SUITE_P(Locks, KeepBulletinUnder, ::testing::ValuesIn(locks),
                         [](const ::testing::TestParamInfo<Lock>& c) {
                             std::string name;
                             for (const char ch : std::string(c.param.kind)) name += ch == '-' ? '_' : ch;
                             return name;
                         });

// Another file of the board is linked in at the bulletin's name while the
// run is over and the copy not yet back: it keeps its bytes.
TEST(KeepBulletin, AnotherFileAtItsNameNeverGetsTheOldBytes) {
    const long open = putBackOpen();
    const test::TempDir dir{"brelna-keep"};
    layBoard(dir.path);
    const std::string path = dir.at("BDAY.BBS");
    const std::string other = dir.at("NOTES.BBS");
    const std::string notes = "the board's notes, which are no bulletin\r\n";
    bool reached = false;
    const RunResult r = runWrapperHeld(dir.path, cutShortProgram(), "open", open,
                                       [&] {
                                           test::writeFile(other, notes);
                                           const std::string swap = dir.at("SWAP");
                                           if (::link(other.c_str(), swap.c_str()) != 0 ||
                                               ::rename(swap.c_str(), path.c_str()) != 0)
                                               throw std::runtime_error("hard link at the bulletin's name");
                                       },
                                       reached);
    ASSERT_TRUE(reached) << r.errors;
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find("brelna-run: cannot put the bulletin of before the run back into " + path +
                            ": another file stands at its name now, and it is left as it is\n"),
              std::string::npos)
        << r.errors;
    EXPECT_EQ(test::readFile(other), notes);
    EXPECT_EQ(identityOf(path), identityOf(other));
}

// ---- On a full disk ------------------------------------------------------------

// A tmpfs of four pages on dir/disk, in the test's own mount namespace.
struct SmallDisk {
    std::string path;
    explicit SmallDisk(const std::string& dir) : path(dir + "/disk") {
        if (::mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("mkdir " + path);
        test::mountSmallDisk(path, "16k");
    }
    ~SmallDisk() { ::umount2(path.c_str(), MNT_DETACH); }
    // Another writer: a file of its own that takes every block free now.
    void takeFreeSpace(const std::string& name) const {
        const int fd = ::open((path + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("another writer's file");
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, block.data(), 1) > 0) {
        }
        ::close(fd);
    }
};

// The disk is full; the run cuts the bulletin and fails halfway through the
// new one. The wrapper is held at its first write of the old bytes, where
// another writer takes whatever space is free: space that the bulletin gave
// up before its old bytes were in would be gone. Written over the blocks the
// file holds, the old bulletin comes back whole.
TEST(KeepBulletin, OnAFullDiskTheOldBulletinComesBackWhole) {
    if (::geteuid() != 0) GTEST_SKIP() << "a small tmpfs of the test's own needs root";
    const test::TempDir dir{"brelna-keep"};
    SmallDisk disk(dir.path);
    layBoard(disk.path);
    const std::string path = disk.path + "/BDAY.BBS";
    const Identity before = identityOf(path);
    disk.takeFreeSpace("FILLER");
    ASSERT_EQ(test::freeBytes(disk.path), 0u);
    bool reached = false;
    const RunResult r =
        runWrapperHeld(disk.path, cutShortProgram(), "pwrite", 1, [&] { disk.takeFreeSpace("WRITER"); }, reached);
    ASSERT_TRUE(reached) << r.errors;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(test::reportedMessages(r.output), std::vector<std::string>{"Disk full"});
    EXPECT_NE(r.errors.find(putBack(path)), std::string::npos) << r.errors;
    EXPECT_EQ(test::readFile(path), oldBulletin());
    EXPECT_EQ(identityOf(path), before);
}

// A file-size limit lets the first four blocks of the new bulletin through
// and stops its last bytes, written when it is closed: a failure of
// closing the bulletin, after it was written, so the old bytes come back.
TEST(KeepBulletin, AFailedWriteOfTheLastBytesAtTheCloseGetsTheOldBytesBack) {
    const test::TempDir dir{"brelna-keep"};
    layBoard(dir.path);
    const std::string path = dir.at("BDAY.BBS");
    const RunResult r = test::runWith(
        dir.path, {.program = wrapper, .args = {"--keep-bulletin", "/usr/bin/prlimit", "--fsize=2048", brelna}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(test::reportedMessages(r.output), std::vector<std::string>{"Disk full"});
    EXPECT_NE(r.errors.find(": closing the bulletin " + path), std::string::npos) << r.errors;
    EXPECT_NE(r.errors.find(putBack(path)), std::string::npos) << r.errors;
    EXPECT_EQ(test::readFile(path), oldBulletin());
}

// The old bytes are written, but the disk cannot sync them: the put-back
// is told as failed, and the run as not good (status 1). Whichever sync the
// wrapper makes fails.
TEST(KeepBulletin, AFailedSyncIsAFailedPutBack) {
    const test::TempDir dir{"brelna-keep"};
    layBoard(dir.path);
    const std::string path = dir.at("BDAY.BBS");
    std::vector<std::string> args = {"--keep-bulletin"};
    for (const std::string& part : cutShortProgram()) args.push_back(part);
    std::vector<std::string> environment = test::faultEnvironment({"fsync", 1, "EIO"});
    environment.push_back("BRELNA_FAULT_THEN=fdatasync:1:EIO");
    const RunResult r = test::runWith(dir.path, {.program = wrapper, .args = args, .environment = environment});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(test::reportedMessages(r.output), std::vector<std::string>{"Disk full"});
    EXPECT_NE(r.errors.find("brelna-run: cannot put the bulletin of before the run back into " + path + ": " +
                            std::strerror(EIO) + "\n"),
              std::string::npos)
        << r.errors;
    EXPECT_EQ(r.errors.find(putBack(path)), std::string::npos) << r.errors;
}

// ---- What it says of a copy it could not take -----------------------------------

struct Unkept {
    const char* name;
    std::function<void(const std::string& dir)> lay;
    std::string said;  // the keeping step's own line, or "" when the run's report tells why
};

void PrintTo(const Unkept& u, std::ostream* os) { *os << u.name; }

const std::vector<Unkept> unkept = {
    {"NoConfiguration", [](const std::string& dir) { ::unlink((dir + "/BRELNA.CFG").c_str()); }, ""},
    {"LfLineEnds", [](const std::string& dir) { test::writeFile(dir + "/BRELNA.CFG", "Board\n\nBDAY\n100\n\n"); }, ""},
    {"BulletinOnAnotherDrive",
     [](const std::string& dir) { test::writeFile(dir + "/BRELNA.CFG", crlf({"Board", "", "D:BDAY", "100", ""})); },
     ""},
    {"BulletinNameNotEightThree",
     [](const std::string& dir) { test::writeFile(dir + "/BRELNA.CFG", crlf({"Board", "", "BIRTHDAYS", "100", ""})); },
     ""},
    // The run stops on the user file, and nothing it says tells of the bulletin.
    {"BulletinTooLargeToKeep",
     [](const std::string& dir) {
         test::writeFile(dir + "/BDAY.BBS", std::string((1u << 20) + 1, 'b'));
         test::writeFile(dir + "/USERS.DAT", std::string(1023, 'x'));
     },
     "brelna-run: cannot keep a copy of the bulletin {dir}/BDAY.BBS: it is larger than 1 MiB\n"},
};

class KeepBulletinUnkept : public ::testing::TestWithParam<Unkept> {};

// The same board with and without --keep-bulletin: the run's explanation is
// the same, and the keeping step adds only what the run did not tell.
TEST_P(KeepBulletinUnkept, TheKeepingStepAddsOnlyWhatTheReportDoesNotTell) {
    const Unkept& u = GetParam();
    const test::TempDir plain{"brelna-keep"}, keeping{"brelna-keep"};
    for (const test::TempDir* d : {&plain, &keeping}) {
        layBoard(d->path);
        u.lay(d->path);
    }
    const RunResult without = test::runWith(plain.path, {.program = wrapper, .args = {brelna}});
    const RunResult with = test::runWith(keeping.path, {.program = wrapper, .args = {"--keep-bulletin", brelna}});
    ASSERT_FALSE(test::reportLines(with.output).empty()) << with.output;
    EXPECT_EQ(with.status, 1);
    std::string said = u.said;
    if (const std::size_t at = said.find("{dir}"); at != std::string::npos) said.replace(at, 5, keeping.path);
    std::string explanation = without.errors;
    for (std::size_t at; (at = explanation.find(plain.path)) != std::string::npos;)
        explanation.replace(at, plain.path.size(), keeping.path);
    EXPECT_EQ(with.errors, explanation + said);
}

INSTANTIATE_TEST_SUITE_P(Copies, KeepBulletinUnkept, ::testing::ValuesIn(unkept),
                         [](const ::testing::TestParamInfo<Unkept>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace brelna::nightly
