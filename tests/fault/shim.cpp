// SPDX-License-Identifier: MIT
// A fault-injection shim for the end-to-end tests, loaded into the real
// program with LD_PRELOAD. It stands in front of the C library's file,
// directory and terminal calls and makes the k-th call of one chosen
// operation fail with a chosen errno, or come back with a short count. It is
// configured only through its own environment variables, which the program
// never reads:
//
//   BRELNA_FAULT_OP     the operation (see operationNames below)
//   BRELNA_FAULT_NTH    k, counted from 1 over the calls of that operation
//   BRELNA_FAULT_ERRNO  the errno, by name (ENOSPC) or number
//   BRELNA_FAULT_SHORT  1: instead of failing, a read or write of n >= 2
//                       bytes moves only n / 2 of them
//   BRELNA_FAULT_LOG    a file to which every call is appended, one line
//                       each, tab-separated: operation, its k, descriptor
//                       (-100 for the working directory), the path it names
//                       as the program gave it, a detail (flags, command,
//                       count or offset) and that path in full: made
//                       absolute from the directory it is relative to (the
//                       working directory, or what the descriptor was opened
//                       on), without its "." parts; a descriptor's call has
//                       the full path it was opened on
//   BRELNA_FAULT_NOTIFY a descriptor that gets one byte once the fault has
//                       been injected (a test can wait on it)
//   BRELNA_FAULT_PREAD_AT a byte offset: every pread whose range covers that
//                       byte fails with BRELNA_FAULT_ERRNO, whichever thread
//                       makes it, as a bad spot on a disk does
//   BRELNA_FAULT_PAUSE  a descriptor: instead of failing, the k-th call
//                       notifies, then waits for one byte (or the end) on
//                       this descriptor and goes ahead, so that a test can
//                       act at that point of the run
//   BRELNA_FAULT_HELD_FAILS 1: the call held by BRELNA_FAULT_PAUSE then fails
//                       with BRELNA_FAULT_ERRNO instead of going ahead, so
//                       that a test can act right before a call that fails
//   BRELNA_FAULT_THEN   a further fault, op:k:errno (close:3:EIO), injected
//                       as well; an errno of PAUSE holds the program there
//                       as BRELNA_FAULT_PAUSE does, a second point to act at
//   BRELNA_FAULT_NEW    k: the k-th operator new of the process fails as an
//                       allocation without memory does (the new handler if
//                       one is set, else std::bad_alloc); the allocations
//                       are counted apart and not logged, and the fault
//                       notifies as any other
//
// The program may read from several threads at once: the counts are atomic,
// the settings are read before main, and a fault is injected only once.
// Without BRELNA_FAULT_OP the shim only counts and logs. It is never linked
// into the program.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

enum Op {
    OpOpen,       // open, open64, openat, openat64 and their checked forms
    OpStat,       // stat, lstat, fstatat and their older forms, by name
    OpFstat,      // fstat, fstat64, __fxstat, __fxstat64
    OpRead,       // read on a descriptor other than standard input
    OpKeyRead,    // read on standard input: the key of the prompt
    OpPread,      // pread, pread64
    OpWrite,      // write on a descriptor above standard error
    OpStdout,     // write on standard output or standard error
    OpPwrite,     // pwrite, pwrite64
    OpLseek,      // lseek, lseek64
    OpFtruncate,  // ftruncate, ftruncate64
    OpClose,
    OpFlock,
    OpFcntl,      // fcntl, fcntl64: every command
    OpGetcwd,
    OpOpendir,    // opendir, fdopendir
    OpReaddir,
    OpTcflush,
    OpTcgetattr,
    OpTcsetattr,
    OpReadlink,   // readlink, readlinkat
    OpFsync,
    OpFdatasync,
    OpCount
};

const char* const operationNames[OpCount] = {
    "open",  "stat",      "fstat", "read",    "keyread", "pread",   "write",     "stdout",    "pwrite", "lseek",
    "ftruncate", "close", "flock", "fcntl",   "getcwd",  "opendir", "readdir",   "tcflush",   "tcgetattr",
    "tcsetattr", "readlink", "fsync", "fdatasync",
};

