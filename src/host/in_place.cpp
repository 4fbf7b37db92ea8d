// SPDX-License-Identifier: MIT
#include "host/in_place.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "host/errors.h"
#include "host/retry.h"

namespace brelna::host {

int statOf(int fd, struct stat& st) { return retrying([&] { return ::fstat(fd, &st); }) == 0 ? 0 : errno; }

int readToEnd(int fd, std::size_t limit, std::string& bytes) {
    char buffer[8192];
    // At exactly limit bytes the loop still reads again, so a file longer than limit leaves more
    // than limit bytes behind and can be told from one that just fits.
    for (std::size_t got = 0; got <= limit;) {
        const ssize_t n = retrying([&] { return ::read(fd, buffer, sizeof buffer); });
        if (n < 0) return wouldWait(errno) ? 0 : errno;
        if (n == 0) return 0;
        bytes.append(buffer, static_cast<std::size_t>(n));
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

WholeFileLock lockWholeFile(int fd) {
    if (retrying([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0)
        return {wouldWait(errno) ? LockConflict::Flock : LockConflict::Failed, errno};
    // The braces also zero l_pid, which Linux demands for OFD lock commands.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0;  // every byte, those to come too
    // POSIX lets a conflicting lock be told as EACCES or EAGAIN. On refusal the flock lock stays
    // held until fd is closed.
    if (retrying([&] { return ::fcntl(fd, F_OFD_SETLK, &whole); }) != 0)
        return {wouldWait(errno) || errno == EACCES ? LockConflict::RecordLock : LockConflict::Failed, errno};
    return {};
}

int writeInPlace(int fd, std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        // Explicit offsets ignore where readToEnd left the descriptor: if 4096 of 10000 bytes go
        // out, the next call writes 5904 at 4096. With O_APPEND, Linux would append instead.
        const ssize_t n = retrying(
            [&] { return ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done)); });
        if (n < 0) return errno;
        // Without this, done would stand still and the loop never end.
        if (n == 0) return ENOSPC;
        done += static_cast<std::size_t>(n);
    }
    // Empty bytes come straight here and leave an empty file.
    if (retrying([&] { return ::ftruncate(fd, static_cast<off_t>(bytes.size())); }) != 0) return errno;
    if (retrying([&] { return ::fsync(fd); }) != 0) return errno;
    return 0;
}

std::uint64_t raiseFileSizeLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return UINT64_MAX;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    return limit.rlim_max == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(limit.rlim_max);
}

// Not retried: Linux has already freed the number, which another thread may have reused.
int closeDescriptor(int fd) { return ::close(fd) == 0 || errno == EINTR ? 0 : errno; }

}  // namespace brelna::host
