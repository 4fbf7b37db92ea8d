#include "support/board.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/temp_dirs.h"

extern char** environ;

namespace brelna::test {

std::string binaryPath() { return BRELNA_BINARY; }

TempDir::TempDir() : path(freshDirectory("brelna")) {}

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

std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> s;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string name = std::filesystem::relative(e.path(), dir).string();
        s[name] = e.is_directory() ? std::string("<directory>") : readFile(e.path().string());
    }
    return s;
}

std::string config(std::string_view userPrefix, std::string_view bulletinPrefix,
                   std::string_view excludeLevel) {
    std::string c(testBoardName);
    c += "\r\n";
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

void writeBoard(const TempDir& dir, const std::vector<User>& users, std::string_view configuration) {
    writeFile(dir.at(configuration), config("", "BDAY", "100"));
    writeFile(dir.at("USERS.DAT"), userFile(users));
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
        args.insert(args.end(), options.args.begin(), options.args.end());
        argv = pointers(args);
        envp = pointers(environment);
    }
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    // In the child, once its standard descriptors are in place.
    [[noreturn]] void exec(const std::string& dir, const RunOptions& options) {
        // The extra descriptor (the test's own, close-on-exec) stays open across the exec.
        if (options.extraDescriptor >= 0) ::fcntl(options.extraDescriptor, F_SETFD, 0);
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
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
};

void useAsInput(const char* path) {
    const int in = ::open(path, O_RDONLY);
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

// Reaps pid and fills in how it ended.
void reap(pid_t pid, RunEnd& end) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) end.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
}

}  // namespace

RunResult runWith(const std::string& dir, const RunOptions& options) {
    int out[2] = {-1, -1}, err[2];
    const bool capture = options.standardOutput < 0;
    if ((capture && ::pipe2(out, O_CLOEXEC) != 0) || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    Launch launch(options);
    const std::string input = options.input.empty() ? "/dev/null" : options.input;
    const pid_t pid = ::fork();
    if (pid == 0) {
        useAsInput(input.c_str());
        ::dup2(capture ? out[1] : options.standardOutput, 1);
        ::dup2(err[1], 2);
        launch.exec(dir, options);
    }
    if (pid < 0) throw std::runtime_error("fork");
    if (capture) ::close(out[1]);
    ::close(err[1]);
    RunResult r;
    Watchdog watchdog(pid, options.deadlineSeconds);
    // Standard error is read on a thread so that neither pipe can fill up.
    std::thread errors([&] { r.errors = drain(err[0]); });
    if (capture) r.output = drain(out[0]);
    errors.join();
    watchdog.stop();
    r.hung = watchdog.fired;
    if (capture) ::close(out[0]);
    ::close(err[0]);
    reap(pid, r);
    return r;
}

RunResult run(const std::string& dir, const std::vector<std::string>& args) {
    RunOptions options;
    options.args = args;
    return runWith(dir, options);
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

PtyRun::PtyRun(const std::string& dir, const RunOptions& options) : deadlineSeconds(options.deadlineSeconds) {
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

RunEnd PtyRun::finish() {
    RunEnd end;
    {
        Watchdog watchdog(pid, deadlineSeconds);
        seen += drain(master);  // to EIO, once the program has closed the terminal
        watchdog.stop();
        end.hung = watchdog.fired;
    }
    reap(pid, end);
    pid = -1;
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

Tree tree(const std::string& dir) {
    Tree t;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string path = e.path().string();
        const std::string name = path.substr(dir.size());
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat " + path);
        const std::string owner = " (uid " + std::to_string(st.st_uid) + ")";
        if (S_ISLNK(st.st_mode)) {
            t[name] = "link to " + std::filesystem::read_symlink(e.path()).string() + owner;
        } else if (S_ISDIR(st.st_mode)) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            t[name] = "directory" + owner + " mode " + mode;
        } else {
            const std::string time = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
            t[name] = readFile(path) + " (modified " + time + ")";
        }
    }
    return t;
}

std::string differences(const Tree& before, const Tree& after) {
    std::string d;
    auto brief = [](const std::string& v) { return v.size() <= 120 ? shown(v) : std::to_string(v.size()) + " bytes"; };
    for (const auto& [name, value] : after) {
        const auto was = before.find(name);
        if (was == before.end())
            d += name + " is new: " + brief(value) + "\n";
        else if (was->second != value)
            d += name + " changed: " + brief(was->second) + " -> " + brief(value) + "\n";
    }
    for (const auto& [name, value] : before)
        if (!after.count(name)) d += name + " is gone\n";
    return d;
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

std::string bulletinWithRows(const std::array<std::string, 12>& rows) {
    const std::vector<std::string> fixed = splitLines(workedExampleBulletin());
    std::string text = fixed[0] + fixed[1] + fixed[2];
    for (const std::string& row : rows) text += row;
    return text + fixed[15] + fixed[16];
}

std::string bulletinOfOneUserIn(const std::vector<int>& months) {
    struct Share {
        const char* percent;
        int bar;
    };
    static const Share shares[] = {{"100.00", 38}, {" 50.00", 38}, {" 33.33", 37}};
    if (months.empty() || months.size() > 3) throw std::logic_error("one to three months");
    const Share share = shares[months.size() - 1];
    std::array<std::string, 12> rows;
    for (int m = 1; m <= 12; ++m) rows[static_cast<std::size_t>(m - 1)] = bulletinRow(m, "     0", "  0.00", 0);
    for (int m : months) rows[static_cast<std::size_t>(m - 1)] = bulletinRow(m, "     1", share.percent, share.bar);
    return bulletinWithRows(rows);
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