struct Errno {
    const char* name;
    int value;
};
const Errno errnoNames[] = {
    {"ENOENT", ENOENT},   {"ENOTDIR", ENOTDIR}, {"EACCES", EACCES},       {"EPERM", EPERM},
    {"EISDIR", EISDIR},   {"EAGAIN", EAGAIN},   {"EWOULDBLOCK", EWOULDBLOCK}, {"ETXTBSY", ETXTBSY},
    {"EROFS", EROFS},     {"ENOSPC", ENOSPC},   {"EDQUOT", EDQUOT},       {"EFBIG", EFBIG},
    {"EPIPE", EPIPE},     {"EMFILE", EMFILE},   {"ENFILE", ENFILE},       {"EIO", EIO},
    {"ENOMEDIUM", ENOMEDIUM}, {"EMEDIUMTYPE", EMEDIUMTYPE}, {"ENXIO", ENXIO}, {"ENODEV", ENODEV},
    {"ELOOP", ELOOP},     {"EINTR", EINTR},     {"EINVAL", EINVAL},       {"EBADF", EBADF},
    {"EEXIST", EEXIST},   {"EOVERFLOW", EOVERFLOW},
};

struct Settings {
    bool loaded = false;
    int op = -1;          // the faulted operation, or -1
    long nth = 0;
    int error = 0;
    bool shortCount = false;
    int notify = -1;
    int pause = -1;
    int log = -1;
    long long preadAt = -1;
    int thenOp = -1;  // the further fault
    long thenNth = 0;
    int thenError = 0;
    long newNth = 0;  // BRELNA_FAULT_NEW, or 0
    bool thenPause = false;
    bool heldFails = false;
};

Settings settings;
std::atomic<long> calls[OpCount];
std::atomic<bool> injected{false};
std::atomic<bool> thenInjected{false};

// Descriptors the program opened, with what they name (as given, and in
// full), for the log.
constexpr int maxTracked = 1024;
char* tracked[maxTracked];
char* trackedPath[maxTracked];

// The shim's own output never goes through the calls it stands in for.
void rawWrite(int fd, const char* text, std::size_t n) {
    while (n > 0) {
        const long put = syscall(SYS_write, fd, text, n);
        if (put <= 0) return;
        text += put;
        n -= static_cast<std::size_t>(put);
    }
}

[[noreturn]] void refuse(const char* message) {
    rawWrite(2, message, std::strlen(message));
    std::abort();
}

int operationNamed(const char* name, std::size_t length) {
    for (int i = 0; i < OpCount; ++i)
        if (std::strlen(operationNames[i]) == length && std::strncmp(name, operationNames[i], length) == 0) return i;
    return -1;
}

int errnoNamed(const char* error) {
    for (const Errno& e : errnoNames)
        if (std::strcmp(error, e.name) == 0) return e.value;
    return std::atoi(error);
}

void load() {
    if (settings.loaded) return;
    settings.loaded = true;
    if (const char* op = std::getenv("BRELNA_FAULT_OP")) {
        settings.op = operationNamed(op, std::strlen(op));
        if (settings.op < 0) refuse("fault shim: unknown BRELNA_FAULT_OP\n");
    }
    if (const char* nth = std::getenv("BRELNA_FAULT_NTH")) settings.nth = std::atol(nth);
    if (const char* error = std::getenv("BRELNA_FAULT_ERRNO")) settings.error = errnoNamed(error);
    if (const char* then = std::getenv("BRELNA_FAULT_THEN")) {
        const char* colon = std::strchr(then, ':');
        const char* second = colon != nullptr ? std::strchr(colon + 1, ':') : nullptr;
        if (second == nullptr) refuse("fault shim: BRELNA_FAULT_THEN is not op:k:errno\n");
        settings.thenOp = operationNamed(then, static_cast<std::size_t>(colon - then));
        if (settings.thenOp < 0) refuse("fault shim: unknown operation in BRELNA_FAULT_THEN\n");
        settings.thenNth = std::atol(colon + 1);
        settings.thenPause = std::strcmp(second + 1, "PAUSE") == 0;
        if (!settings.thenPause) settings.thenError = errnoNamed(second + 1);
    }
    if (const char* p = std::getenv("BRELNA_FAULT_PAUSE")) settings.pause = std::atoi(p);
    if (const char* s = std::getenv("BRELNA_FAULT_SHORT")) settings.shortCount = std::strcmp(s, "1") == 0;
    if (const char* f = std::getenv("BRELNA_FAULT_HELD_FAILS")) settings.heldFails = std::strcmp(f, "1") == 0;
    if (const char* n = std::getenv("BRELNA_FAULT_NOTIFY")) settings.notify = std::atoi(n);
    if (const char* at = std::getenv("BRELNA_FAULT_PREAD_AT")) settings.preadAt = std::atoll(at);
    if (const char* k = std::getenv("BRELNA_FAULT_NEW")) settings.newNth = std::atol(k);
    if (const char* path = std::getenv("BRELNA_FAULT_LOG"))
        settings.log = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
}

