// SPDX-License-Identifier: MIT
#include "booted_machine.h"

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

const std::string ownerName = "brelnabbs";

// Generous guards against a hang; a sound machine is far quicker.
constexpr int bootSeconds = 180;
constexpr int commandSeconds = 120;
constexpr int haltSeconds = 60;

std::string describe(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

RunResult runHere(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& environment = {}) {
    RunOptions options;
    options.program = program;
    options.args = args;
    options.environment = environment;
    options.deadlineSeconds = commandSeconds;
    return test::runWith("/", options);
}

// Line 3 of BRELNA.CFG for a bulletin BDAY.BBS in that directory: C:\ and
// its parts in capitals.
std::string bulletinLineFor(const std::string& directory) {
    std::string line = "C:";
    for (char c : directory) line += c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return line + "\\BDAY";
}

void fillBoard(const std::string& dir, bool withConfiguration) {
    if (withConfiguration) {
        writeFile(dir + "/BRELNA.CFG", test::config("", "BDAY", "100"));
        writeFile(dir + "/USERS.DAT", test::userFile({{"03/15/70", 10}}));
    }
}

}  // namespace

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

Machine machine;

RunResult Machine::inside(const std::vector<std::string>& command) const {
    std::vector<std::string> args = {"--target", std::to_string(leader), "--all", "--"};
    args.insert(args.end(), command.begin(), command.end());
    return runHere("/usr/bin/nsenter", args);
}

void Machine::boot() {
    auto fail = [this](const std::string& why) { failure = why; };
    name = "brelna-units-" + std::to_string(getpid());
    if (unshare(CLONE_NEWNS) != 0) return fail(describe("unshare"));
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return fail(describe("mount --make-rprivate /"));
    scratch = test::freshDirectory("brelna-units");
    if (mount("brelna-units", scratch.c_str(), "tmpfs", 0, "mode=0700") != 0) return fail(describe("mount tmpfs"));
    scratchMounted = true;
    for (const char* dir : {"upper", "work", "root", "notes", "boards", "boards/good", "boards/empty", "boards/fifo"})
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

    // A run that cannot end is cut off by the start timeout, here a short one:
    // the wrapper as installed runs a stand-in that waits, in the board, for
    // a writer of its FIFO, who never comes.
    std::string wrapper;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(at("upper")))
        if (entry.path().filename() == "brelna@.service") {
            std::istringstream unitText(readFile(entry.path().string()));
            for (std::string line; std::getline(unitText, line);)
                if (line.rfind("ExecStart=", 0) == 0) wrapper = line.substr(10, line.find(' ') - 10);
        }
    if (wrapper.empty()) return fail("no ExecStart in the installed brelna@.service");
    std::filesystem::create_directories(at("upper/etc/systemd/system/brelna@srv-fifo.service.d"));
    writeFile(at("upper/etc/systemd/system/brelna@srv-fifo.service.d/timeout.conf"),
              "[Service]\nTimeoutStartSec=5s\nExecStart=\nExecStart=" + wrapper +
                  " --as-owner /bin/sh -c \"exec cat WAITING\"\n");
    // The mistyped board's failure is noted by the unit its OnFailure=
    // starts, which writes the failed unit's name into a FIFO the test reads.
    std::filesystem::create_directories(at("upper/etc/systemd/system/brelna@srv-bsb.service.d"));
    writeFile(at("upper/etc/systemd/system/brelna@srv-bsb.service.d/on-failure.conf"),
              "[Unit]\nOnFailure=brelna-failure-noted.service\n");
    writeFile(at("upper/etc/systemd/system/brelna-failure-noted.service"),
              "[Service]\nType=oneshot\nExecStart=/bin/sh -c 'echo \"$$MONITOR_UNIT\" > /var/lib/brelna-notes/failed'\n");
    if (mkfifo(at("notes/failed").c_str(), 0600) != 0) return fail(describe("mkfifo"));
    // Under the sanitizers, the leak check at a program's end stops its
    // threads with ptrace, which the service's system call filter refuses
    // (and so it should); leaks are the other tests' concern.
    if (SANITIZED_BUILD) {
        std::filesystem::create_directories(at("upper/etc/systemd/system/brelna@.service.d"));
        writeFile(at("upper/etc/systemd/system/brelna@.service.d/sanitizers.conf"),
                  "[Service]\nEnvironment=ASAN_OPTIONS=detect_leaks=0\n");
    }

    fillBoard(at("boards/good"), true);
    fillBoard(at("boards/fifo"), true);
    if (mkfifo(at("boards/fifo/WAITING").c_str(), 0644) != 0) return fail(describe("mkfifo"));
    std::vector<std::string> boards = {"boards/good", "boards/empty", "boards/fifo"};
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
    chmod(at("boards/good").c_str(), 0700);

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
                                      "--bind=" + at("boards/good") + ":/srv/good",
                                      "--bind=" + at("boards/empty") + ":/srv/empty",
                                      "--bind=" + at("boards/fifo") + ":/srv/fifo",
                                      "--bind=" + at("notes") + ":/var/lib/brelna-notes"};
    for (std::size_t i = 0; i < outside.size(); ++i)
        args.push_back("--bind=" + at("boards/news" + std::to_string(i)) + ":/srv/news" + std::to_string(i));
    // The checkout and this build at their own paths, for the README's
    // set-up recipe, which runs in the checkout: wherever it lies, /tmp
    // too, which the machine has a fresh one of. The build stays writable,
    // for the manifest that its install writes.
    args.push_back("--bind-ro=" + sourceDir);
    args.push_back("--bind=" + buildDir);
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

std::string Machine::console() const { return test::readFile(at("console.log")); }

void UnitsUnderSystemd::SetUp() {
    if (geteuid() != 0) GTEST_SKIP() << "booting a machine needs root";
    ASSERT_EQ(machine.failure, "");
}

RunResult UnitsUnderSystemd::systemctl(const std::vector<std::string>& args) {
    std::vector<std::string> command = {"systemctl", "--no-pager"};
    command.insert(command.end(), args.begin(), args.end());
    return machine.inside(command);
}

std::string UnitsUnderSystemd::property(const std::string& unit, const std::string& name) {
    return systemctl({"show", "--property=" + name, "--value", unit}).output;
}

std::string UnitsUnderSystemd::journal(const std::string& unit) {
    // The run's output reaches the journal on a stream of its own; the
    // daemon answers a sync only once it has taken in what is pending.
    machine.inside({"journalctl", "--sync"});
    return machine.inside({"journalctl", "--no-pager", "--all", "--output=cat", "--unit=" + unit}).output;
}

namespace {

// One boot for every test of the program, whichever of them runs.
struct BootedMachine : ::testing::Environment {
    void SetUp() override {
        if (geteuid() == 0) machine.boot();
    }
    void TearDown() override { machine.halt(); }
};

const ::testing::Environment* const bootedMachine = ::testing::AddGlobalTestEnvironment(new BootedMachine);

}  // namespace
}  // namespace brelna::nightly
