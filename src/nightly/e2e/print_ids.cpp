// SPDX-License-Identifier: MIT
// A stand-in for brelna that prints what it was started with. First the
// credentials, on one line:
//   uid=R,E,S gid=R,E,S groups=G1,G2,... caps=PERMITTED
// the supplementary groups sorted, the permitted capabilities as
// /proc/self/status shows them. With --given, then what else it was handed,
// a line each:
//   fd N: WHAT             each open descriptor, and what it names ("pipe"
//                          for any pipe, else the path the system gives);
//                          the one BRELNA_REPORT_FD names as "fd report: WHAT"
//   terminal on 0, 1, 2: yes|no yes|no yes|no
//   session: its own|another's
//   /dev/tty: ERRNO|TIOCSTI ERRNO|TIOCSTI pushed
//                          its controlling terminal, and whether a character
//                          could be pushed into that terminal's input
//   TIOCSTI on 0, 1, 2: ERRNO|pushed ...
//   parent's fd 0: ERRNO|WHAT
//                          whether it can see into the process that
//                          started it (as the owner of that process can)
// With --directory-to-stderr it writes its working directory, and a line
// end, to standard error. The rest make it a program that misbehaves, as
// the board's owner could make his:
//   --flood=MIB      MIB MiB each of report lines on standard output, of
//                    channel lines on the report channel and of lines full
//                    of terminal controls on standard error
//   --hold=FIFO      writes "held" and a line end, then reads FIFO to its end
//   --ignore-term    ignores SIGTERM from then on
//   --stop           stops itself
//   --stop-all       stops every process of its user, then itself (never as root)
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string errorName(int error) {
    const char* name = strerrorname_np(error);
    return name != nullptr ? name : std::to_string(error);
}

// What a descriptor names: a pipe as "pipe", anything else as the system says.
std::string named(const std::string& link) {
    char target[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n < 0) return errorName(errno);
    const std::string what(target, static_cast<std::size_t>(n));
    return what.rfind("pipe:", 0) == 0 ? "pipe" : what;
}

std::string pushed(int fd) {
    const char key = 'x';
    return ioctl(fd, TIOCSTI, &key) == 0 ? "pushed" : errorName(errno);
}

void printGiven() {
    std::vector<int> fds;
    if (DIR* dir = opendir("/proc/self/fd")) {
        const int own = dirfd(dir);
        while (const dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            const int fd = std::atoi(e->d_name);
            if (fd != own) fds.push_back(fd);
        }
        closedir(dir);
    }
    std::sort(fds.begin(), fds.end());
    const char* channel = std::getenv("BRELNA_REPORT_FD");
    for (int fd : fds) {
        const std::string what = named("/proc/self/fd/" + std::to_string(fd));
        if (channel != nullptr && std::to_string(fd) == channel)
            std::printf("fd report: %s\n", what.c_str());
        else
            std::printf("fd %d: %s\n", fd, what.c_str());
    }
    std::printf("terminal on 0, 1, 2: %s %s %s\n", isatty(0) ? "yes" : "no", isatty(1) ? "yes" : "no",
                isatty(2) ? "yes" : "no");
    std::printf("session: %s\n", getsid(0) == getpid() ? "its own" : "another's");
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (tty < 0) {
        std::printf("/dev/tty: %s\n", errorName(errno).c_str());
    } else {
        std::printf("/dev/tty: TIOCSTI %s\n", pushed(tty).c_str());
        close(tty);
    }
    std::printf("TIOCSTI on 0, 1, 2: %s %s %s\n", pushed(0).c_str(), pushed(1).c_str(), pushed(2).c_str());
    std::printf("parent's fd 0: %s\n", named("/proc/" + std::to_string(getppid()) + "/fd/0").c_str());
}

bool writeAll(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The same line over and over, to about `bytes`.
std::string repeated(const std::string& line, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += line;
    return out;
}

bool flood(long mebibytes) {
    if (std::fflush(stdout) != 0) return false;
    constexpr std::size_t piece = 1 << 16;
    const std::string reports = repeated("Overflow in module BRELNA10 at address 0A3C:0107\r\n", piece);
    const std::string channel = repeated(
        "brelna-report code=6 address=0A3C:0107 file=none action=figures path= line=0 named= error= record=0 "
        "created=no\n",
        piece);
    const std::string errors = repeated("\x1b]0;owned\x07\x1b[2K\r\x9b" "2J\xc2\x9b" "2J all good\n", piece);
    const char* named = std::getenv("BRELNA_REPORT_FD");
    const int fd = named != nullptr ? std::atoi(named) : -1;
    if (!writeAll(1, "\r\n")) return false;
    for (long done = 0; done < (mebibytes << 20); done += static_cast<long>(piece)) {
        if (!writeAll(1, reports) || !writeAll(2, errors)) return false;
        if (fd > 2 && !writeAll(fd, channel)) return false;
    }
    return true;
}

bool hold(const char* fifo) {
    if (std::printf("held\n") < 0 || std::fflush(stdout) != 0) return false;
    const int fd = open(fifo, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[256];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
    close(fd);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    uid_t ruid = 0, euid = 0, suid = 0;
    gid_t rgid = 0, egid = 0, sgid = 0;
    if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0) return 1;
    int count = getgroups(0, nullptr);
    if (count < 0) return 1;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (getgroups(count, groups.data()) != count) return 1;
    std::sort(groups.begin(), groups.end());
    std::string caps = "?";
    {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("CapPrm:\t", 0) == 0) caps = line.substr(8);
    }
    std::string joined;
    for (gid_t g : groups) joined += (joined.empty() ? "" : ",") + std::to_string(g);
    std::printf("uid=%u,%u,%u gid=%u,%u,%u groups=%s caps=%s\n", ruid, euid, suid, rgid, egid, sgid, joined.c_str(),
                caps.c_str());
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--given") {
            printGiven();
        } else if (option == "--directory-to-stderr") {
            char cwd[PATH_MAX];
            if (getcwd(cwd, sizeof cwd) == nullptr) return 1;
            const std::string line = std::string(cwd) + "\n";
            if (write(2, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
        } else if (option.rfind("--flood=", 0) == 0) {
            if (!flood(std::atol(option.c_str() + 8))) return 1;
        } else if (option.rfind("--hold=", 0) == 0) {
            if (!hold(option.c_str() + 7)) return 1;
        } else if (option == "--ignore-term") {
            signal(SIGTERM, SIG_IGN);
        } else if (option == "--stop") {
            if (std::fflush(stdout) != 0) return 1;
            raise(SIGSTOP);
        } else if (option == "--stop-all") {
            // As root that would stop the machine.
            if (geteuid() == 0 || std::fflush(stdout) != 0) return 3;
            kill(-1, SIGSTOP);
            raise(SIGSTOP);
        } else {
            return 2;
        }
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
