// SPDX-License-Identifier: MIT
// A device named by its device name is written as that device is, waiting
// for it: COM1: on a pseudo-terminal that stands in for /dev/ttyS0 in the
// test's own mount namespace, its output stopped (as a serial line stopped
// by flow control is). The run waits in its write until the output is
// resumed, then writes every byte of the bulletin and ends as a good run.
// The moment the run waits is read from the system (the call it is blocked
// in), never guessed by a pause. It needs root, for the mount.
#include <fcntl.h>
#include <pty.h>
#include <poll.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/board.h"
#include "support/own_mounts.h"
#include "support/run.h"

namespace brelna::test {
namespace {

// Puts the terminal `terminal` where /dev/ttyS0 is, in the test's own mount
// namespace. Without a /dev/ttyS0 on the machine, /dev is stood in for by a
// directory of the test's that holds each of its entries, mounted again, and
// the terminal as ttyS0.
void standInForTtyS0(const std::string& terminal, const TempDir& scratch) {
    namespace fs = std::filesystem;
    enterOwnMountNamespace();
    if (fs::exists("/dev/ttyS0")) {
        bindMount(terminal, "/dev/ttyS0");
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
        bindMount(e.path().string(), at);
    }
    writeFile(dev + "/ttyS0", "");
    bindMount(terminal, dev + "/ttyS0");
    bindMount(dev, "/dev");
}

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

TEST(NamedDevice, ATerminalWhoseOutputIsStoppedIsWaitedForAndGetsEveryByte) {
    if (::geteuid() != 0) GTEST_SKIP() << "standing a terminal in for /dev/ttyS0 takes a mount, which needs root";
    int master = -1, slave = -1;
    char name[64];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);  // the run has the terminal by its name alone
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    termios raw{};
    ASSERT_EQ(::tcgetattr(slave, &raw), 0);
    ::cfmakeraw(&raw);  // the bulletin's bytes as they are
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
    ASSERT_EQ(::tcflow(slave, TCOOFF), 0);

    TempDir scratch, dir;
    standInForTtyS0(name, scratch);
    writeFile(dir.at("BRELNA.CFG"), config("", "COM1:", "100"));
    writeFile(dir.at("USERS.DAT"), userFile({{"03/15/70", 10}, {"07/04/80", 20}, {"12/25/90", 30}}));
    const std::string expected = bulletinOfOneUserIn({3, 7, 12});

    StartedRun run(dir.path, {});
    // Until the run waits in its write to the terminal (the one file it has
    // open then), or ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.deadlineSeconds);
    bool waiting = false;
    while (!waiting && !ended(run.pid) && std::chrono::steady_clock::now() < deadline) {
        waiting = blockedWriting(run.pid);
        if (!waiting) std::this_thread::yield();
    }
    std::string got;
    if (waiting) {
        // Nothing has come through while the output was stopped.
        pollfd p{master, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 0);
        ASSERT_EQ(::tcflow(slave, TCOON), 0);
        while (got.size() < expected.size()) {
            pollfd q{master, POLLIN, 0};
            if (::poll(&q, 1, run.deadlineSeconds * 1000) != 1) break;
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
    } else {
        ::tcflow(slave, TCOON);
    }
    const RunResult r = run.finish();
    ::close(slave);
    ::close(master);
    EXPECT_TRUE(waiting) << "the run did not wait for the stopped terminal: " << shown(r.output);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.output, plainBanner()) << "a good run";
    EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace brelna::test