const char* nameOf(int fd) {
    if (fd >= 0 && fd < maxTracked && tracked[fd] != nullptr) return tracked[fd];
    return "-";
}

bool knownPath(int fd) { return fd >= 0 && fd < maxTracked && trackedPath[fd] != nullptr; }

const char* pathOf(int fd) {
    if (fd >= 0 && fd < maxTracked && trackedPath[fd] != nullptr) return trackedPath[fd];
    return "-";
}

// A path in full: `name` made absolute from the directory that dirfd names
// (AT_FDCWD: the working directory), with its empty and "." parts left out
// (a ".." stays, since only the file system knows where it leads). "-" when
// the directory is not known.
constexpr std::size_t maxPath = 4096;
void fullPath(int dirfd, const char* name, char (&out)[maxPath]) {
    char joined[2 * maxPath + 2];
    joined[0] = '\0';
    if (name == nullptr) name = "";
    if (name[0] != '/') {
        if (dirfd == AT_FDCWD) {
            if (syscall(SYS_getcwd, joined, maxPath) < 0) joined[0] = '\0';
        } else if (knownPath(dirfd)) {
            std::snprintf(joined, maxPath, "%s", trackedPath[dirfd]);
        }
        if (joined[0] == '\0') {
            std::snprintf(out, maxPath, "-");
            return;
        }
    }
    std::strncat(joined, "/", sizeof joined - std::strlen(joined) - 1);
    std::strncat(joined, name, sizeof joined - std::strlen(joined) - 1);
    // The parts, each but "" and "." after one slash.
    std::size_t n = 0;
    for (const char* p = joined; *p != '\0';) {
        while (*p == '/') ++p;
        const char* end = p;
        while (*end != '\0' && *end != '/') ++end;
        const std::size_t length = static_cast<std::size_t>(end - p);
        if (length > 0 && !(length == 1 && *p == '.') && n + length + 1 < maxPath) {
            out[n++] = '/';
            std::memcpy(out + n, p, length);
            n += length;
        }
        p = end;
    }
    if (n == 0) out[n++] = '/';
    out[n] = '\0';
}

void track(int fd, const char* name, const char* path) {
    if (fd < 0 || fd >= maxTracked) return;
    std::free(tracked[fd]);
    std::free(trackedPath[fd]);
    tracked[fd] = name != nullptr ? strdup(name) : nullptr;
    trackedPath[fd] = path != nullptr ? strdup(path) : nullptr;
}

void logCall(Op op, long k, int fd, const char* what, long detail, const char* path) {
    if (settings.log < 0) return;
    char line[2 * maxPath + 200];
    const int n = std::snprintf(line, sizeof line, "%s\t%ld\t%d\t%s\t%ld\t%s\n", operationNames[op], k, fd,
                                what != nullptr ? what : "-", detail, path != nullptr ? path : "-");
    if (n > 0) rawWrite(settings.log, line, std::min(static_cast<std::size_t>(n), sizeof line - 1));
}

enum class Verdict { Pass, Fail, Short };

// The errno of the fault that the last call failed with.
thread_local int failing = 0;

// Tells the test that the program is here, and waits until it lets go.
void hold() {
    if (settings.notify >= 0) rawWrite(settings.notify, "!", 1);
    char go;
    while (syscall(SYS_read, settings.pause, &go, 1) < 0 && errno == EINTR) {
    }
}

