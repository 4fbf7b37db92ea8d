// SPDX-License-Identifier: MIT
// The units as this build installs them, under a real systemd: a machine
// booted with systemd-nspawn over an overlay of this system's root (so that
// nothing it does reaches the system), this build installed into the
// overlay under /usr/local, and three boards bind-mounted at /srv, owned by
// a user that only the machine knows:
//   /srv/bbs    a good board, mode 0700
//   /srv/empty  no configuration
//   /srv/fifo   a FIFO with no reader as the bulletin, and a drop-in that
//               shortens the service's start timeout
//   /srv/newsN  a board whose bulletin goes into the Nth directory that a
//               drop-in example of the README or its pages names in
//               ReadWritePaths=, outside the board
// and no /srv/bsb, the board of a mistyped instance.
// Everything happens in a mount namespace of the test's own, so the mounts
// end with it whatever happens; the machine is halted (or killed) at the end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/board.h"

extern char** environ;

namespace brelna::nightly {
namespace {

using test::readFile;
using test::RunOptions;
using test::RunResult;
using test::writeFile;

const std::string buildDir = BUILD_DIR;
const std::string sourceDir = SOURCE_DIR;
const std::string cmakeCommand = CMAKE_COMMAND_PATH;

// The boards' owner, known only inside the machine.
constexpr unsigned ownerId = 2100000100;
const std::string ownerName = "brelnabbs";

// Generous guards against a hang; a sound machine is far quicker.
constexpr int bootSeconds = 180;
constexpr int commandSeconds = 120;
constexpr int haltSeconds = 60;

std::string describe(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

struct Machine {
    std::string name = "brelna-units-" + std::to_string(getpid());
    std::string scratch;  // a tmpfs: the overlay's layers, the boards, the console log
    bool scratchMounted = false;
    bool rootMounted = false;
    pid_t nspawn = -1;
    int nspawnFd = -1;  // a pidfd of systemd-nspawn
    pid_t leader = -1;  // the machine's init, as this system sees it
    std::string failure;

    std::string at(const std::string& path) const { return scratch + "/" + path; }
    std::string console() const { return readFile(at("console.log")); }

    void boot();
    void halt();
    // A command run inside the machine.
    RunResult inside(const std::vector<std::string>& command) const;
};

Machine machine;

RunResult runHere(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& environment = {}) {
    RunOptions options;
    options.program = program;
    options.args = args;
    options.environment = environment;
    options.deadlineSeconds = commandSeconds;
    return test::runWith("/", options);
}

RunResult Machine::inside(const std::vector<std::string>& command) const {
    std::vector<std::string> args = {"--target", std::to_string(leader), "--all", "--"};
    args.insert(args.end(), command.begin(), command.end());
    return runHere("/usr/bin/nsenter", args);
}

void fillBoard(const std::string& dir, bool withConfiguration) {
    if (withConfiguration) {
        writeFile(dir + "/BRELNA.CFG", test::config("", "BDAY", "100"));
        writeFile(dir + "/USERS.DAT", test::userFile({{"03/15/70", 10}}));
    }
}

// The directories that the drop-in examples of the README and of the pages
// under docs/ name in ReadWritePaths=, in the order they come.
std::vector<std::string> dropInDirectories() {
    std::vector<std::string> pages = {sourceDir + "/README.md"};
    if (std::filesystem::is_directory(sourceDir + "/docs"))
        for (const auto& entry : std::filesystem::directory_iterator(sourceDir + "/docs"))
            if (entry.path().extension() == ".md") pages.push_back(entry.path().string());
    std::sort(pages.begin() + 1, pages.end());
    std::vector<std::string> directories;
    for (const std::string& page : pages) {
        std::istringstream lines(readFile(page));
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("ReadWritePaths=")) directories.push_back(line.substr(15));
    }
    return directories;
}

// Line 3 of BRELNA.CFG for a bulletin BDAY.BBS in that directory: C:\ and
// its parts in capitals.
std::string bulletinLineFor(const std::string& directory) {
    std::string line = "C:";
    for (char c : directory) line += c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return line + "\\BDAY";
}

void Machine::boot() {
    auto fail = [this](const std::string& why) { failure = why; };
    if (unshare(CLONE_NEWNS) != 0) return fail(describe("unshare"));
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return fail(describe("mount --make-rprivate /"));
    scratch = test::freshDirectory("brelna-units");
    if (mount("brelna-units", scratch.c_str(), "tmpfs", 0, "mode=0700") != 0) return fail(describe("mount tmpfs"));
    scratchMounted = true;
    for (const char* dir : {"upper", "work", "root", "boards", "boards/bbs", "boards/empty", "boards/fifo"})
        std::filesystem::create_directories(at(dir));

    // This build, installed as an administrator installs it.
    RunResult installed = runHere(cmakeCommand, {"--install", buildDir, "--prefix", "/usr/local"},
                                  {"DESTDIR=" + at("upper")});
    if (installed.status != 0) return fail("cmake --install: " + installed.output + installed.errors);

    // The boards' owner, with a group of its own.
    std::filesystem::create_directories(at("upper/etc"));
    writeFile(at("upper/etc/passwd"),
              readFile("/etc/passwd") + ownerName + ":x:" + std::to_string(ownerId) + ":" + std::to_string(ownerId) +
                  "::/nonexistent:/usr/sbin/nologin\n");
    writeFile(at("upper/etc/group"), readFile("/etc/group") + ownerName + ":x:" + std::to_string(ownerId) + ":\n");
    for (const char* file : {"passwd", "group"}) chmod(at(std::string("upper/etc/") + file).c_str(), 0644);

    // A run that cannot end is cut off by the start timeout, here a short one.
    std::filesystem::create_directories(at("upper/etc/systemd/system/brelna@srv-fifo.service.d"));
    writeFile(at("upper/etc/systemd/system/brelna@srv-fifo.service.d/timeout.conf"),
              "[Service]\nTimeoutStartSec=5s\n");
    // Under the sanitizers, the leak check at a program's end stops its
    // threads with ptrace, which the service's system call filter refuses
    // (and so it should); leaks are the other tests' concern.
    if (SANITIZED_BUILD) {
        std::filesystem::create_directories(at("upper/etc/systemd/system/brelna@.service.d"));
        writeFile(at("upper/etc/systemd/system/brelna@.service.d/sanitizers.conf"),
                  "[Service]\nEnvironment=ASAN_OPTIONS=detect_leaks=0\n");
    }

    fillBoard(at("boards/bbs"), true);
    fillBoard(at("boards/fifo"), true);
    if (mkfifo(at("boards/fifo/BDAY.BBS").c_str(), 0644) != 0) return fail(describe("mkfifo"));
    std::vector<std::string> boards = {"boards/bbs", "boards/empty", "boards/fifo"};
    const std::vector<std::string> outside = dropInDirectories();
    for (std::size_t i = 0; i < outside.size(); ++i) {
        const std::string board = "boards/news" + std::to_string(i);
        std::filesystem::create_directories(at(board));
        writeFile(at(board + "/BRELNA.CFG"), test::config("", bulletinLineFor(outside[i]), "100"));
        writeFile(at(board + "/USERS.DAT"), test::userFile({{"03/15/70", 10}}));
        boards.push_back(board);
        // The directory itself, the owner's, in the machine's own root.
        std::filesystem::create_directories(at("upper" + outside[i]));
        chown(at("upper" + outside[i]).c_str(), ownerId, ownerId);
    }
    for (const std::string& board : boards)
        for (const auto& entry : std::filesystem::recursive_directory_iterator(at(board)))
            lchown(entry.path().c_str(), ownerId, ownerId);
    for (const std::string& board : boards) chown(at(board).c_str(), ownerId, ownerId);
    chmod(at("boards/bbs").c_str(), 0700);

    const std::string options = "lowerdir=/,upperdir=" + at("upper") + ",workdir=" + at("work");
    if (mount("brelna-units", at("root").c_str(), "overlay", 0, options.c_str()) != 0)
        return fail(describe("mount overlay"));
    rootMounted = true;

    // systemd-nspawn tells its notification socket the machine's init and,
    // with --notify-ready, when the machine has finished starting.
    int notify = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (notify < 0) return fail(describe("socket"));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = at("notify");
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (bind(notify, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(notify);
        return fail(describe("bind"));
    }

    std::vector<std::string> args = {"systemd-nspawn",
                                      "--directory=" + at("root"),
                                      "--machine=" + name,
                                      "--boot",
                                      "--register=no",
                                      "--keep-unit",
                                      "--link-journal=no",
                                      "--private-network",
                                      "--notify-ready=yes",
                                      "--console=pipe",
                                      "--bind=" + at("boards/bbs") + ":/srv/bbs",
                                      "--bind=" + at("boards/empty") + ":/srv/empty",
                                      "--bind=" + at("boards/fifo") + ":/srv/fifo"};
    for (std::size_t i = 0; i < outside.size(); ++i)
        args.push_back("--bind=" + at("boards/news" + std::to_string(i)) + ":/srv/news" + std::to_string(i));
    // Only the base of the system: no services of this machine's own.
    args.push_back("systemd.unit=basic.target");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = {"NOTIFY_SOCKET=" + socketPath};
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "NOTIFY_SOCKET=", 14) != 0) environment.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Found before the fork, so that the child only calls what is safe there.
    const std::string program = "/usr/bin/systemd-nspawn";
    if (access(program.c_str(), X_OK) != 0)
        return fail(program + " is missing (systemd-container, which scripts/setup installs)");
    int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int log = open(at("console.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (input < 0 || log < 0) return fail(describe("open"));
    nspawn = fork();
    if (nspawn == 0) {
        // Should the test itself be killed, systemd-nspawn halts the machine.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(input, 0);
        dup2(log, 1);
        dup2(log, 2);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(input);
    close(log);
    if (nspawn < 0) {
        close(notify);
        return fail(describe("fork"));
    }
    nspawnFd = static_cast<int>(syscall(SYS_pidfd_open, nspawn, 0));
    if (nspawnFd < 0) {
        close(notify);
        return fail(describe("pidfd_open"));
    }

    bool ready = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(bootSeconds);
    while (!ready || leader <= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd watched[2] = {{notify, POLLIN, 0}, {nspawnFd, POLLIN, 0}};
        if (poll(watched, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        if (watched[1].revents != 0) break;
        if ((watched[0].revents & POLLIN) == 0) continue;
        char message[4096];
        ssize_t n = recv(notify, message, sizeof message - 1, 0);
        if (n <= 0) continue;
        std::istringstream lines(std::string(message, static_cast<std::size_t>(n)));
        for (std::string line; std::getline(lines, line);) {
            if (line == "READY=1") ready = true;
            if (line.rfind("X_NSPAWN_LEADER_PID=", 0) == 0) leader = std::stoi(line.substr(20));
        }
    }
    close(notify);
    if (!ready || leader <= 0)
        return fail("the machine did not come up (within " + std::to_string(bootSeconds) +
                    " s, or systemd-nspawn ended):\n" + console());
    // Started as far as its init can tell; wait for the start-up jobs too.
    RunResult up = inside({"systemctl", "is-system-running", "--wait"});
    if (up.output != "running\n" && up.output != "degraded\n")
        return fail("systemctl is-system-running --wait: " + up.output + up.errors + "\n" + console());
}

void Machine::halt() {
    if (nspawn > 0) {
        // One SIGTERM makes systemd-nspawn halt the machine in order.
        kill(nspawn, SIGTERM);
        pollfd ended = {nspawnFd, POLLIN, 0};
        if (nspawnFd < 0 || poll(&ended, 1, haltSeconds * 1000) <= 0) {
            kill(nspawn, SIGKILL);
            if (leader > 0) kill(leader, SIGKILL);
        }
        int status = 0;
        while (waitpid(nspawn, &status, 0) < 0 && errno == EINTR) {
        }
        if (nspawnFd >= 0) close(nspawnFd);
        nspawn = -1;
    }
    if (rootMounted) umount2(at("root").c_str(), MNT_DETACH);
    if (scratchMounted) umount2(scratch.c_str(), MNT_DETACH);
    if (!scratch.empty()) rmdir(scratch.c_str());
    // What systemd-nspawn leaves of a machine on a /run that is not a tmpfs.
    rmdir(("/run/systemd/nspawn/propagate/" + name).c_str());
}

class UnitsUnderSystemd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (geteuid() == 0) machine.boot();
    }
    static void TearDownTestSuite() { machine.halt(); }
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "booting a machine needs root";
        ASSERT_EQ(machine.failure, "");
    }

    static RunResult systemctl(const std::vector<std::string>& args) {
        std::vector<std::string> command = {"systemctl", "--no-pager"};
        command.insert(command.end(), args.begin(), args.end());
        return machine.inside(command);
    }
    static std::string property(const std::string& unit, const std::string& name) {
        return systemctl({"show", "--property=" + name, "--value", unit}).output;
    }
    static std::string journal(const std::string& unit) {
        // The run's output reaches the journal on a stream of its own; the
        // daemon answers a sync only once it has taken in what is pending.
        machine.inside({"journalctl", "--sync"});
        return machine.inside({"journalctl", "--no-pager", "--all", "--output=cat", "--unit=" + unit}).output;
    }
};

TEST_F(UnitsUnderSystemd, AStartWritesTheBulletinAsTheBoardsOwnerAndEndsInactive) {
    RunResult started = systemctl({"start", "brelna@srv-bbs.service"});
    EXPECT_EQ(started.status, 0) << started.errors << journal("brelna@srv-bbs.service");
    EXPECT_EQ(systemctl({"is-active", "brelna@srv-bbs.service"}).output, "inactive\n");
    EXPECT_EQ(property("brelna@srv-bbs.service", "Result"), "success\n");
    const std::string bulletin = machine.at("boards/bbs/BDAY.BBS");
    EXPECT_EQ(readFile(bulletin), test::bulletinOfOneUserIn({3}));
    struct stat st {};
    ASSERT_EQ(stat(bulletin.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ownerId);
    EXPECT_EQ(st.st_gid, ownerId);
    // A oneshot service waits without limit unless the unit sets one.
    EXPECT_NE(property("brelna@srv-bbs.service", "TimeoutStartUSec"), "infinity\n");
}

TEST_F(UnitsUnderSystemd, AMissingConfigurationLeavesTheUnitFailedWithTheReportInTheJournal) {
    RunResult started = systemctl({"start", "brelna@srv-empty.service"});
    EXPECT_NE(started.status, 0);
    EXPECT_EQ(systemctl({"is-failed", "brelna@srv-empty.service"}).output, "failed\n");
    const std::string log = journal("brelna@srv-empty.service");
    // The journal gives each line of the output as a line of its own.
    bool reported = false;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.ends_with('\r')) line.pop_back();
        const auto report = test::parseReportLine(line);
        reported = reported || (report && report->message == "File not found");
    }
    EXPECT_TRUE(reported) << log;
    EXPECT_FALSE(test::exists(machine.at("boards/empty/USERS.DAT")));
}

// A mistyped instance (srv-bsb for srv-bbs) names a directory that does not
// exist: the unit's assertion fails its start before anything is started,
// and both the start and the journal say which directory was looked for,
// not that a program is missing. The unit stays inactive, as systemd leaves
// a unit whose assertion failed.
TEST_F(UnitsUnderSystemd, AMissingBoardDirectoryFailsTheStartWithTheAssertionNamingIt) {
    const std::string unit = "brelna@srv-bsb.service";
    RunResult started = systemctl({"start", unit});
    EXPECT_NE(started.status, 0);
    EXPECT_EQ(started.errors, "Assertion failed on job for " + unit + ".\n");
    EXPECT_EQ(property(unit, "AssertResult"), "no\n");
    EXPECT_EQ(property(unit, "ExecMainPID"), "0\n") << "the service started a program";
    const std::string log = journal(unit);
    EXPECT_NE(log.find("Assertion failed for " + unit + " - Birth-month bulletin of the board in /srv/bsb.\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("brelna-run"), std::string::npos) << log;
}

TEST_F(UnitsUnderSystemd, ARunThatCannotEndLeavesTheUnitFailed) {
    EXPECT_EQ(property("brelna@srv-fifo.service", "TimeoutStartUSec"), "5s\n") << "the drop-in sets the timeout";
    RunResult started = systemctl({"start", "brelna@srv-fifo.service"});
    EXPECT_NE(started.status, 0);
    EXPECT_EQ(systemctl({"is-failed", "brelna@srv-fifo.service"}).output, "failed\n")
        << journal("brelna@srv-fifo.service");
}

TEST_F(UnitsUnderSystemd, TheTimerIsListedOnceEnabled) {
    const std::string timer = "brelna@srv-bbs.timer";
    EXPECT_EQ(systemctl({"list-timers", "--all"}).output.find(timer), std::string::npos);
    RunResult enabled = systemctl({"enable", "--now", timer});
    EXPECT_EQ(enabled.status, 0) << enabled.errors;
    EXPECT_EQ(systemctl({"is-enabled", timer}).output, "enabled\n");
    EXPECT_NE(systemctl({"list-timers", "--all"}).output.find(timer), std::string::npos);
}

// A bulletin outside the board, where the unit's sandbox lets nothing be
// written: the hint names the drop-in that lets the run write there, and
// with it, as each drop-in example of the README's gives it, the next run
// is good. Every directory those examples name is one a board can reach.
TEST_F(UnitsUnderSystemd, ABulletinOutsideTheBoardNamesTheDropInThatLetsItBeWritten) {
    const std::vector<std::string> outside = dropInDirectories();
    ASSERT_FALSE(outside.empty()) << "no drop-in example names a directory in ReadWritePaths=";
    for (std::size_t i = 0; i < outside.size(); ++i) {
        SCOPED_TRACE(outside[i]);
        const std::string unit = "brelna@srv-news" + std::to_string(i) + ".service";
        EXPECT_NE(systemctl({"start", unit}).status, 0);
        const std::string log = journal(unit);
        EXPECT_NE(log.find("hint: the unit's sandbox keeps " + outside[i] +
                           " read-only, as it keeps everything but the board's directory: add it in a drop-in "
                           "(systemctl edit " + unit + ", then [Service] ReadWritePaths=" + outside[i] + ")"),
                  std::string::npos)
            << log;
        // What systemctl edit makes of it.
        const std::string dropIns = "/etc/systemd/system/" + unit + ".d";
        RunResult edited =
            machine.inside({"/bin/sh", "-c",
                            "mkdir -p " + dropIns + " && printf '[Service]\\nReadWritePaths=" + outside[i] + "\\n' > " +
                                dropIns + "/override.conf"});
        ASSERT_EQ(edited.status, 0) << edited.errors;
        ASSERT_EQ(systemctl({"daemon-reload"}).status, 0);
        RunResult again = systemctl({"start", unit});
        EXPECT_EQ(again.status, 0) << again.errors << journal(unit);
        EXPECT_EQ(machine.inside({"cat", outside[i] + "/BDAY.BBS"}).output, test::bulletinOfOneUserIn({3}));
    }
}

}  // namespace
}  // namespace brelna::nightly
