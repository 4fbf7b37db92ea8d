// SPDX-License-Identifier: MIT
#include "host/opening.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/open_file_table.h"
#include "host/record_locks.h"
#include "host/retry.h"
#include "host/safe_walk.h"
#include "host/trust.h"

namespace brelna::host {
namespace {

// One attempt at opening an existing file: a descriptor, or the refusal.
struct Attempt {
    int fd = -1;
    FileKind kind = FileKind::Disk;
    bool neverWaits = false;  // not a disk file: it stays non-blocking
    Refusal refusal{};
};

int flagsOf(Access way) {
    switch (way) {
    case Access::Read: return O_RDONLY;
    case Access::Write: return O_WRONLY;
    case Access::ReadWrite: return O_RDWR;
    }
    return O_RDONLY;
}

bool writes(Access way) { return way != Access::Read; }

FileKind kindOf(mode_t mode) {
    return S_ISCHR(mode) || S_ISFIFO(mode) || S_ISSOCK(mode) ? FileKind::Stream : FileKind::Disk;
}

// One attempt to open an existing file: the open itself, then the rules
// the host does not enforce by itself (a directory, a file that decides
// names and that the run may not trust, the read-only attribute for root,
// another process's sharing lock).
//
// The open never waits (O_NONBLOCK): not for the other end of a FIFO, nor
// for a device's carrier, nor for another process's lease. A FIFO with no
// reader refuses writing (ENXIO, "Device unavailable"); one with no writer
// opens for reading, and reads as empty. A disk file is then used as
// always: the flag is cleared. Anything else that a file name reached (a
// FIFO, a socket, a terminal or another character device, through a link
// too) keeps it, so that it never waits later either: reading takes what is
// there already, and once nothing more is there for now that is the end of
// the file; a write that the other end has no room for is a write taken in
// part. A device named by its device name is opened by openDevice, and
// waits as such a device does.
Attempt tryOpen(const HostPlace& place, Access way, bool decidesNames) {
    Attempt o;
    const WalkResult w = openEntry(place.directory, place.entry, flagsOf(way) | O_NOCTTY | O_NONBLOCK);
    o.fd = w.fd;
    if (o.fd < 0) {
        o.refusal = refusalOf(w.error);
        return o;
    }
    auto refuse = [&](const Refusal& r) {
        ::close(o.fd);
        o.fd = -1;
        o.refusal = r;
        return o;
    };
    // The refusals that no call gave.
    constexpr Refusal accessDenied{ErrnoClass::AccessDenied, 0};
    struct stat st {};
    if (retrying([&] { return ::fstat(o.fd, &st); }) != 0) return refuse(refusalOf(errno));
    if (S_ISDIR(st.st_mode) || (decidesNames && !mayTrust(st))) return refuse(accessDenied);
    o.kind = kindOf(st.st_mode);
    o.neverWaits = o.kind == FileKind::Stream;
    // O_NONBLOCK is the only status flag that the open set.
    if (!o.neverWaits && retrying([&] { return ::fcntl(o.fd, F_SETFL, 0); }) != 0) return refuse(refusalOf(errno));
    if (S_ISREG(st.st_mode)) {
        if (writes(way) && (st.st_mode & S_IWUSR) == 0) return refuse(accessDenied);
        // Whatever the probe's errno, a lock it cannot take is a sharing
        // conflict; the errno is the failure's unless it says another holds one.
        if (const int error = sharingConflict(o.fd, writes(way)); error != 0)
            return refuse({ErrnoClass::Sharing, lockProbeRefusal(error).systemError});
    }
    return o;
}

}  // namespace

Handle openDevice(Device device, std::span<const Access> ways, const FileUse& use, std::source_location where) {
    const DeviceFile file = deviceFileOf(device);
    if (file.standardFd < 0 && file.path == nullptr)
        raiseRefused(Operation::OpenDevice, {ErrnoClass::NoUnit, 0}, FileKind::Stream, use.rules, use.concern, where);
    Refusal last{ErrnoClass::AccessDenied, 0};
    for (const Access way : ways) {
        if (file.standardFd >= 0) {
            // The keyboard can only be read, the screen only written.
            const bool allowed = file.standardFd == 0 ? !writes(way) : way == Access::Write;
            if (!allowed) {
                last = {ErrnoClass::AccessDenied, 0};
                continue;
            }
            const int fd = retrying([&] { return ::fcntl(file.standardFd, F_DUPFD_CLOEXEC, 3); });
            if (fd < 0) raiseRefused(Operation::Open, refusalOf(errno), FileKind::Stream, use.rules, use.concern, where);
            return addOpenFile(fd, FileKind::Stream, writes(way), use.concern, where);
        }
        const int fd = retrying([&] { return ::open(file.path, flagsOf(way) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
        if (fd < 0) {
            const Refusal r = refusalOf(errno);
            if (!isAccessRefusal(r.errnoClass))
                raiseRefused(Operation::OpenDevice, r, FileKind::Stream, use.rules, use.concern, where);
            last = r;
            continue;
        }
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        return addOpenFile(fd, FileKind::Stream, writes(way), use.concern, where);
    }
    raiseRefused(Operation::OpenDevice, last, FileKind::Stream, use.rules, use.concern, where);
}

Handle openExisting(const HostPlace& place, const OpenRequest& request, const FileUse& use,
                    std::source_location where) {
    std::size_t i = 0;
    Attempt o = tryOpen(place, request.ways[i], request.decidesNames);
    if (o.fd < 0 && request.missingIsAnAnswer && o.refusal.errnoClass == ErrnoClass::FileMissing) return noHandle;
    while (o.fd < 0 && isAccessRefusal(o.refusal.errnoClass) && i + 1 < request.ways.size())
        o = tryOpen(place, request.ways[++i], request.decidesNames);
    if (o.fd < 0) raiseRefused(Operation::Open, o.refusal, FileKind::Disk, use.rules, use.concern, where);
    const Handle h = addOpenFile(o.fd, o.kind, writes(request.ways[i]), use.concern, where);
    openFile(h).neverWaits = o.neverWaits;
    return h;
}

Handle createEmpty(const HostPlace& place, const FileUse& use, std::source_location where) {
    const WalkResult w = openEntry(place.directory, place.entry, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0666);
    if (w.error == EEXIST) return noHandle;
    if (w.fd < 0) raiseRefused(Operation::Create, refusalOf(w.error), FileKind::Disk, use.rules, use.concern, where);
    return addOpenFile(w.fd, FileKind::Disk, true, use.concern, where);
}

}  // namespace brelna::host
