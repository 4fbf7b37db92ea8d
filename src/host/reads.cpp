// SPDX-License-Identifier: MIT
#include "host/reads.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "host/errors.h"
#include "host/open_file_table.h"
#include "host/record_locks.h"
#include "host/retry.h"

namespace brelna::host {
namespace {

ReadResult readFailure(const OpenFile& f, std::size_t got, const Refusal& refusal, std::source_location where) {
    ReadResult r;
    r.got = got;
    r.refusal = KeptFailure{refusedFailure(Operation::Read, refusal, f.kind, {}, f.concern, where),
                            !isDeviceReport(refusal.errnoClass)};
    return r;
}

}  // namespace

std::size_t readNext(Handle h, char* into, std::size_t n, std::source_location where) {
    OpenFile& f = openFile(h);
    if (f.kind == FileKind::Disk) {
        if (const int error = recordLockConflict(f.fd, f.position, n, false))
            refuseOnOpenFile(f, Operation::Read, lockProbeRefusal(error), where, false);
    }
    ssize_t got = retrying([&] { return ::read(f.fd, into, n); });
    // A FIFO whose writer stays without having written more, or a terminal
    // nobody types at: its end for now, which the run does not wait past.
    if (got < 0 && f.neverWaits && wouldWait(errno)) got = 0;
    if (got < 0) refuseOnOpenFile(f, Operation::Read, refusalOf(errno), where, false);
    f.position += got;
    return static_cast<std::size_t>(got);
}

// Reads only what the table holds for the file and changes nothing in it, so
// that several threads can make it at once.
ReadResult tryReadAt(Handle h, std::int64_t offset, char* into, std::size_t n, std::source_location where) {
    const OpenFile& f = openFile(h);
    if (f.kind == FileKind::Disk) {
        if (const LockProbe lock = probeRecordLock(f.fd, offset, n, false); lock.error != 0) {
            ReadResult r = readFailure(f, 0, lockProbeRefusal(lock.error), where);
            r.lockStart = lock.lockStart;
            return r;
        }
    }
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = retrying(
            [&] { return ::pread(f.fd, into + done, n - done, offset + static_cast<std::int64_t>(done)); });
        if (got == 0) break;  // the end of the file: the rest is the caller's to fill
        if (got < 0) return readFailure(f, done, refusalOf(errno), where);
        done += static_cast<std::size_t>(got);
    }
    ReadResult r;
    r.got = done;
    return r;
}

void raiseKept(Handle h, const KeptFailure& kept) {
    if (kept.closesFile) closeOpenFile(openFile(h));
    reraise(kept.failure);
}

}  // namespace brelna::host
