// SPDX-License-Identifier: MIT
// A regular file read whole and written over in place, for a caller that
// keeps a copy of a file and may have to give it its old bytes back: the
// same file (its inode, mode and links stay), locked against every other
// process that honours locks while it is written, never waited on.
// Failures come back as errno values, for the caller to tell.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brelna::host {

// fstat of the descriptor: 0, or the errno.
int statOf(int fd, struct stat& st);

// Reads the file from where its descriptor stands to its end, but no more
// than limit + 1 bytes, appended to bytes: 0, or the errno of a failed read.
// A read that would wait (a descriptor opened O_NONBLOCK on something that
// is no disk file) ends it, as the end of the file does.
int readToEnd(int fd, std::size_t limit, std::string& bytes);

// What stands in the way of writing a file when no other process is to be
// writing, reading or holding it meanwhile.
enum class LockConflict {
    None,        // locked: every other flock, record and OFD lock is refused until the descriptor is closed
    Flock,       // another process holds an flock lock on it, shared or exclusive
    RecordLock,  // another process holds a POSIX record lock or an OFD lock on some of its bytes
    Failed,      // a lock call failed otherwise: error says how
};
struct WholeFileLock {
    LockConflict conflict = LockConflict::None;
    int error = 0;
};

// Locks the whole file for writing, without waiting: an exclusive flock
// lock, so that nobody who takes flock locks slips in between the check and
// the write, and a write lock of the descriptor's own (OFD) over every byte,
// present and to come, which no POSIX or OFD lock of another process may
// overlap. Both end when the descriptor is closed. fd must be open for
// writing.
WholeFileLock lockWholeFile(int fd);

// Gives the file these bytes: written from its start over what it holds,
// and only then its length set to theirs, so that blocks it already has are
// used again before any is given up (a full disk keeps what it can), and
// then synced. 0, or the errno of the step that failed; ENOSPC when the
// disk took no more bytes.
int writeInPlace(int fd, std::string_view bytes);

// Raises the soft file-size limit to the hard one; gives the hard limit, or
// UINT64_MAX when there is none.
std::uint64_t raiseFileSizeLimit();

// Closes a descriptor: 0, or the errno of close (an interrupted close has
// closed it all the same, and gives 0).
int closeDescriptor(int fd);

}  // namespace brelna::host
