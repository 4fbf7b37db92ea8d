// SPDX-License-Identifier: MIT
// A device named by its device name is written as that device is, waiting
// for it: COM1: on a pseudo-terminal that stands in for /dev/ttyS0 in the
// test's own mount namespace, its output stopped (as a serial line stopped
// by flow control is). The run waits in its write until the output is
// resumed, then writes every byte of the bulletin and ends as a good run;
// under brelna-run, a terminal that never resumes holds it until the
// wrapper's time limit ends it.
// The moment the run waits is read from the system (the call it is blocked
// in), never guessed by a pause. It needs root, for the mount.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/board.h"
#include "support/own_mounts.h"
#include "support/run.h"

namespace brelna::test {
namespace {

// The terminal `terminal` where /dev/ttyS0 is, in the test's own mount
// namespace, while this lives. Without a /dev/ttyS0 on the machine, /dev is
// stood in for by a directory of the test's that holds each of its
// entries, mounted again, and the terminal as ttyS0. Its mounts are undone
// when it ends, the last first: a later test of the same process stands in
// again on the system's own /dev, and the removal of the scratch directory
// meets no mount of the system's /dev entries (it would remove what they
// hold).
struct TtyS0StandIn {
    std::vector<std::string> mounted;

    TtyS0StandIn(const std::string& terminal, const TempDir& scratch) {
        namespace fs = std::filesystem;
        enterOwnMountNamespace();
        if (fs::exists("/dev/ttyS0")) {
            mount(terminal, "/dev/ttyS0");
            return;
        }
        const std::string dev = scratch.at("dev");
        fs::create_directory(dev);
        for (const fs::directory_entry& e : fs::directory_iterator("/dev")) {
            const std::string at = dev + "/" + e.path().filename().string();
            if (e.is_symlink()) {
                fs::create_symlink(fs::read_symlink(e.path()), at);
                continue;
            }
            if (e.is_directory())
                fs::create_directory(at);
            else
                writeFile(at, "");
            mount(e.path().string(), at);
        }
        writeFile(dev + "/ttyS0", "");
        mount(terminal, dev + "/ttyS0");
        mount(dev, "/dev");
    }
    ~TtyS0StandIn() {
        for (auto at = mounted.rbegin(); at != mounted.rend(); ++at)
            EXPECT_TRUE(unmount(*at)) << "the stand-in's mount on " << *at << " stays";
    }
    TtyS0StandIn(const TtyS0StandIn&) = delete;
    TtyS0StandIn& operator=(const TtyS0StandIn&) = delete;

private:
    void mount(const std::string& from, const std::string& at) {
        bindMount(from, at);
        mounted.push_back(at);
    }
};

// Whether the process is blocked in a write(2) to a descriptor of its own
// (not a standard one): the system call it waits in, as /proc tells it.
// False once it has ended.
bool blockedWriting(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string descriptor;
    if (!(in >> number >> descriptor)) return false;
    return number == SYS_write && std::stol(descriptor, nullptr, 16) > 2;
}

bool ended(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || line.size() < close + 3 || line[close + 2] == 'Z';
}

// The first child of a process, as /proc tells it (each process's stat
// names its parent); -1 while it has none.
pid_t childOf(pid_t parent) {
    for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string line;
        std::getline(in, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        long ppid = -1;
        if (rest >> state >> ppid && ppid == parent) return static_cast<pid_t>(std::stol(name));
    }
    return -1;
}

// Waits until the process that writes the bulletin (the run itself, or
// with `wrapped` the wrapper's child) is blocked in its write to the
// terminal, the one file it has open then; false when the run ended or the
// guard deadline passed first.
bool waitUntilWriting(const StartedRun& run, bool wrapped) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.deadlineSeconds);
    while (!ended(run.pid) && std::chrono::steady_clock::now() < deadline) {
        const pid_t writer = wrapped ? childOf(run.pid) : run.pid;
        if (writer > 0 && blockedWriting(writer)) return true;
        std::this_thread::yield();
    }
    return false;
}

