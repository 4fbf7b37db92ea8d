#include "host/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "core/failure.h"
#include "host/safe_walk.h"

namespace brelna::files {
namespace {

// The three ways of opening decide the message of a failed open.
enum class Way : std::uint8_t { Configuration, UserFile, Bulletin };

// What a refusal means, whatever call gave it.
enum class Condition : std::uint8_t {
    FileMissing,     // the last part does not exist
    PathMissing,     // a directory part does not exist, or is no directory
    AccessDenied,    // refused for another reason (read-only, a directory, permissions)
    Sharing,         // another process holds a lock that excludes the access
    WriteProtected,  // a read-only file system
    NoRoom,          // no space: a directory that cannot take an entry, or a write taken in part
    NoHandle,        // no free file handle
    HardwareIo,      // any other hardware error
    NotReady,        // no medium
    MediumType,      // medium type not recognised
    NoUnit,          // no such device
    Other,
};

Condition conditionOf(int error) {
    switch (error) {
    case ENOENT: return Condition::FileMissing;
    case ENOTDIR:
    case ELOOP: return Condition::PathMissing;
    case EACCES:
    case EPERM:
    case EISDIR: return Condition::AccessDenied;
    case EWOULDBLOCK:
    case ETXTBSY: return Condition::Sharing;
    case EROFS: return Condition::WriteProtected;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EPIPE: return Condition::NoRoom;
    case EMFILE:
    case ENFILE: return Condition::NoHandle;
    case EIO: return Condition::HardwareIo;
    case ENOMEDIUM: return Condition::NotReady;
    case EMEDIUMTYPE: return Condition::MediumType;
    case ENXIO:
    case ENODEV: return Condition::NoUnit;
    default: return Condition::Other;
    }
}

// What the device itself reports: answered the same way for every file and
// every operation. Empty when the condition is no hardware report.
std::optional<FailureCode> hardwareFailure(Condition c, bool characterDevice) {
    switch (c) {
    case Condition::WriteProtected:
    case Condition::Sharing: return FailureCode::PermissionDenied;
    case Condition::NoUnit: return FailureCode::DeviceUnavailable;
    case Condition::NotReady:
        return characterDevice ? FailureCode::DeviceTimeout : FailureCode::DiskNotReady;
    case Condition::MediumType:
        return characterDevice ? FailureCode::DeviceIoError : FailureCode::DiskMediaError;
    case Condition::HardwareIo: return FailureCode::DeviceIoError;
    default: return std::nullopt;
    }
}

// A failed open of an existing (or missing) file, by the way it was opened.
FailureCode openFailure(Way way, Condition c, bool characterDevice) {
    if (auto hw = hardwareFailure(c, characterDevice)) return *hw;
    switch (c) {
    case Condition::PathMissing: return FailureCode::PathNotFound;
    case Condition::FileMissing:
        return way == Way::Configuration ? FailureCode::FileNotFound : FailureCode::PathFileAccessError;
    case Condition::AccessDenied: return FailureCode::PathFileAccessError;
    default:
        switch (way) {
        case Way::Configuration: return FailureCode::FileNotFound;
        case Way::UserFile: return FailureCode::PathFileAccessError;
        case Way::Bulletin: return FailureCode::TooManyFiles;
        }
    }
    return FailureCode::PathFileAccessError;
}

// A refused creation of a missing file.
FailureCode createFailure(Way way, Condition c) {
    if (auto hw = hardwareFailure(c, false)) return *hw;
    switch (c) {
    case Condition::NoRoom: return FailureCode::TooManyFiles;
    case Condition::FileMissing:
        return way == Way::UserFile ? FailureCode::FileNotFound : FailureCode::TooManyFiles;
    case Condition::PathMissing: return FailureCode::PathNotFound;
    case Condition::AccessDenied: return FailureCode::PathFileAccessError;
    default: return way == Way::UserFile ? FailureCode::PathFileAccessError : FailureCode::TooManyFiles;
    }
}

// A refused read, write, seek, cut or close of an open file. No room is a
// write taken only in part, so it is "Disk full" only while writing (a
// write, a cut, the close of a file that was written); elsewhere it is a
// refusal like any other.
FailureCode openFileFailure(Condition c, bool characterDevice, bool writing) {
    if (auto hw = hardwareFailure(c, characterDevice)) return *hw;
    if (c == Condition::NoRoom && writing)
        return characterDevice ? FailureCode::DeviceIoError : FailureCode::DiskFull;
    return characterDevice ? FailureCode::DeviceIoError : FailureCode::PathFileAccessError;
}

// An interrupted call is made again: an interruption is no answer.
template <class Call>
auto retrying(Call call) {
    for (;;) {
        const auto result = call();
        if (result != -1 || errno != EINTR) return result;
    }
}

struct OpenFile {
    bool inUse = false;
    int fd = -1;
    bool characterDevice = false;  // a device, FIFO or socket: no length, no cut, no locks
    bool writable = false;
    bool cutPending = false;
    bool written = false;          // a cut or a write has reached the file
    std::int64_t position = 0;     // where the next sequential read or write goes
    std::size_t buffered = 0;
    std::array<char, bufferSize> buffer{};
};

// At most one file is open at a time in a run; a few slots leave room.
std::array<OpenFile, 4> table;

OpenFile& entry(Handle h) { return table.at(static_cast<std::size_t>(h)); }

Handle enter(int fd, bool characterDevice, bool writable, bool cutPending) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (!table[i].inUse) {
            OpenFile& f = table[i];
            f.inUse = true;
            f.fd = fd;
            f.characterDevice = characterDevice;
            f.writable = writable;
            f.cutPending = cutPending;
            f.position = 0;
            f.buffered = 0;
            return static_cast<Handle>(i);
        }
    }
    ::close(fd);
    raise(FailureCode::TooManyFiles);
}

