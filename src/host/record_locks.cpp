// SPDX-License-Identifier: MIT
#include "host/record_locks.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>

#include "host/retry.h"

namespace brelna::host {

LockProbe probeRecordLock(int fd, std::int64_t offset, std::size_t n, bool forWrite) {
    if (n == 0) return {};
    struct flock probe {};
    probe.l_type = forWrite ? F_WRLCK : F_RDLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = offset;
    probe.l_len = n == wholeFile ? 0 : static_cast<off_t>(n);
    if (retrying([&] { return ::fcntl(fd, F_GETLK, &probe); }) != 0) return {errno, -1};
    if (probe.l_type == F_UNLCK) return {};
    // The lock met is given back as it stands, in offsets from the start.
    return {EWOULDBLOCK, std::max<std::int64_t>(probe.l_start, offset)};
}

int recordLockConflict(int fd, std::int64_t offset, std::size_t n, bool forWrite) {
    return probeRecordLock(fd, offset, n, forWrite).error;
}

int sharingConflict(int fd, bool forWrite) {
    // Taken without waiting and let go at once: the lock only tells whether
    // another process holds one.
    if (retrying([&] { return ::flock(fd, (forWrite ? LOCK_EX : LOCK_SH) | LOCK_NB); }) != 0) return errno;
    ::flock(fd, LOCK_UN);
    return 0;
}

}  // namespace brelna::host