// A pseudo-terminal in raw mode (the bulletin's bytes as they are) whose
// output is stopped; the run has it by its name alone.
struct StoppedTerminal {
    int master = -1;
    int slave = -1;
    char name[64] = {};
    StoppedTerminal() {
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        termios raw{};
        if (::tcgetattr(slave, &raw) != 0) throw std::runtime_error("tcgetattr");
        ::cfmakeraw(&raw);
        if (::tcsetattr(slave, TCSANOW, &raw) != 0 || ::tcflow(slave, TCOOFF) != 0)
            throw std::runtime_error("tcsetattr, tcflow");
    }
    ~StoppedTerminal() {
        ::close(slave);
        ::close(master);
    }
    StoppedTerminal(const StoppedTerminal&) = delete;
    StoppedTerminal& operator=(const StoppedTerminal&) = delete;
    // Whether anything has come through.
    bool silent() const {
        pollfd p{master, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }
};

// A board whose bulletin is COM1:, of users in three months.
void layBoard(const TempDir& dir) {
    writeFile(dir.at("BRELNA.CFG"), config("", "COM1:", "100"));
    writeFile(dir.at("USERS.DAT"), userFile({{"03/15/70", 10}, {"07/04/80", 20}, {"12/25/90", 30}}));
}

TEST(NamedDevice, ATerminalWhoseOutputIsStoppedIsWaitedForAndGetsEveryByte) {
    if (::geteuid() != 0) GTEST_SKIP() << "standing a terminal in for /dev/ttyS0 takes a mount, which needs root";
    const StoppedTerminal terminal;
    TempDir scratch, dir;
    const TtyS0StandIn standIn(terminal.name, scratch);
    layBoard(dir);
    const std::string expected = bulletinOfOneUserIn({3, 7, 12});

    StartedRun run(dir.path, {});
    const bool waiting = waitUntilWriting(run, false);
    std::string got;
    if (waiting) {
        EXPECT_TRUE(terminal.silent()) << "something came through while the output was stopped";
        ASSERT_EQ(::tcflow(terminal.slave, TCOON), 0);
        while (got.size() < expected.size()) {
            pollfd q{terminal.master, POLLIN, 0};
            if (::poll(&q, 1, run.deadlineSeconds * 1000) != 1) break;
            char buffer[4096];
            const ssize_t n = ::read(terminal.master, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
    } else {
        ::tcflow(terminal.slave, TCOON);
    }
    const RunResult r = run.finish();
    EXPECT_TRUE(waiting) << "the run did not wait for the stopped terminal: " << shown(r.output);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.output, plainBanner()) << "a good run";
    EXPECT_EQ(got, expected);
}

// A terminal that never resumes holds the run in its write until the
// wrapper's time limit ends it: status 1, the line that names the limit,
// and nothing of the bulletin on the terminal. With --keep-bulletin there
// is nothing to put back (the bulletin is a device, not a file).
TEST(NamedDevice, ATerminalThatNeverResumesIsEndedAtTheWrappersTimeLimit) {
    if (::geteuid() != 0) GTEST_SKIP() << "standing a terminal in for /dev/ttyS0 takes a mount, which needs root";
    struct Case {
        const char* what;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"the run alone", {"--timeout=2"}},
        {"keeping the bulletin", {"--timeout=2", "--keep-bulletin"}},
    };
    // One terminal for both: a run ended in its write has put nothing through.
    const StoppedTerminal terminal;
    TempDir scratch;
    const TtyS0StandIn standIn(terminal.name, scratch);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        layBoard(dir);
        std::vector<std::string> args = c.options;
        args.push_back(binaryPath());
        StartedRun run(dir.path, {.program = BRELNA_RUN_BINARY, .args = args});
        const bool waiting = waitUntilWriting(run, true);
        const RunResult r = run.finish();
        EXPECT_TRUE(waiting) << "the run did not wait for the stopped terminal: " << shown(r.errors);
        EXPECT_FALSE(r.hung);
        EXPECT_EQ(r.status, 1);
        // Nothing of the bulletin is kept or put back: there is no file.
        EXPECT_EQ(r.errors,
                  "brelna-run: the run took longer than its time limit of 2 seconds (--timeout) and was stopped\n"
                  "brelna-run: " + binaryPath() + " was ended by signal 15\n");
        EXPECT_EQ(r.output, plainBanner());
        EXPECT_TRUE(terminal.silent()) << "the bulletin came through a terminal that never resumed";
    }
}

}  // namespace
}  // namespace brelna::test
