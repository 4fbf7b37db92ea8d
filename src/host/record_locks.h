// SPDX-License-Identifier: MIT
// Probes for the locks of other processes: a POSIX record lock over the
// bytes read or written, and a whole-file (flock) lock that stands for a
// sharing lock. Nothing is locked: a probe only looks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace brelna::host {

// A count that stands for everything from the offset on.
constexpr std::size_t wholeFile = std::numeric_limits<std::size_t>::max();

// A record lock that another process holds over [offset, offset + n).
// Reads conflict with write locks, writes with any lock. Gives 0 when the
// range is free, else the errno to report (EWOULDBLOCK for a conflict).
int recordLockConflict(int fd, std::int64_t offset, std::size_t n, bool forWrite);

// The same probe, and on a conflict where the lock it met begins (never
// before `offset`): the bytes before it were free at the probe.
struct LockProbe {
    int error = 0;               // as recordLockConflict gives it
    std::int64_t lockStart = -1;  // set when another process's lock conflicts
};
LockProbe probeRecordLock(int fd, std::int64_t offset, std::size_t n, bool forWrite);

// Whether another process's flock lock excludes reading (forWrite false) or
// writing the file: 0 when it does not, else the errno of the probe.
int sharingConflict(int fd, bool forWrite);

}  // namespace brelna::host
