#include "support/fault_run.h"

#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/board.h"

extern char** environ;

namespace brelna::test {
namespace {

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The AddressSanitizer runtime this test process runs with, if any.
std::string sanitizerRuntime() {
    std::string found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (name.find("libasan.so") != std::string::npos) *static_cast<std::string*>(data) = name;
            return 0;
        },
        &found);
    return found;
}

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

}  // namespace

std::string faultShimPath() {
    const std::string path = directoryOf(binaryPath()) + "/tests/fault/libbrelna_fault_shim.so";
    return ::access(path.c_str(), R_OK) == 0 ? path : "";
}

std::string faultPreload() {
    const std::string runtime = sanitizerRuntime();
    return runtime.empty() ? faultShimPath() : runtime + ":" + faultShimPath();
}

std::vector<std::string> faultEnvironment(const Fault& fault, const std::string& logPath) {
    std::vector<std::string> env{"LD_PRELOAD=" + faultPreload()};
    if (!fault.op.empty()) {
        env.push_back("BRELNA_FAULT_OP=" + fault.op);
        env.push_back("BRELNA_FAULT_NTH=" + std::to_string(fault.nth));
        if (fault.shortCount)
            env.push_back("BRELNA_FAULT_SHORT=1");
        else
            env.push_back("BRELNA_FAULT_ERRNO=" + fault.error);
    }
    if (!logPath.empty()) env.push_back("BRELNA_FAULT_LOG=" + logPath);
    return env;
}

std::vector<ShimCall> readShimLog(const std::string& path) {
    std::vector<ShimCall> calls;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        ShimCall c;
        std::string k, fd, detail;
        if (!std::getline(fields, c.op, '\t') || !std::getline(fields, k, '\t') || !std::getline(fields, fd, '\t') ||
            !std::getline(fields, c.name, '\t') || !std::getline(fields, detail))
            throw std::runtime_error("a malformed line in the shim's log: " + line);
        c.k = std::stol(k);
        c.fd = std::stoi(fd);
        c.detail = std::stol(detail);
        calls.push_back(c);
    }
    return calls;
}

ProgramRun runProgram(const std::string& dir, const ProgramRunOptions& options) {
    int out[2] = {-1, -1}, err[2];
    const bool capture = options.standardOutput < 0;
    if ((capture && ::pipe2(out, O_CLOEXEC) != 0) || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::string program = binaryPath();
    std::vector<std::string> args{program};
    std::vector<char*> argv = pointers(args);
    std::vector<std::string> env = mergedEnvironment(options.environment);
    std::vector<char*> envp = pointers(env);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = options.standardInput >= 0 ? options.standardInput : ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(capture ? out[1] : options.standardOutput, 1);
        ::dup2(err[1], 2);
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (pid < 0) throw std::runtime_error("fork");
    if (capture) ::close(out[1]);
    ::close(err[1]);
    ProgramRun r;
    Watchdog watchdog(pid, options.deadlineSeconds);
    std::thread errors([&] { r.errors = drain(err[0]); });
    if (capture) r.output = drain(out[0]);
    errors.join();
    watchdog.stop();
    r.hung = watchdog.fired;
    if (capture) ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
}

TerminalRun::TerminalRun(const std::string& dir, const std::vector<std::string>& environment, int extraDescriptor) {
    std::string program = binaryPath();
    std::vector<std::string> args{program};
    std::vector<char*> argv = pointers(args);
    std::vector<std::string> env = mergedEnvironment(environment);
    std::vector<char*> envp = pointers(env);
    termios settings{};
    ::cfmakeraw(&settings);
    // A terminal as a user has it: canonical, echoing, with signal keys.
    settings.c_iflag = ICRNL | IXON;
    settings.c_oflag = OPOST | ONLCR;
    settings.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
    settings.c_cflag = CS8 | CREAD;
    settings.c_cc[VINTR] = 3;
    settings.c_cc[VQUIT] = 28;
    settings.c_cc[VEOF] = 4;
    settings.c_cc[VMIN] = 1;
    pid = ::forkpty(&master, nullptr, &settings, nullptr);
    if (pid == 0) {
        // The descriptor the shim notifies on stays open across the exec.
        if (extraDescriptor >= 0) ::fcntl(extraDescriptor, F_SETFD, 0);
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (pid < 0) throw std::runtime_error("forkpty");
}

TerminalRun::~TerminalRun() {
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        int status;
        ::waitpid(pid, &status, 0);
    }
    if (master >= 0) ::close(master);
}

bool TerminalRun::waitFor(std::string_view text) {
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

bool TerminalRun::waitForRawMode() {
    // The terminal's mode is state shared with the program: this waits for the
    // program to switch it, looking at that state.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadlineSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        termios t{};
        if (::tcgetattr(master, &t) == 0 && (t.c_lflag & (ICANON | ECHO)) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void TerminalRun::type(std::string_view keys) {
    if (::write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        throw std::runtime_error("write to terminal");
}

TerminalRun::End TerminalRun::finish() {
    End end;
    {
        Watchdog watchdog(pid, deadlineSeconds);
        for (;;) {
            char buf[4096];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                seen.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;  // EIO once the program has closed the terminal
        }
        watchdog.stop();
        end.hung = watchdog.fired;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    if (WIFEXITED(status)) end.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
}

}  // namespace brelna::test
