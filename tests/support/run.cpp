// SPDX-License-Identifier: MIT
#include "support/run.h"

#include "support/temp_dirs.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace brelna::test {

std::string binaryPath() { return BRELNA_BINARY; }

namespace {

// The directory of the copies, removed with them when the process ends.
struct Copies {
    std::mutex m;
    std::string dir;
    std::map<std::string, std::string> made;  // the program's path to its copy's
    ~Copies() {
        if (dir.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

}  // namespace

std::string reachableCopy(const std::string& program) {
    static Copies copies;
    const std::lock_guard<std::mutex> lock(copies.m);
    const auto found = copies.made.find(program);
    if (found != copies.made.end()) return found->second;
    namespace fs = std::filesystem;
    if (copies.dir.empty()) {
        const std::string dir = freshDirectory("programs");
        fs::permissions(dir, fs::perms(0755));
        copies.dir = dir;
    }
    // One subdirectory per program, so that two programs of the same name stay apart.
    const std::string sub = copies.dir + "/" + std::to_string(copies.made.size());
    fs::create_directory(sub);
    fs::permissions(sub, fs::perms(0755));
    const std::string copy = sub + "/" + fs::path(program).filename().string();
    fs::copy_file(program, copy);
    fs::permissions(copy, fs::perms(0755));
    copies.made[program] = copy;
    return copy;
}

std::string drain(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return out;
        }
    }
}

namespace {

// The test's environment with the entries given, which win over its own.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> all;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& x : extra)
            if (x.substr(0, x.find('=')) == name) replaced = true;
        if (!replaced) all.push_back(entry);
    }
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> v;
    for (std::string& s : strings) v.push_back(s.data());
    v.push_back(nullptr);
    return v;
}

// In a child process: the uid user, its gid the same number, no other groups.
bool become(uid_t user) {
    const gid_t group = static_cast<gid_t>(user);
    return ::setgroups(0, nullptr) == 0 && ::setgid(group) == 0 && ::setuid(user) == 0;
}

// The program's arguments and environment, built before the fork so that the
// child makes nothing but system calls.
struct Launch {
    std::vector<std::string> args;
    std::vector<std::string> environment;
    std::vector<char*> argv;
    std::vector<char*> envp;

    explicit Launch(const RunOptions& options)
        : args{options.program.empty() ? binaryPath() : options.program},
          environment(mergedEnvironment(options.environment)) {
        if (options.user >= 0) args[0] = reachableCopy(args[0]);
        args.insert(args.end(), options.args.begin(), options.args.end());
        argv = pointers(args);
        envp = pointers(environment);
    }
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    // In the child, once its standard descriptors are in place.
    [[noreturn]] void exec(const std::string& dir, const RunOptions& options) {
        // The inherited descriptors (the test's own, close-on-exec) stay open across the exec.
        for (const int fd : options.inherited) ::fcntl(fd, F_SETFD, 0);
        if (options.fileSizeLimit >= 0) {
            const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                               static_cast<rlim_t>(options.fileSizeLimit)};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        }
        if (options.addressSpaceLimit >= 0) {
            const rlimit limit{static_cast<rlim_t>(options.addressSpaceLimit),
                               static_cast<rlim_t>(options.addressSpaceLimit)};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
        }
        if (options.user >= 0 && !become(static_cast<uid_t>(options.user))) ::_exit(126);
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        if (options.removeDirectory && ::rmdir(dir.c_str()) != 0) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
};

void useAsInput(const char* path) {
    // Close-on-exec: only its copy as standard input reaches the program.
    const int in = ::open(path, O_RDONLY | O_CLOEXEC);
    ::dup2(in, 0);
}

void useDevNullAsInput() { useAsInput("/dev/null"); }

// Kills pid at the deadline unless stop() came first; the caller reaps the
// child only after stop(), so the pid cannot have been reused by then.
struct Watchdog {
    std::mutex m;
    std::condition_variable ended;
    bool done = false;
    bool fired = false;
    std::thread thread;

    Watchdog(pid_t pid, int seconds) {
        thread = std::thread([this, pid, seconds] {
            std::unique_lock<std::mutex> lock(m);
            if (!ended.wait_for(lock, std::chrono::seconds(seconds), [this] { return done; })) {
                fired = true;
                ::kill(pid, SIGKILL);
            }
        });
    }
    void stop() {
        {
            const std::lock_guard<std::mutex> lock(m);
            done = true;
        }
        ended.notify_all();
        if (thread.joinable()) thread.join();
    }
    ~Watchdog() { stop(); }
};

// Kills a program that a test left unfinished and reaps it.
void killUnfinished(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status;
    ::waitpid(pid, &status, 0);
}

// The program and its directory, as a hang names them.
std::string describe(const std::string& dir, const RunOptions& options) {
    return (options.program.empty() ? binaryPath() : options.program) + " in " + dir;
}

// A run killed at the deadline fails the test that made it, here, once for all.
void failAsHung(const std::string& what, int seconds) {
    ADD_FAILURE() << what << " was still running after " << seconds
                  << " seconds and was killed: it hung (the deadline only guards against a hang)";
}