// Closes the descriptor and forgets the file; the error of close, if any.
int giveUp(OpenFile& f) {
    const int fd = f.fd;
    f = OpenFile{};
    return ::close(fd) == 0 ? 0 : errno;
}

// A refused operation on an open file. A hardware error gives up only a file
// that is being closed: any other stays open for the ending to close (and to
// report its close, should that fail too), without the bytes of the failed
// write and without a cut still to come, for the operation is not retried.
// Any other refusal gives the file up at once, with what reached it.
[[noreturn]] void failOpenFile(OpenFile& f, int error, bool writing, Where where, bool closing = false) {
    const bool device = f.characterDevice;
    const Condition c = conditionOf(error);
    if (hardwareFailure(c, device) && !closing) {
        f.buffered = 0;
        f.cutPending = false;
    } else {
        giveUp(f);
    }
    raise(openFileFailure(c, device, writing), where);
}

bool isCharacterLike(mode_t mode) { return S_ISCHR(mode) || S_ISFIFO(mode) || S_ISSOCK(mode); }

// A record lock that another process holds over [offset, offset + n).
// Reads conflict with write locks, writes with any lock. Gives 0 when the
// range is free, else the error to report (EWOULDBLOCK for a conflict).
// A count of wholeFile stands for everything from offset on.
constexpr std::size_t wholeFile = std::numeric_limits<std::size_t>::max();
int recordLockConflict(int fd, std::int64_t offset, std::size_t n, bool forWrite) {
    if (n == 0) return 0;
    struct flock probe {};
    probe.l_type = forWrite ? F_WRLCK : F_RDLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = offset;
    probe.l_len = n == wholeFile ? 0 : static_cast<off_t>(n);
    if (retrying([&] { return ::fcntl(fd, F_GETLK, &probe); }) != 0) return errno;
    return probe.l_type == F_UNLCK ? 0 : EWOULDBLOCK;
}

// ---- host names ----------------------------------------------------------