// Counts the call and decides what happens to it. `path` is the call's path
// in full, for the log; a call on a descriptor has the descriptor's.
Verdict decide(Op op, int fd, const char* what, long detail, const char* path = nullptr) {
    load();
    const long k = ++calls[op];
    logCall(op, k, fd, what, detail, path != nullptr ? path : pathOf(fd));
    if (settings.thenOp == op && k == settings.thenNth && !thenInjected.exchange(true)) {
        if (settings.thenPause && settings.pause >= 0) {
            hold();
            return Verdict::Pass;
        }
        failing = settings.thenError;
        return Verdict::Fail;
    }
    if (settings.op != op || k != settings.nth || injected.exchange(true)) return Verdict::Pass;
    if (settings.pause >= 0) {
        hold();
        if (!settings.heldFails) return Verdict::Pass;
    } else if (settings.notify >= 0) {
        rawWrite(settings.notify, "!", 1);
    }
    failing = settings.error;
    return settings.shortCount ? Verdict::Short : Verdict::Fail;
}

// A call that names a path relative to dirfd: logged with that path in full,
// and with dirfd unless it logs another descriptor (opendir: -1).
constexpr int theDirectory = -1000;
Verdict decideByName(Op op, int dirfd, const char* path, long detail, int loggedFd = theDirectory) {
    char full[maxPath];
    fullPath(dirfd, path, full);
    return decide(op, loggedFd == theDirectory ? dirfd : loggedFd, path, detail, full);
}

// Before main, so that no thread of the program is there yet.
[[gnu::constructor]] void loadEarly() { load(); }

template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int failWith() {
    errno = failing;
    return -1;
}

// ---- opening ---------------------------------------------------------------

int openCommon(const char* symbol, bool relativeToDirectory, int dirfd, const char* path, int flags, mode_t mode) {
    char full[maxPath];
    fullPath(relativeToDirectory ? dirfd : AT_FDCWD, path, full);
    if (decide(OpOpen, dirfd, path, flags, full) != Verdict::Pass) return failWith();
    int fd;
    if (!relativeToDirectory) {
        using Fn = int (*)(const char*, int, ...);
        fd = real<Fn>(symbol)(path, flags, mode);
    } else {
        using Fn = int (*)(int, const char*, int, ...);
        fd = real<Fn>(symbol)(dirfd, path, flags, mode);
    }
    track(fd, path, full);
    return fd;
}

mode_t modeArgument(int flags, va_list args) {
    const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    return creates ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// ---- what the plain and the 64-bit form of a call share ---------------------

template <class Buffer>
int fstatatCommon(const char* symbol, int dirfd, const char* path, Buffer* buf, int flags) {
    // With an empty path and AT_EMPTY_PATH it is an fstat of the descriptor.
    const bool ofDescriptor = (flags & AT_EMPTY_PATH) != 0 && path[0] == '\0';
    const Verdict v = ofDescriptor ? decide(OpFstat, dirfd, nameOf(dirfd), flags)
                                   : decideByName(OpStat, dirfd, path, flags);
    if (v != Verdict::Pass) return failWith();
    return real<int (*)(int, const char*, Buffer*, int)>(symbol)(dirfd, path, buf, flags);
}

template <class Offset>
ssize_t preadCommon(const char* symbol, int fd, void* buf, size_t n, Offset offset) {
    const Verdict v = decide(OpPread, fd, nameOf(fd), static_cast<long>(offset));
    if (v == Verdict::Fail) return failWith();
    const long long at = settings.preadAt;
    if (at >= 0 && n > 0 && static_cast<long long>(offset) <= at &&
        at - static_cast<long long>(offset) < static_cast<long long>(n)) {
        errno = settings.error;
        return -1;
    }
    if (v == Verdict::Short && n >= 2) n /= 2;
    return real<ssize_t (*)(int, void*, size_t, Offset)>(symbol)(fd, buf, n, offset);
}

template <class Offset>
ssize_t pwriteCommon(const char* symbol, int fd, const void* buf, size_t n, Offset offset) {
    const Verdict v = decide(OpPwrite, fd, nameOf(fd), static_cast<long>(offset));
    if (v == Verdict::Fail) return failWith();
    if (v == Verdict::Short) {
        if (n < 2) return 0;
        n /= 2;
    }
    return real<ssize_t (*)(int, const void*, size_t, Offset)>(symbol)(fd, buf, n, offset);
}

int fcntlCommon(const char* symbol, int fd, int cmd, void* argument) {
    if (decide(OpFcntl, fd, nameOf(fd), cmd) != Verdict::Pass) return failWith();
    const int result = real<int (*)(int, int, ...)>(symbol)(fd, cmd, argument);
    if (result >= 0 && (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC)) track(result, nameOf(fd), pathOf(fd));
    return result;
}

template <class Entry>
Entry* readdirCommon(const char* symbol, DIR* dir) {
    if (decide(OpReaddir, -1, "-", 0) != Verdict::Pass) {
        failWith();
        return nullptr;
    }
    return real<Entry* (*)(DIR*)>(symbol)(dir);
}

}  // namespace

