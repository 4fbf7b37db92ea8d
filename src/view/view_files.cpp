// SPDX-License-Identifier: MIT
#include "view/view_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/retry.h"

namespace brelna::view {

namespace {

using host::retrying;
using host::writeAll;

// Reads and writes whole files through POSIX descriptors and reports failures as the system's
// text. readFile collects bytes up to its limit and then probes for more; writeFile reports the
// first failure among open, write and close. reason reads errno, so it must run before another
// call can change it.
std::string reason() {
    return std::strerror(errno);
}

}  // namespace

ReadResult readFile(const std::string& path, std::size_t limit) {
    ReadResult r;
    // An open of a FIFO waits for its writer, and a signal may interrupt it.
    const int fd = path == "-" ? STDIN_FILENO : retrying([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
    if (fd < 0) {
        r.error = reason();
        return r;
    }
    struct stat st {};
    // A directory can be opened for reading, so it is caught here. No call has failed, so errno
    // says nothing and EISDIR is named directly.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        r.error = std::strerror(EISDIR);
        if (fd != STDIN_FILENO) ::close(fd);
        return r;
    }
    char buffer[65536];
    bool failed = false;
    while (r.bytes.size() < limit) {
        // Keeps the total within limit: with 70000 allowed and 65536 read, the next read asks for
        // 4464.
        std::size_t want = std::min(sizeof buffer, limit - r.bytes.size());
        const ssize_t n = retrying([&] { return ::read(fd, buffer, want); });
        if (n < 0) {
            r.error = reason();
            failed = true;
            break;
        }
        if (n == 0) break;
        r.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    // A full buffer alone cannot tell an exact fit from a longer file, so one more byte is tried;
    // it is not added to the result.
    if (!failed && r.bytes.size() == limit) {
        char probe = 0;
        const ssize_t n = retrying([&] { return ::read(fd, &probe, 1); });
        r.cut = n > 0;
    }
    if (fd != STDIN_FILENO) ::close(fd);
    r.ok = !failed;
    return r;
}

bool writeFile(const std::string& path, std::string_view bytes, std::string& error) {
    const int fd = retrying([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); });
    if (fd < 0) {
        error = reason();
        return false;
    }
    bool written = writeAll(fd, bytes);
    if (!written) error = reason();
    // close can report a delayed write error. An earlier write failure keeps its own reason.
    if (::close(fd) != 0 && written) {
        error = reason();
        written = false;
    }
    return written;
}

bool writeStandardOutput(std::string_view bytes) {
    return writeAll(STDOUT_FILENO, bytes);
}

bool standardOutputIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace brelna::view