// The entry of a host directory that a part of a name stands for: spelled
// exactly, else equal when both are upper-cased (the first in byte order),
// else the part as it stands. The directory listed is the one the walk
// reached, so that the entry found is the entry opened.
std::string lookUp(int directory, const std::string& part) {
    DIR* dir = listDirectory(directory);
    if (dir == nullptr) return part;
    auto upper = [](std::string s) {
        for (char& c : s)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return s;
    };
    const std::string wanted = upper(part);
    std::optional<std::string> best;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == part) {
            best = name;
            break;
        }
        if (upper(name) == wanted && (!best || name < *best)) best = name;
    }
    ::closedir(dir);
    return best.value_or(part);
}

// Where a full name's last part is on the host: the directory that holds
// it, reached by the walk, and the host name of the part there.
struct HostPlace {
    int directory = -1;
    std::string entry;
    HostPlace() = default;
    HostPlace(const HostPlace&) = delete;
    HostPlace& operator=(const HostPlace&) = delete;
    ~HostPlace() { closeDirectory(directory); }
};

// Walks to the directory of a full name's last part, each directory on the
// way found and each link under the rule of the walk; a directory that is
// missing, or no directory, is "Path not found", any other refusal fails
// as opening the file would. A name below the working directory is walked
// from there: the working directory itself is where the run was started.
void findPlace(const FullName& name, Way way, HostPlace& place, Where where) {
    if (name.drive != 'C' || name.workingDirectoryMissing) raise(FailureCode::PathNotFound, where);
    auto failed = [&](int error) {
        const Condition c = conditionOf(error);
        raise(c == Condition::FileMissing ? FailureCode::PathNotFound : openFailure(way, c, false), where);
    };
    const Walked start = openStart(name.belowWorkingDirectory);
    if (start.error != 0) failed(start.error);
    place.directory = start.fd;
    const std::size_t count = name.parts.size();
    for (std::size_t i = name.belowWorkingDirectory ? name.workingParts : 0; i + 1 < count; ++i) {
        const std::string& part = name.parts[i];
        if (part.empty()) continue;  // two separators in a row: the same directory
        const Walked next = openDirectory(place.directory, i < name.workingParts ? part : lookUp(place.directory, part));
        if (next.error != 0) failed(next.error);
        closeDirectory(place.directory);
        place.directory = next.fd;
    }
    // A name of no parts stands for the root, one that ends in the working
    // directory's own parts for that directory: the entry "" is the
    // directory reached itself.
    if (count == 0 || (name.belowWorkingDirectory && count == name.workingParts)) return;
    const std::string& last = name.parts.back();
    place.entry = count <= name.workingParts || last.empty() ? last : lookUp(place.directory, last);
}

// ---- opening --------------------------------------------------------------

struct Opened {
    int fd = -1;
    bool characterDevice = false;
    Condition refusal = Condition::Other;
    int error = 0;
};

bool writes(int flags) { return (flags & O_ACCMODE) != O_RDONLY; }

// One attempt to open an existing file: the open itself, then the rules
// the host does not enforce by itself (a directory, the read-only
// attribute for root, another process's sharing lock).
Opened tryOpen(const HostPlace& place, int flags) {
    Opened o;
    const Walked w = openEntry(place.directory, place.entry, flags | O_NOCTTY);
    o.fd = w.fd;
    if (o.fd < 0) {
        o.error = w.error;
        o.refusal = conditionOf(o.error);
        return o;
    }
    auto refuse = [&](Condition c, int error) {
        ::close(o.fd);
        o.fd = -1;
        o.refusal = c;
        o.error = error;
        return o;
    };
    struct stat st {};
    if (retrying([&] { return ::fstat(o.fd, &st); }) != 0) {
        const int error = errno;
        return refuse(conditionOf(error), error);
    }
    if (S_ISDIR(st.st_mode)) return refuse(Condition::AccessDenied, EISDIR);
    o.characterDevice = isCharacterLike(st.st_mode);
    if (S_ISREG(st.st_mode)) {
        if (writes(flags) && (st.st_mode & S_IWUSR) == 0) return refuse(Condition::AccessDenied, EACCES);
        if (retrying([&] { return ::flock(o.fd, (writes(flags) ? LOCK_EX : LOCK_SH) | LOCK_NB); }) != 0)
            return refuse(Condition::Sharing, errno);
        ::flock(o.fd, LOCK_UN);
    }
    return o;
}