extern "C" {

// The variadic opens: the mode follows the flags only when the call creates a
// file. The parameters before the path, if any, come last.
#define BRELNA_OPEN(symbol, relativeToDirectory, dirfd, ...)                      \
    int symbol(__VA_ARGS__ const char* path, int flags, ...) {                    \
        va_list args;                                                             \
        va_start(args, flags);                                                    \
        const mode_t mode = modeArgument(flags, args);                            \
        va_end(args);                                                             \
        return openCommon(#symbol, relativeToDirectory, dirfd, path, flags, mode); \
    }
BRELNA_OPEN(open, false, AT_FDCWD)
BRELNA_OPEN(open64, false, AT_FDCWD)
BRELNA_OPEN(openat, true, dirfd, int dirfd,)
BRELNA_OPEN(openat64, true, dirfd, int dirfd,)

int __open_2(const char* path, int flags) { return openCommon("open", false, AT_FDCWD, path, flags, 0); }
int __open64_2(const char* path, int flags) { return openCommon("open64", false, AT_FDCWD, path, flags, 0); }
int __openat_2(int dirfd, const char* path, int flags) { return openCommon("openat", true, dirfd, path, flags, 0); }
int __openat64_2(int dirfd, const char* path, int flags) { return openCommon("openat64", true, dirfd, path, flags, 0); }

// ---- status ----------------------------------------------------------------

#define BRELNA_STAT_BY_NAME(symbol, Buffer)                                      \
    int symbol(const char* path, struct Buffer* buf) {                           \
        if (decideByName(OpStat, AT_FDCWD, path, 0) != Verdict::Pass) return failWith(); \
        return real<int (*)(const char*, struct Buffer*)>(#symbol)(path, buf);   \
    }
BRELNA_STAT_BY_NAME(stat, stat)
BRELNA_STAT_BY_NAME(stat64, stat64)
BRELNA_STAT_BY_NAME(lstat, stat)
BRELNA_STAT_BY_NAME(lstat64, stat64)

int fstatat(int dirfd, const char* path, struct stat* buf, int flags) {
    return fstatatCommon("fstatat", dirfd, path, buf, flags);
}
int fstatat64(int dirfd, const char* path, struct stat64* buf, int flags) {
    return fstatatCommon("fstatat64", dirfd, path, buf, flags);
}

int __xstat(int version, const char* path, struct stat* buf) {
    if (decideByName(OpStat, AT_FDCWD, path, 0) != Verdict::Pass) return failWith();
    return real<int (*)(int, const char*, struct stat*)>("__xstat")(version, path, buf);
}
int __xstat64(int version, const char* path, struct stat64* buf) {
    if (decideByName(OpStat, AT_FDCWD, path, 0) != Verdict::Pass) return failWith();
    return real<int (*)(int, const char*, struct stat64*)>("__xstat64")(version, path, buf);
}

int fstat(int fd, struct stat* buf) {
    if (decide(OpFstat, fd, nameOf(fd), 0) != Verdict::Pass) return failWith();
    return real<int (*)(int, struct stat*)>("fstat")(fd, buf);
}
int fstat64(int fd, struct stat64* buf) {
    if (decide(OpFstat, fd, nameOf(fd), 0) != Verdict::Pass) return failWith();
    return real<int (*)(int, struct stat64*)>("fstat64")(fd, buf);
}
int __fxstat(int version, int fd, struct stat* buf) {
    if (decide(OpFstat, fd, nameOf(fd), 0) != Verdict::Pass) return failWith();
    return real<int (*)(int, int, struct stat*)>("__fxstat")(version, fd, buf);
}
int __fxstat64(int version, int fd, struct stat64* buf) {
    if (decide(OpFstat, fd, nameOf(fd), 0) != Verdict::Pass) return failWith();
    return real<int (*)(int, int, struct stat64*)>("__fxstat64")(version, fd, buf);
}

// ---- reading and writing ---------------------------------------------------

ssize_t read(int fd, void* buf, size_t n) {
    const Verdict v = decide(fd == 0 ? OpKeyRead : OpRead, fd, nameOf(fd), static_cast<long>(n));
    if (v == Verdict::Fail) return failWith();
    if (v == Verdict::Short && n >= 2) n /= 2;
    return real<ssize_t (*)(int, void*, size_t)>("read")(fd, buf, n);
}
ssize_t __read_chk(int fd, void* buf, size_t n, size_t) { return read(fd, buf, n); }

ssize_t pread(int fd, void* buf, size_t n, off_t offset) { return preadCommon("pread", fd, buf, n, offset); }
ssize_t pread64(int fd, void* buf, size_t n, off64_t offset) { return preadCommon("pread64", fd, buf, n, offset); }
ssize_t __pread_chk(int fd, void* buf, size_t n, off_t offset, size_t) { return pread(fd, buf, n, offset); }
ssize_t __pread64_chk(int fd, void* buf, size_t n, off64_t offset, size_t) { return pread64(fd, buf, n, offset); }

ssize_t write(int fd, const void* buf, size_t n) {
    const Verdict v = decide(fd == 1 || fd == 2 ? OpStdout : OpWrite, fd, nameOf(fd), static_cast<long>(n));
    if (v == Verdict::Fail) return failWith();
    if (v == Verdict::Short) {
        if (n < 2) return 0;
        n /= 2;
    }
    return real<ssize_t (*)(int, const void*, size_t)>("write")(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
    return pwriteCommon("pwrite", fd, buf, n, offset);
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t offset) {
    return pwriteCommon("pwrite64", fd, buf, n, offset);
}

off_t lseek(int fd, off_t offset, int whence) {
    if (decide(OpLseek, fd, nameOf(fd), static_cast<long>(offset)) != Verdict::Pass) return failWith();
    return real<off_t (*)(int, off_t, int)>("lseek")(fd, offset, whence);
}
off64_t lseek64(int fd, off64_t offset, int whence) {
    if (decide(OpLseek, fd, nameOf(fd), static_cast<long>(offset)) != Verdict::Pass) return failWith();
    return real<off64_t (*)(int, off64_t, int)>("lseek64")(fd, offset, whence);
}

int ftruncate(int fd, off_t length) {
    if (decide(OpFtruncate, fd, nameOf(fd), static_cast<long>(length)) != Verdict::Pass) return failWith();
    return real<int (*)(int, off_t)>("ftruncate")(fd, length);
}
int ftruncate64(int fd, off64_t length) {
    if (decide(OpFtruncate, fd, nameOf(fd), static_cast<long>(length)) != Verdict::Pass) return failWith();
    return real<int (*)(int, off64_t)>("ftruncate64")(fd, length);
}

int close(int fd) {
    const Verdict v = decide(OpClose, fd, nameOf(fd), 0);
    // As on Linux, a close that reports an error has closed the descriptor all the same.
    const int result = real<int (*)(int)>("close")(fd);
    if (result == 0) track(fd, nullptr, nullptr);
    if (v != Verdict::Pass) return failWith();
    return result;
}

int fsync(int fd) {
    if (decide(OpFsync, fd, nameOf(fd), 0) != Verdict::Pass) return failWith();
    return real<int (*)(int)>("fsync")(fd);
}

int fdatasync(int fd) {
    if (decide(OpFdatasync, fd, nameOf(fd), 0) != Verdict::Pass) return failWith();
    return real<int (*)(int)>("fdatasync")(fd);
}

// ---- locks and descriptor flags --------------------------------------------

int flock(int fd, int operation) {
    if (decide(OpFlock, fd, nameOf(fd), operation) != Verdict::Pass) return failWith();
    return real<int (*)(int, int)>("flock")(fd, operation);
}

int fcntl(int fd, int cmd, ...) {
    va_list args;
    va_start(args, cmd);
    void* argument = va_arg(args, void*);  // an int or a pointer: either fits
    va_end(args);
    return fcntlCommon("fcntl", fd, cmd, argument);
}
int fcntl64(int fd, int cmd, ...) {
    va_list args;
    va_start(args, cmd);
    void* argument = va_arg(args, void*);
    va_end(args);
    return fcntlCommon("fcntl64", fd, cmd, argument);
}

// ---- the working directory and directory listings --------------------------

char* getcwd(char* buf, size_t size) {
    char cwd[maxPath];
    fullPath(AT_FDCWD, ".", cwd);
    if (decide(OpGetcwd, -1, "-", static_cast<long>(size), cwd) != Verdict::Pass) {
        failWith();
        return nullptr;
    }
    return real<char* (*)(char*, size_t)>("getcwd")(buf, size);
}
char* __getcwd_chk(char* buf, size_t size, size_t) { return getcwd(buf, size); }

DIR* opendir(const char* path) {
    if (decideByName(OpOpendir, AT_FDCWD, path, 0, -1) != Verdict::Pass) {
        failWith();
        return nullptr;
    }
    return real<DIR* (*)(const char*)>("opendir")(path);
}

DIR* fdopendir(int fd) {
    if (decide(OpOpendir, fd, nameOf(fd), 0) != Verdict::Pass) {
        failWith();
        return nullptr;
    }
    return real<DIR* (*)(int)>("fdopendir")(fd);
}

struct dirent* readdir(DIR* dir) { return readdirCommon<struct dirent>("readdir", dir); }
struct dirent64* readdir64(DIR* dir) { return readdirCommon<struct dirent64>("readdir64", dir); }

// ---- links -------------------------------------------------------------------

ssize_t readlink(const char* path, char* buf, size_t size) {
    if (decideByName(OpReadlink, AT_FDCWD, path, static_cast<long>(size)) != Verdict::Pass) return failWith();
    return real<ssize_t (*)(const char*, char*, size_t)>("readlink")(path, buf, size);
}
// With an empty path it reads the link that the descriptor itself is.
ssize_t readlinkat(int dirfd, const char* path, char* buf, size_t size) {
    const Verdict v = path[0] == '\0' ? decide(OpReadlink, dirfd, nameOf(dirfd), static_cast<long>(size))
                                       : decideByName(OpReadlink, dirfd, path, static_cast<long>(size));
    if (v != Verdict::Pass) return failWith();
    return real<ssize_t (*)(int, const char*, char*, size_t)>("readlinkat")(dirfd, path, buf, size);
}
ssize_t __readlink_chk(const char* path, char* buf, size_t size, size_t) { return readlink(path, buf, size); }
ssize_t __readlinkat_chk(int dirfd, const char* path, char* buf, size_t size, size_t) {
    return readlinkat(dirfd, path, buf, size);
}

// ---- the terminal ------------------------------------------------------------

int tcflush(int fd, int queue) {
    if (decide(OpTcflush, fd, nameOf(fd), queue) != Verdict::Pass) return failWith();
    return real<int (*)(int, int)>("tcflush")(fd, queue);
}

int tcgetattr(int fd, struct termios* t) {
    if (decide(OpTcgetattr, fd, nameOf(fd), 0) != Verdict::Pass) return failWith();
    return real<int (*)(int, struct termios*)>("tcgetattr")(fd, t);
}

int tcsetattr(int fd, int when, const struct termios* t) {
    if (decide(OpTcsetattr, fd, nameOf(fd), when) != Verdict::Pass) return failWith();
    return real<int (*)(int, int, const struct termios*)>("tcsetattr")(fd, when, t);
}

}  // extern "C"

// ---- allocation ----------------------------------------------------------------

namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t n) {
    load();
    if (settings.newNth > 0 && ++allocations == settings.newNth) {
        if (settings.notify >= 0) rawWrite(settings.notify, "!", 1);
        // The handler may free memory and return: the allocation is then
        // made, as after a real failure.
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
    for (;;) {
        if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}
