#include "support/board.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace brelna::test {

std::string binaryPath() { return BRELNA_BINARY; }

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "brelna-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Give back write permission where a test took it, so that removal works.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
}

void writeFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string config(std::string_view userPrefix, std::string_view bulletinPrefix,
                   std::string_view excludeLevel) {
    std::string c = "Board settings\r\n";
    c += userPrefix;
    c += "\r\n";
    c += bulletinPrefix;
    c += "\r\n";
    c += excludeLevel;
    c += "\r\nend\r\n";
    return c;
}

std::string userFile(const std::vector<User>& users) {
    std::string bytes;
    for (const User& u : users) {
        std::string record(1024, 'x');
        std::string date = u.birthDate;
        date.resize(9, ' ');
        record.replace(355, 9, date);
        record[408] = static_cast<char>(static_cast<std::uint16_t>(u.level) & 0xFF);
        record[409] = static_cast<char>(static_cast<std::uint16_t>(u.level) >> 8);
        bytes += record;
    }
    return bytes;
}

void writeBoard(const TempDir& dir, const std::vector<User>& users) {
    writeFile(dir.at("BRELNA.CFG"), config("", "BDAY", "100"));
    writeFile(dir.at("USERS.DAT"), userFile(users));
}

namespace {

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

void fillStatus(int status, int& exitStatus, int& signal) {
    if (WIFEXITED(status)) exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) signal = WTERMSIG(status);
}

std::vector<char*> argv(const std::vector<std::string>& args, std::string& program) {
    program = binaryPath();
    std::vector<char*> v{program.data()};
    for (const std::string& a : args) v.push_back(const_cast<char*>(a.c_str()));
    v.push_back(nullptr);
    return v;
}

}  // namespace

RunResult run(const std::string& dir, const std::vector<std::string>& args) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::string program;
    std::vector<char*> v = argv(args, program);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        ::execv(v[0], v.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    RunResult r;
    // Standard error is read on a thread so that neither pipe can fill up.
    std::thread errors([&] { r.errors = drain(err[0]); });
    r.output = drain(out[0]);
    errors.join();
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    fillStatus(status, r.status, r.signal);
    return r;
}

std::string plainBanner() { return "Brelna v1.0\r\nBirth-month census for the board's bulletin\r\n"; }

std::vector<std::string> reportedMessages(const std::string& output) {
    static const std::regex line("\r\n([^\r\n]+) in module BRELNA10 at address [0-9A-F]{4}:[0-9A-F]{4}\r\n");
    std::vector<std::string> messages;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it)
        messages.push_back((*it)[1].str());
    return messages;
}

std::string reportedMessage(const std::string& output) {
    const auto messages = reportedMessages(output);
    return messages.empty() ? "" : messages.front();
}

std::string reportedPlace(const std::string& output) {
    static const std::regex line("at address ([0-9A-F]{4}:[0-9A-F]{4})\r\n");
    std::smatch m;
    return std::regex_search(output, m, line) ? m[1].str() : "";
}

LockHolder::LockHolder(const std::string& path, const std::string& kind, std::int64_t start,
                       std::int64_t length) {
    int ready[2], hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) throw std::runtime_error("pipe");
    pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::close(hold[1]);
        const bool write = kind == "flock-ex" || kind == "fcntl-wr";
        const int fd = ::open(path.c_str(), write && kind != "flock-ex" ? O_RDWR : O_RDONLY);
        bool ok = fd >= 0;
        if (ok && kind.rfind("flock", 0) == 0) {
            ok = ::flock(fd, kind == "flock-ex" ? LOCK_EX : LOCK_SH) == 0;
        } else if (ok) {
            struct flock l {};
            l.l_type = write ? F_WRLCK : F_RDLCK;
            l.l_whence = SEEK_SET;
            l.l_start = start;
            l.l_len = length;
            ok = ::fcntl(fd, F_SETLK, &l) == 0;
        }
        const char c = ok ? 'y' : 'n';
        if (::write(ready[1], &c, 1) != 1) ::_exit(1);
        char b;
        while (::read(hold[0], &b, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    release = hold[1];
    char c = 0;
    const bool got = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (!got || c != 'y') throw std::runtime_error("the lock could not be taken: " + kind);
}

LockHolder::~LockHolder() {
    ::close(release);
    int status;
    ::waitpid(pid, &status, 0);
}

PtyRun::PtyRun(const std::string& dir, bool stdinNull) {
    std::string program;
    std::vector<char*> v = argv({}, program);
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
        if (stdinNull) {
            const int in = ::open("/dev/null", O_RDONLY);
            ::dup2(in, 0);
        }
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        ::execv(v[0], v.data());
        ::_exit(127);
    }
    if (pid < 0) throw std::runtime_error("forkpty");
}

PtyRun::~PtyRun() {
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        int status;
        ::waitpid(pid, &status, 0);
    }
    if (master >= 0) ::close(master);
}

bool PtyRun::waitFor(std::string_view text) {
    // The deadline only keeps a broken program from hanging the suite; the
    // wait itself ends on the text read back.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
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

int PtyRun::finish() {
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
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

GuardedRunResult runWith(const std::string& dir, const RunOptions& options) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::string program;
    std::vector<char*> v = argv({}, program);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (options.fileSizeLimit >= 0) {
            const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                               static_cast<rlim_t>(options.fileSizeLimit)};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        }
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        ::execv(v[0], v.data());
        ::_exit(127);
    }
    if (pid < 0) throw std::runtime_error("fork");
    ::close(out[1]);
    ::close(err[1]);
    GuardedRunResult r;
    // The watchdog kills the program only if it is still running at the
    // deadline; the child is reaped after the watchdog has finished, so its
    // pid cannot have been reused when the kill is sent.
    std::mutex m;
    std::condition_variable ended;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        if (!ended.wait_for(lock, std::chrono::seconds(options.deadlineSeconds), [&] { return done; })) {
            r.hung = true;
            ::kill(pid, SIGKILL);
        }
    });
    std::thread errors([&] { r.errors = drain(err[0]); });
    r.output = drain(out[0]);
    errors.join();
    {
        const std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    ended.notify_all();
    watchdog.join();
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    fillStatus(status, r.status, r.signal);
    return r;
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::uint64_t freeBytes(const std::string& path) {
    struct statvfs s {};
    if (::statvfs(path.c_str(), &s) != 0) throw std::runtime_error("statvfs " + path);
    return static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
}

std::string workedExampleBulletin() {
    return readFile(std::string(BRELNA_SOURCE_DIR) + "/tests/fixtures/worked_example.BBS");
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end + 2 - start));
        start = end + 2;
    }
    return lines;
}

std::string bulletinRow(int month, std::string_view count, std::string_view percent, int bar) {
    static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    auto c = [](int code, int n = 1) { return std::string(static_cast<std::size_t>(n), static_cast<char>(code)); };
    std::string row = "@X0F" + c(219) + "@X07" + c(219) + "@X11" + c(219);
    row += "@X10" + c(179) + "@X1B" + "   " + names[month - 1] + "   " + "@X19" + c(179);
    row += "@X10" + c(179) + "@X1B" + std::string(count) + " @X19" + c(179);
    row += "@X10" + c(179) + " @X1B" + std::string(percent) + " @X1A" + c(223, bar) + c(' ', 38 - bar) +
           " @X19" + c(179);
    row += "@X11" + c(219) + "@X07" + c(219) + "@X08" + c(219) + "\r\n";
    return row;
}

}  // namespace brelna::test