bool refusedAccess(Condition c) {
    return c == Condition::AccessDenied || c == Condition::Sharing || c == Condition::WriteProtected;
}

// A device name: standard input or output, or the host device file.
Handle openDevice(Device device, Way way, const int* modes, std::size_t modeCount, Where where) {
    int stdFd = -1;
    const char* host = nullptr;
    switch (device) {
    case Device::Kybd: stdFd = 0; break;
    case Device::Scrn:
    case Device::Cons: stdFd = 1; break;
    case Device::Com1: host = "/dev/ttyS0"; break;
    case Device::Com2: host = "/dev/ttyS1"; break;
    case Device::Lpt1: host = "/dev/lp0"; break;
    case Device::Lpt2: host = "/dev/lp1"; break;
    case Device::Lpt3: host = "/dev/lp2"; break;
    case Device::Pipe:
    case Device::None: raise(FailureCode::DeviceUnavailable, where);
    }
    Condition last = Condition::AccessDenied;
    for (std::size_t i = 0; i < modeCount; ++i) {
        const int mode = modes[i];
        if (stdFd >= 0) {
            // The keyboard can only be read, the screen only written.
            const bool allowed = stdFd == 0 ? !writes(mode) : (mode & O_ACCMODE) == O_WRONLY;
            if (!allowed) {
                last = Condition::AccessDenied;
                continue;
            }
            const int fd = retrying([&] { return ::fcntl(stdFd, F_DUPFD_CLOEXEC, 3); });
            if (fd < 0) raise(openFailure(way, conditionOf(errno), true), where);
            return enter(fd, true, writes(mode), false);
        }
        const int fd = retrying([&] { return ::open(host, mode | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
        if (fd < 0) {
            const Condition c = conditionOf(errno);
            if (c == Condition::FileMissing) raise(FailureCode::DeviceUnavailable, where);
            if (!refusedAccess(c)) raise(openFailure(way, c, true), where);
            last = c;
            continue;
        }
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        return enter(fd, true, writes(mode), false);
    }
    raise(openFailure(way, last, true), where);
}

// Creates a missing file empty, with normal attributes.
int createEmpty(const HostPlace& place, Way way, Where where) {
    const Walked w = openEntry(place.directory, place.entry, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0666);
    const int fd = w.fd;
    if (fd < 0) {
        const int error = w.error;
        if (error == EEXIST) return -1;  // made meanwhile by another process: open it as it is
        // Only a full disk or quota means the directory cannot take the entry;
        // a file-size limit or a broken pipe says nothing about creating.
        const bool noEntry = error == ENOSPC || error == EDQUOT;
        const Condition c = conditionOf(error);
        raise(createFailure(way, c == Condition::NoRoom && !noEntry ? Condition::Other : c), where);
    }
    return fd;
}

}  // namespace

// ---- the contract -----------------------------------------------------------

WorkingDirectory workingDirectory() {
    WorkingDirectory cwd;
    char buffer[PATH_MAX + 1];
    const char* got = nullptr;
    do {
        got = ::getcwd(buffer, sizeof buffer);
    } while (got == nullptr && errno == EINTR);
    if (got != nullptr && buffer[0] == '/') {
        cwd.known = true;
        cwd.path = buffer;
    }
    return cwd;
}

FullName fullName(std::string_view name, Where where) {
    try {
        return fullFileName(name, workingDirectory());
    } catch (FatalError& e) {
        e.place = placeOf(where);  // the statement that named the file
        throw;
    }
}

Handle openConfiguration(const FullName& name, Where where) {
    if (name.device != Device::None) {
        const int modes[] = {O_RDONLY};
        return openDevice(name.device, Way::Configuration, modes, 1, where);
    }
    HostPlace place;
    findPlace(name, Way::Configuration, place, where);
    const Opened o = tryOpen(place, O_RDONLY);
    if (o.fd < 0) raise(openFailure(Way::Configuration, o.refusal, false), where);
    return enter(o.fd, o.characterDevice, false, false);
}

Handle openUserFile(const FullName& name, Where where) {
    static constexpr int modes[] = {O_RDWR, O_WRONLY, O_RDONLY};
    if (name.device != Device::None) return openDevice(name.device, Way::UserFile, modes, 3, where);
    HostPlace place;
    findPlace(name, Way::UserFile, place, where);
    Opened o = tryOpen(place, O_RDWR);
    if (o.fd < 0 && o.refusal == Condition::FileMissing) {
        const int fd = createEmpty(place, Way::UserFile, where);
        // An interrupted close has closed the descriptor all the same.
        if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
            raise(openFileFailure(conditionOf(errno), false, false), where);
        o = tryOpen(place, O_RDWR);
    }
    for (std::size_t i = 1; o.fd < 0 && refusedAccess(o.refusal) && i < 3; ++i)
        o = tryOpen(place, modes[i]);
    if (o.fd < 0) raise(openFailure(Way::UserFile, o.refusal, false), where);
    const int flags = ::fcntl(o.fd, F_GETFL);
    return enter(o.fd, o.characterDevice, flags >= 0 && writes(flags), false);
}

Handle openBulletin(const FullName& name, Where where) {
    if (name.device != Device::None) {
        const int modes[] = {O_WRONLY};
        return openDevice(name.device, Way::Bulletin, modes, 1, where);
    }
    HostPlace place;
    findPlace(name, Way::Bulletin, place, where);
    Opened o = tryOpen(place, O_WRONLY);
    if (o.fd < 0 && o.refusal == Condition::FileMissing) {
        const int fd = createEmpty(place, Way::Bulletin, where);
        if (fd >= 0) return enter(fd, false, true, true);
        o = tryOpen(place, O_WRONLY);
    }
    if (o.fd < 0) raise(openFailure(Way::Bulletin, o.refusal, false), where);
    return enter(o.fd, o.characterDevice, true, !o.characterDevice);
}

std::int64_t length(Handle h, Where where) {
    OpenFile& f = entry(h);
    if (f.characterDevice) return 0;
    struct stat st {};
    if (retrying([&] { return ::fstat(f.fd, &st); }) != 0) failOpenFile(f, errno, false, where);
    return S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
}

std::size_t read(Handle h, char* into, std::size_t n, Where where) {
    OpenFile& f = entry(h);
    if (!f.characterDevice) {
        if (const int error = recordLockConflict(f.fd, f.position, n, false)) failOpenFile(f, error, false, where);
    }
    for (;;) {
        const ssize_t got = ::read(f.fd, into, n);
        if (got >= 0) {
            f.position += got;
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) failOpenFile(f, errno, false, where);
    }
}

FatalError readFailure(Handle h, int error, Where where) {
    return FatalError{openFileFailure(conditionOf(error), entry(h).characterDevice, false), placeOf(where)};
}

// Reads only what the table holds for the file and changes nothing in it, so
// that several threads can make it at once.
ReadAt tryReadAt(Handle h, std::int64_t offset, char* into, std::size_t n, Where where) {
    const OpenFile& f = entry(h);
    if (!f.characterDevice) {
        if (const int error = recordLockConflict(f.fd, offset, n, false)) return {0, readFailure(h, error, where)};
    }
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(f.fd, into + done, n - done, offset + static_cast<std::int64_t>(done));
        if (got == 0) break;  // the end of the file: the rest is the caller's to fill
        if (got < 0) {
            if (errno == EINTR) continue;
            return {done, readFailure(h, errno, where)};
        }
        done += static_cast<std::size_t>(got);
    }
    return {done, std::nullopt};
}

void failRead(Handle h, const FatalError& failure) {
    giveUp(entry(h));
    throw failure;
}

std::size_t readAt(Handle h, std::int64_t offset, char* into, std::size_t n, Where where) {
    const ReadAt r = tryReadAt(h, offset, into, n, where);
    if (r.failure) failRead(h, *r.failure);
    return r.got;
}

void adviseSequential(Handle h) {
    const OpenFile& f = entry(h);
    if (!f.characterDevice) ::posix_fadvise(f.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

unsigned usableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int n = CPU_COUNT(&set);
    return n > 0 ? static_cast<unsigned>(n) : 1u;
}

namespace {

// Hands the buffer to the file: the cut first while it is pending, then the
// bytes at the current position. The bytes of a failed write are lost; the
// file keeps what reached it (failOpenFile says which failures give it up).
void flush(OpenFile& f, Where where, bool closing) {
    if (f.cutPending) {
        // The cut changes every byte of the old content: a record lock that
        // another process holds anywhere in it refuses the cut, and the old
        // bulletin stays whole.
        if (!f.characterDevice) {
            if (const int error = recordLockConflict(f.fd, 0, wholeFile, true))
                failOpenFile(f, error, true, where, closing);
        }
        if (retrying([&] { return ::ftruncate(f.fd, 0); }) != 0) failOpenFile(f, errno, true, where, closing);
        f.cutPending = false;
        f.written = true;
    }
    if (f.buffered == 0) return;
    if (!f.characterDevice) {
        if (const int error = recordLockConflict(f.fd, f.position, f.buffered, true))
            failOpenFile(f, error, true, where, closing);
    }
    const ssize_t put = retrying([&] { return ::write(f.fd, f.buffer.data(), f.buffered); });
    if (put < 0) failOpenFile(f, errno, true, where, closing);
    f.written = true;
    f.position += put;
    // A write taken only in part: the file keeps what it took and is closed.
    if (static_cast<std::size_t>(put) < f.buffered) failOpenFile(f, ENOSPC, true, where, closing);
    f.buffered = 0;
}

}  // namespace

void put(Handle h, std::string_view bytes, Where where) {
    OpenFile& f = entry(h);
    for (char c : bytes) {
        if (f.buffered == bufferSize) flush(f, where, false);
        f.buffer[f.buffered++] = c;
    }
}

void close(Handle h, Where where) {
    OpenFile& f = entry(h);
    if (!f.inUse) return;
    const bool device = f.characterDevice;
    if (f.writable) flush(f, where, true);
    const bool written = f.written;
    const int error = giveUp(f);
    // An interrupted close has closed the descriptor all the same.
    if (error != 0 && error != EINTR) raise(openFileFailure(conditionOf(error), device, written), where);
}

bool anyOpen() {
    for (const OpenFile& f : table)
        if (f.inUse) return true;
    return false;
}

void closeFirstOpen(Where where) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].inUse) {
            close(static_cast<Handle>(i), where);
            return;
        }
    }
}

void writeStandardOutput(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(1, bytes.data(), bytes.size());
        if (put > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(put));
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else {
            return;  // standard output cannot take it: the run goes on all the same
        }
    }
}

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

void readKey() {
    retrying([] { return ::tcflush(0, TCIFLUSH); });
    termios saved{};
    const bool haveSettings = retrying([&] { return ::tcgetattr(0, &saved); }) == 0;
    if (haveSettings) {
        termios raw = saved;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
        raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        retrying([&] { return ::tcsetattr(0, TCSANOW, &raw); });
    }
    char key = 0;
    while (::read(0, &key, 1) < 0 && errno == EINTR) {
    }
    if (haveSettings) retrying([&] { return ::tcsetattr(0, TCSANOW, &saved); });
}

}  // namespace brelna::files
