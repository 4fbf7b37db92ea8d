// SPDX-License-Identifier: MIT
// A second process holding a lock on a file, for the tests of what the
// program does when another process has the file locked. Header-only: the
// unit tests and the end-to-end tests both use it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace brelna::test {

// Takes the lock before the constructor returns (or throws when it cannot)
// and holds it until destroyed.
struct LockHolder {
    pid_t pid = -1;
    int release = -1;  // write end: closing it lets the holder go

    // kind: "flock-ex", "flock-sh", "fcntl-wr", "fcntl-rd", "ofd-wr", "ofd-rd"
    // (the open file description's own record locks), "lease-wr" (a write
    // lease: another's open would wait for it to be given up), "lease-rd" (a
    // read lease: another's open for writing would wait); for record locks
    // the byte range [start, start + length), length 0 meaning to the end and
    // beyond.
    LockHolder(const std::string& path, const std::string& kind, std::int64_t start = 0, std::int64_t length = 0) {
        int ready[2], hold[2];
        if (::pipe(ready) != 0 || ::pipe(hold) != 0) throw std::runtime_error("pipe");
        pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            const bool write = kind == "flock-ex" || kind == "fcntl-wr" || kind == "ofd-wr";
            const int fd = ::open(path.c_str(), write && kind != "flock-ex" ? O_RDWR : O_RDONLY);
            bool ok = fd >= 0;
            if (ok && kind.rfind("lease", 0) == 0) {
                ::signal(SIGIO, SIG_IGN);  // the notice that another wants the file
                ok = ::fcntl(fd, F_SETLEASE, kind == "lease-wr" ? F_WRLCK : F_RDLCK) == 0;
            } else if (ok && kind.rfind("flock", 0) == 0) {
                ok = ::flock(fd, kind == "flock-ex" ? LOCK_EX : LOCK_SH) == 0;
            } else if (ok) {
                struct flock l {};
                l.l_type = write ? F_WRLCK : F_RDLCK;
                l.l_whence = SEEK_SET;
                l.l_start = start;
                l.l_len = length;
                ok = ::fcntl(fd, kind.rfind("ofd", 0) == 0 ? F_OFD_SETLK : F_SETLK, &l) == 0;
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

    ~LockHolder() {
        ::close(release);
        int status;
        ::waitpid(pid, &status, 0);
    }

    bool held() const { return pid > 0; }
};

}  // namespace brelna::test
