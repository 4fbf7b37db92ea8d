#include "run/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "run/failure.h"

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
    // The window of a record scan (readSpans), if one is mapped.
    const char* window = nullptr;
    std::int64_t windowStart = 0;
    std::size_t windowLength = 0;
    bool unmappable = false;  // a mapping failed once: the scan reads record by record
    // The range that the scan last found free of other processes' record
    // locks, and the length measured with it.
    std::int64_t probedFrom = 0;
    std::int64_t probedTo = 0;
    std::int64_t measuredLength = 0;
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

void releaseWindow(OpenFile& f);

// Closes the descriptor and forgets the file; the error of close, if any.
int giveUp(OpenFile& f) {
    releaseWindow(f);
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
// else the part as it stands.
std::string lookUp(const std::string& directory, const std::string& part) {
    DIR* dir = ::opendir(directory.c_str());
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

// The host path of a full name, each directory on the way found; a
// directory that is missing, or no directory, is "Path not found".
std::string existingHostPath(const FullName& name, Where where) {
    if (name.drive != 'C' || name.workingDirectoryMissing) raise(FailureCode::PathNotFound, where);
    std::string path = "/";
    for (std::size_t i = 0; i < name.parts.size(); ++i) {
        const std::string& part = name.parts[i];
        const std::string directory = path;
        if (path.back() != '/') path += '/';
        path += i < name.workingParts ? part : lookUp(directory, part);
        if (i + 1 < name.parts.size()) {
            struct stat st {};
            const bool missing = ::stat(path.c_str(), &st) == 0
                                     ? !S_ISDIR(st.st_mode)
                                     : errno == ENOENT || errno == ENOTDIR || errno == ELOOP;
            if (missing) raise(FailureCode::PathNotFound, where);
        }
    }
    return path;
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
Opened tryOpen(const std::string& path, int flags) {
    Opened o;
    o.fd = retrying([&] { return ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY); });
    if (o.fd < 0) {
        o.error = errno;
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
int createEmpty(const std::string& path, Way way, Where where) {
    const int fd =
        retrying([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666); });
    if (fd < 0) {
        const int error = errno;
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
    const std::string path = existingHostPath(name, where);
    const Opened o = tryOpen(path, O_RDONLY);
    if (o.fd < 0) raise(openFailure(Way::Configuration, o.refusal, false), where);
    return enter(o.fd, o.characterDevice, false, false);
}

Handle openUserFile(const FullName& name, Where where) {
    static constexpr int modes[] = {O_RDWR, O_WRONLY, O_RDONLY};
    if (name.device != Device::None) return openDevice(name.device, Way::UserFile, modes, 3, where);
    const std::string path = existingHostPath(name, where);
    Opened o = tryOpen(path, O_RDWR);
    if (o.fd < 0 && o.refusal == Condition::FileMissing) {
        const int fd = createEmpty(path, Way::UserFile, where);
        // An interrupted close has closed the descriptor all the same.
        if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
            raise(openFileFailure(conditionOf(errno), false, false), where);
        o = tryOpen(path, O_RDWR);
    }
    for (std::size_t i = 1; o.fd < 0 && refusedAccess(o.refusal) && i < 3; ++i)
        o = tryOpen(path, modes[i]);
    if (o.fd < 0) raise(openFailure(Way::UserFile, o.refusal, false), where);
    const int flags = ::fcntl(o.fd, F_GETFL);
    return enter(o.fd, o.characterDevice, flags >= 0 && writes(flags), false);
}

Handle openBulletin(const FullName& name, Where where) {
    if (name.device != Device::None) {
        const int modes[] = {O_WRONLY};
        return openDevice(name.device, Way::Bulletin, modes, 1, where);
    }
    const std::string path = existingHostPath(name, where);
    Opened o = tryOpen(path, O_WRONLY);
    if (o.fd < 0 && o.refusal == Condition::FileMissing) {
        const int fd = createEmpty(path, Way::Bulletin, where);
        if (fd >= 0) return enter(fd, false, true, true);
        o = tryOpen(path, O_WRONLY);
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

std::size_t readAt(Handle h, std::int64_t offset, char* into, std::size_t n, Where where) {
    OpenFile& f = entry(h);
    if (!f.characterDevice) {
        if (const int error = recordLockConflict(f.fd, offset, n, false)) failOpenFile(f, error, false, where);
    }
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(f.fd, into + done, n - done, offset + static_cast<std::int64_t>(done));
        if (got == 0) break;  // the end of the file: the rest is the caller's to fill
        if (got < 0) {
            if (errno == EINTR) continue;
            failOpenFile(f, errno, false, where);
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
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

// ---- Scanning fixed-size records through a mapped window --------------------

namespace {

// A few MiB keep the memory of a scan small and spread the cost of each
// mapping over thousands of records; a multiple of the large page size, so
// that a large folio of the page cache is mapped in one fault.
constexpr std::int64_t windowBytes = scanWindowBytes;

// How many records ahead of the copy their bytes are asked for.
constexpr std::size_t prefetchDistance = 16;

std::int64_t pageBytes() {
    static const std::int64_t page = [] {
        const long p = ::sysconf(_SC_PAGESIZE);
        return p > 0 ? static_cast<std::int64_t>(p) : std::int64_t{4096};
    }();
    return page;
}

std::int64_t roundDown(std::int64_t x, std::int64_t unit) { return x / unit * unit; }
std::int64_t roundUp(std::int64_t x, std::int64_t unit) { return (x + unit - 1) / unit * unit; }

// A copy out of a window runs under this guard. When another process
// shortens the file, the pages past its new end leave the mapping, and
// touching one raises SIGBUS; inside the guarded range that ends the copy
// instead of the process.
struct BusErrorGuard {
    sigjmp_buf resume;
    volatile std::sig_atomic_t armed = 0;
    volatile std::uintptr_t low = 0;
    volatile std::uintptr_t high = 0;
    volatile std::uintptr_t faultAt = 0;
};
BusErrorGuard guard;

struct sigaction savedBusAction {};
bool busActionSet = false;

void onBusError(int, siginfo_t* info, void*) {
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (guard.armed != 0 && at >= guard.low && at < guard.high) {
        guard.armed = 0;
        guard.faultAt = at;
        siglongjmp(guard.resume, 1);
    }
    // Any other bus error takes the default action, as without this handler.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
    ::raise(SIGBUS);
}

// Set while any file has a window. SA_NODEFER leaves SIGBUS unblocked in the
// handler, so that the jump out of it needs no signal mask to be restored.
bool catchBusErrors() {
    if (busActionSet) return true;
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    ::sigemptyset(&action.sa_mask);
    if (::sigaction(SIGBUS, &action, &savedBusAction) != 0) return false;
    busActionSet = true;
    return true;
}

void dropMapping(OpenFile& f) {
    if (f.window == nullptr) return;
    ::munmap(const_cast<char*>(f.window), f.windowLength);
    f.window = nullptr;
    f.windowLength = 0;
}

void releaseWindow(OpenFile& f) {
    dropMapping(f);
    for (const OpenFile& other : table)
        if (other.window != nullptr) return;
    if (busActionSet) ::sigaction(SIGBUS, &savedBusAction, nullptr);
    busActionSet = false;
}

// Maps [start, start + bytes) of the file in place of the file's window.
bool mapWindow(OpenFile& f, std::int64_t start, std::int64_t bytes) {
    dropMapping(f);
    if (!catchBusErrors()) return false;
    void* p = ::mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ, MAP_SHARED,
                     f.fd, static_cast<off_t>(start));
    if (p == MAP_FAILED) {
        releaseWindow(f);
        return false;
    }
    f.window = static_cast<const char*>(p);
    f.windowStart = start;
    f.windowLength = static_cast<std::size_t>(bytes);
    return true;
}

// Copies `count` pieces of `size` bytes, `stride` bytes apart from `from` in
// the window, into `into`, one after the other; false when a bus error ended
// the copy (guard.faultAt tells where). Only the copy itself runs between the
// jump point and the jump: nothing else is left half done, and no variable
// of the caller is changed in between (kept out of line for that).
[[gnu::noinline]] bool copyGuarded(const OpenFile& f, const char* from, std::size_t stride,
                                   std::size_t size, std::size_t count, char* into) {
    guard.low = reinterpret_cast<std::uintptr_t>(f.window);
    guard.high = reinterpret_cast<std::uintptr_t>(f.window + f.windowLength);
    if (sigsetjmp(guard.resume, 0) != 0) return false;
    guard.armed = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // Later records are asked for ahead of time, also past this copy while
    // they lie in the window: the copy waits on memory, not on the work, and
    // the next copy finds its first records on the way.
    const auto windowEnd = reinterpret_cast<std::uintptr_t>(f.window + f.windowLength);
    const std::size_t reach = prefetchDistance * stride;
    for (std::size_t i = 0; i < count; ++i) {
        const char* source = from + i * stride;
        if (reinterpret_cast<std::uintptr_t>(source) + reach + size <= windowEnd) {
            __builtin_prefetch(source + reach);
            __builtin_prefetch(source + reach + size - 1);
        }
        std::memcpy(into + i * size, source, size);
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    guard.armed = 0;
    return true;
}

}  // namespace

SpanRead readSpans(Handle h, std::int64_t first, std::size_t count, RecordSpan span, char* into) {
    OpenFile& f = entry(h);
    if (count == 0) return SpanRead::Copied;
    if (f.characterDevice || f.unmappable || first < 0 || span.size == 0 ||
        span.offset + span.size > span.recordSize)
        return SpanRead::ReadEachRecord;
    const auto stride = static_cast<std::int64_t>(span.recordSize);
    const auto size = static_cast<std::int64_t>(span.size);
    const auto spanOffset = static_cast<std::int64_t>(span.offset);

    // The same probe as readAt's, and the file's length, once for all the
    // records from `first` to the end of the window that holds it (and at
    // least to the end of these records): the calls that follow inside that
    // range use both. A file cut meanwhile shows in the copy.
    const std::int64_t end = first + static_cast<std::int64_t>(count) * stride;
    if (first < f.probedFrom || end > f.probedTo) {
        f.probedFrom = f.probedTo = 0;
        struct stat st {};
        if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return SpanRead::ReadEachRecord;
        const std::int64_t wholeRecordsEnd =
            first + std::max<std::int64_t>(st.st_size - first, 0) / stride * stride;
        const std::int64_t windowEnd = roundDown(first, windowBytes) + windowBytes;
        const std::int64_t to = std::max(end, std::min(windowEnd, wholeRecordsEnd));
        if (recordLockConflict(f.fd, first, static_cast<std::size_t>(to - first), false) != 0)
            return SpanRead::ReadEachRecord;
        f.probedFrom = first;
        f.probedTo = to;
        f.measuredLength = st.st_size;
    }
    std::int64_t length = f.measuredLength;  // lowered when the file is found cut during the copy

    std::size_t done = 0;  // records whose span is in `into`
    while (done < count) {
        const std::int64_t from = first + static_cast<std::int64_t>(done) * stride + spanOffset;
        if (from >= length) break;  // this span and every later one lie past the end
        const std::int64_t present = std::min(from + size, length);
        if (f.window == nullptr || from < f.windowStart ||
            present > f.windowStart + static_cast<std::int64_t>(f.windowLength)) {
            // Windows start at multiples of their size, unless a span would
            // cross that boundary; they end at the file's end.
            std::int64_t start = roundDown(from, windowBytes);
            if (present > start + windowBytes) start = roundDown(from, pageBytes());
            const std::int64_t bytes = std::min(windowBytes, roundUp(length, pageBytes()) - start);
            if (!mapWindow(f, start, bytes)) {
                f.unmappable = true;
                return SpanRead::ReadEachRecord;
            }
        }
        const std::int64_t limit =
            std::min(length, f.windowStart + static_cast<std::int64_t>(f.windowLength));
        const char* source = f.window + (from - f.windowStart);
        char* target = into + done * span.size;
        std::size_t records = 1;
        bool copied = false;
        if (from + size <= limit) {
            // Every span from here on that lies wholly in the window and the file.
            records = std::min(count - done, static_cast<std::size_t>((limit - from - size) / stride + 1));
            copied = copyGuarded(f, source, span.recordSize, span.size, records, target);
        } else {
            // A span that the end of the file cuts: what is there, then zeros.
            const auto part = static_cast<std::size_t>(length - from);
            copied = copyGuarded(f, source, span.recordSize, part, 1, target);
            if (copied) std::memset(target + part, 0, span.size - part);
        }
        if (!copied) {
            // The page that faulted is past the file's end now: the file was
            // cut, and what is left of it is read again. A file that still
            // reaches that page failed to read it: readAt reports that.
            const std::uintptr_t intoWindow = guard.faultAt - reinterpret_cast<std::uintptr_t>(f.window);
            const std::int64_t faultOffset = f.windowStart + static_cast<std::int64_t>(intoWindow);
            struct stat now {};
            if (::fstat(f.fd, &now) != 0 || now.st_size > faultOffset) {
                f.probedFrom = f.probedTo = 0;
                return SpanRead::ReadEachRecord;
            }
            length = std::min<std::int64_t>(length, now.st_size);
            f.measuredLength = length;
            continue;
        }
        done += records;
    }
    std::memset(into + done * span.size, 0, (count - done) * span.size);
    return SpanRead::Copied;
}

}  // namespace brelna::files