// Reaps pid and fills in how it ended.
void reap(pid_t pid, RunEnd& end) {
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    end.peakKiB = usage.ru_maxrss;
    if (WIFEXITED(status)) end.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
}

}  // namespace

StartedRun::StartedRun(const std::string& dir, const RunOptions& options)
    : what(describe(dir, options)), deadlineSeconds(options.deadlineSeconds) {
    int out[2] = {-1, -1}, err[2];
    const bool capture = options.standardOutput < 0;
    if ((capture && ::pipe2(out, O_CLOEXEC) != 0) || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    Launch launch(options);
    const std::string input = options.input.empty() ? "/dev/null" : options.input;
    pid = ::fork();
    if (pid == 0) {
        useAsInput(input.c_str());
        ::dup2(capture ? out[1] : options.standardOutput, 1);
        ::dup2(err[1], 2);
        for (const int fd : options.closed) ::close(fd);
        launch.exec(dir, options);
    }
    if (capture) ::close(out[1]);
    ::close(err[1]);
    output = out[0];
    errors = err[0];
    if (pid < 0) throw std::runtime_error("fork");
}

StartedRun::~StartedRun() {
    killUnfinished(pid);
    if (output >= 0) ::close(output);
    if (errors >= 0) ::close(errors);
}

RunResult StartedRun::finish() {
    RunResult r;
    {
        Watchdog watchdog(pid, deadlineSeconds);
        // Standard error is read on a thread so that neither pipe can fill up.
        std::thread reader([&] { r.errors = drain(errors); });
        if (output >= 0) r.output = drain(output);
        reader.join();
        watchdog.stop();
        r.hung = watchdog.fired;
    }
    if (output >= 0) ::close(output);
    ::close(errors);
    output = errors = -1;
    reap(pid, r);
    pid = -1;
    if (r.hung) failAsHung(what, deadlineSeconds);
    return r;
}

RunResult runWith(const std::string& dir, const RunOptions& options) {
    StartedRun started(dir, options);
    return started.finish();
}

RunResult run(const std::string& dir, const std::vector<std::string>& args) {
    RunOptions options;
    options.args = args;
    return runWith(dir, options);
}


PtyRun::PtyRun(const std::string& dir, const RunOptions& options)
    : what(describe(dir, options)), deadlineSeconds(options.deadlineSeconds) {
    Launch launch(options);
    termios settings{};
    ::cfmakeraw(&settings);
    // A terminal as a user has it: canonical, echoing, with signal keys.
    settings.c_iflag = ICRNL | IXON;
    settings.c_oflag = OPOST;  // no ONLCR: the program's own bytes are seen as they are
    settings.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
    settings.c_cflag = CS8 | CREAD;
    settings.c_cc[VINTR] = 3;
    settings.c_cc[VQUIT] = 28;
    settings.c_cc[VEOF] = 4;
    settings.c_cc[VMIN] = 1;
    pid = ::forkpty(&master, nullptr, &settings, nullptr);
    if (pid == 0) {
        if (options.stdinNull) useDevNullAsInput();
        if (options.standardOutput >= 0) ::dup2(options.standardOutput, 1);
        launch.exec(dir, options);
    }
    if (pid < 0) throw std::runtime_error("forkpty");
}

PtyRun::~PtyRun() {
    killUnfinished(pid);
    if (master >= 0) ::close(master);
}

bool PtyRun::waitFor(std::string_view text) {
    // The deadline only keeps a broken program from hanging the suite; the
    // wait itself ends on the text read back.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadlineSeconds);
    while (seen.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) return seen.find(text) != std::string::npos;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

bool PtyRun::waitForRawMode() {
    // The terminal's mode is state shared with the program: it changes when the
    // program switches it, so this waits on that event, polling its state.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadlineSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        termios t{};
        if (::tcgetattr(master, &t) == 0 && (t.c_lflag & (ICANON | ECHO)) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void PtyRun::type(std::string_view keys) {
    if (::write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        throw std::runtime_error("write to terminal");
}

void PtyRun::hangUp() {
    if (master >= 0) ::close(master);
    master = -1;
}

RunEnd PtyRun::finish() {
    RunEnd end;
    {
        Watchdog watchdog(pid, deadlineSeconds);
        if (master >= 0) {
            seen += drain(master);  // to EIO, once the program has closed the terminal
        } else {
            // Hung up: its end, seen without reaping it while the watchdog may still kill it.
            siginfo_t info{};
            while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
            }
        }
        watchdog.stop();
        end.hung = watchdog.fired;
    }
    reap(pid, end);
    pid = -1;
    if (end.hung) failAsHung(what, deadlineSeconds);
    return end;
}

void actAs(uid_t user, const std::function<void()>& steps) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        if (!become(user)) ::_exit(2);
        try {
            steps();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the steps of uid " + std::to_string(user) +
                                 (WIFEXITED(status) && WEXITSTATUS(status) == 2 ? " could not become that user"
                                                                                 : " failed"));
}


}  // namespace brelna::test
