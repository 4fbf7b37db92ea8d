#include "host/opening.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "host/errors.h"
#include "host/host_names.h"
#include "host/open_file_table.h"
#include "host/record_locks.h"
#include "host/retry.h"
#include "host/safe_walk.h"
#include "host/trust.h"

namespace brelna::host {
namespace {

struct OpenResult {
    int fd = -1;
    FileKind kind = FileKind::Disk;
    bool neverWaits = false;  // not a disk file: it stays non-blocking
    ErrnoClass refusal = ErrnoClass::Other;
};

bool writes(int flags) { return (flags & O_ACCMODE) != O_RDONLY; }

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
// part. A device named by its device name is opened elsewhere, and waits as
// such a device does.
OpenResult tryOpen(const HostPlace& place, int flags, bool decidesNames = false) {
    OpenResult o;
    const WalkResult w = openEntry(place.directory, place.entry, flags | O_NOCTTY | O_NONBLOCK);
    o.fd = w.fd;
    if (o.fd < 0) {
        o.refusal = errnoClassOf(w.error);
        return o;
    }
    auto refuse = [&](ErrnoClass c) {
        ::close(o.fd);
        o.fd = -1;
        o.refusal = c;
        return o;
    };
    struct stat st {};
    if (retrying([&] { return ::fstat(o.fd, &st); }) != 0) return refuse(errnoClassOf(errno));
    if (S_ISDIR(st.st_mode) || (decidesNames && !mayTrust(st))) return refuse(ErrnoClass::AccessDenied);
    o.kind = kindOf(st.st_mode);
    o.neverWaits = o.kind == FileKind::Stream;
    // O_NONBLOCK is the only status flag that the open set.
    if (!o.neverWaits && retrying([&] { return ::fcntl(o.fd, F_SETFL, 0); }) != 0) return refuse(errnoClassOf(errno));
    if (S_ISREG(st.st_mode)) {
        if (writes(flags) && (st.st_mode & S_IWUSR) == 0) return refuse(ErrnoClass::AccessDenied);
        // Whatever the probe's errno, a lock it cannot take is another's.
        if (sharingConflict(o.fd, writes(flags)) != 0) return refuse(ErrnoClass::Sharing);
    }
    return o;
}

// Takes a slot in the table for a file that tryOpen opened.
Handle addOpenResult(const OpenResult& o, Purpose purpose, bool writable, bool truncatePending, std::source_location where) {
    const Handle h = addOpenFile(o.fd, o.kind, purpose, writable, truncatePending, where);
    openFile(h).neverWaits = o.neverWaits;
    return h;
}

// A device name: standard input or output, or the host device file, tried
// in the ways of opening given, in order.
Handle openDevice(Device device, Purpose purpose, const int* modes, std::size_t modeCount, std::source_location where) {
    int standardFd = -1;
    const char* path = nullptr;
    switch (device) {
    case Device::Kybd: standardFd = 0; break;
    case Device::Scrn:
    case Device::Cons: standardFd = 1; break;
    case Device::Com1: path = "/dev/ttyS0"; break;
    case Device::Com2: path = "/dev/ttyS1"; break;
    case Device::Lpt1: path = "/dev/lp0"; break;
    case Device::Lpt2: path = "/dev/lp1"; break;
    case Device::Lpt3: path = "/dev/lp2"; break;
    case Device::Pipe:
    case Device::None: raiseFailure(FailureCode::DeviceUnavailable, where);
    }
    ErrnoClass last = ErrnoClass::AccessDenied;
    for (std::size_t i = 0; i < modeCount; ++i) {
        const int mode = modes[i];
        if (standardFd >= 0) {
            // The keyboard can only be read, the screen only written.
            const bool allowed = standardFd == 0 ? !writes(mode) : (mode & O_ACCMODE) == O_WRONLY;
            if (!allowed) {
                last = ErrnoClass::AccessDenied;
                continue;
            }
            const int fd = retrying([&] { return ::fcntl(standardFd, F_DUPFD_CLOEXEC, 3); });
            if (fd < 0) raiseFailure(failureFor(Operation::Open, purpose, errnoClassOf(errno), FileKind::Stream), where);
            return addOpenFile(fd, FileKind::Stream, purpose, writes(mode), false, where);
        }
        const int fd = retrying([&] { return ::open(path, mode | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
        if (fd < 0) {
            const ErrnoClass c = errnoClassOf(errno);
            if (!isAccessRefusal(c)) raiseFailure(failureFor(Operation::OpenDevice, purpose, c, FileKind::Stream), where);
            last = c;
            continue;
        }
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        return addOpenFile(fd, FileKind::Stream, purpose, writes(mode), false, where);
    }
    raiseFailure(failureFor(Operation::OpenDevice, purpose, last, FileKind::Stream), where);
}

// Creates a missing file empty, with normal attributes; -1 when another
// process made it meanwhile, to be opened as it is.
int createEmpty(const HostPlace& place, Purpose purpose, std::source_location where) {
    const WalkResult w = openEntry(place.directory, place.entry, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0666);
    if (w.fd >= 0) return w.fd;
    if (w.error == EEXIST) return -1;
    raiseFailure(failureFor(Operation::Create, purpose, errnoClassOf(w.error), FileKind::Disk), where);
}

}  // namespace

Handle openConfiguration(const FullName& name, std::source_location where) {
    if (name.device != Device::None) {
        const int modes[] = {O_RDONLY};
        return openDevice(name.device, Purpose::Configuration, modes, 1, where);
    }
    HostPlace place;
    findPlace(name, Purpose::Configuration, place, where);
    const OpenResult o = tryOpen(place, O_RDONLY, true);
    if (o.fd < 0) raiseFailure(failureFor(Operation::Open, Purpose::Configuration, o.refusal, FileKind::Disk), where);
    return addOpenResult(o, Purpose::Configuration, false, false, where);
}

Handle openUserFile(const FullName& name, std::source_location where) {
    static constexpr int modes[] = {O_RDWR, O_WRONLY, O_RDONLY};
    if (name.device != Device::None) return openDevice(name.device, Purpose::UserFile, modes, 3, where);
    HostPlace place;
    findPlace(name, Purpose::UserFile, place, where);
    OpenResult o = tryOpen(place, O_RDWR);
    if (o.fd < 0 && o.refusal == ErrnoClass::FileMissing) {
        const int fd = createEmpty(place, Purpose::UserFile, where);
        // An interrupted close has closed the descriptor all the same.
        if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
            raiseFailure(failureFor(Operation::Close, Purpose::UserFile, errnoClassOf(errno), FileKind::Disk), where);
        o = tryOpen(place, O_RDWR);
    }
    for (std::size_t i = 1; o.fd < 0 && isAccessRefusal(o.refusal) && i < 3; ++i) o = tryOpen(place, modes[i]);
    if (o.fd < 0) raiseFailure(failureFor(Operation::Open, Purpose::UserFile, o.refusal, FileKind::Disk), where);
    const int flags = ::fcntl(o.fd, F_GETFL);
    return addOpenResult(o, Purpose::UserFile, flags >= 0 && writes(flags), false, where);
}

Handle openBulletin(const FullName& name, std::source_location where) {
    if (name.device != Device::None) {
        const int modes[] = {O_WRONLY};
        return openDevice(name.device, Purpose::Bulletin, modes, 1, where);
    }
    HostPlace place;
    findPlace(name, Purpose::Bulletin, place, where);
    OpenResult o = tryOpen(place, O_WRONLY);
    if (o.fd < 0 && o.refusal == ErrnoClass::FileMissing) {
        const int fd = createEmpty(place, Purpose::Bulletin, where);
        if (fd >= 0) return addOpenFile(fd, FileKind::Disk, Purpose::Bulletin, true, true, where);
        o = tryOpen(place, O_WRONLY);
    }
    if (o.fd < 0) raiseFailure(failureFor(Operation::Open, Purpose::Bulletin, o.refusal, FileKind::Disk), where);
    return addOpenResult(o, Purpose::Bulletin, true, o.kind == FileKind::Disk, where);
}

}  // namespace brelna::host
