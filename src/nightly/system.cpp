// SPDX-License-Identifier: MIT
#include "nightly/system.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <spawn.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "host/retry.h"
#include "host/signals.h"

namespace brelna::nightly::sys {

namespace {

// The mask the process started with, which a spawned program gets back.
sigset_t startMask;

// The value that marks a SIGTERM queued as the time limit's.
constexpr int timeLimitMark = 0x7E4D;

// Set by catchStopSignals before it installs onStopSignal. The function runs in signal context, so
// it may do only what is async-signal-safe.
void (*stopHandler)(int, bool) = nullptr;

// A SIGTERM queued by the parent with the mark is its time limit's; the
// owner could queue one too, and would only stop his own run.
void onStopSignal(int signal, siginfo_t* info, void*) {
    // sigqueue gives SI_QUEUE; a plain kill from the parent carries another code and counts as an
    // ordinary stop. Once the parent has ended, getppid names another process, so a late mark no
    // longer matches.
    const bool timeLimit = signal == SIGTERM && info != nullptr && info->si_code == SI_QUEUE &&
                           info->si_value.sival_int == timeLimitMark && info->si_pid == ::getppid();
    if (stopHandler != nullptr) stopHandler(signal, timeLimit);
}

// The stop signals, and as a set.
constexpr int stopSignalNumbers[] = {SIGTERM, SIGHUP};

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : stopSignalNumbers) sigaddset(&set, s);
    return set;
}

}  // namespace

std::string errorText(int error) { return std::strerror(error); }

std::string text(const Failure& failure) {
    return std::string(failure.call != nullptr ? failure.call : "?") + ": " + errorText(failure.error);
}

int aboveStandard(int fd, int& error) {
    error = 0;
    // A failed open's -1 and a number above 2 come back unchanged with error 0, so callers test
    // the open itself first.
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    // Taken before the close, which may overwrite errno.
    if (moved < 0) error = errno;
    ::close(fd);
    return moved;
}

int makePipe(int ends[2]) {
    ends[0] = ends[1] = -1;
    if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
    int error = 0;
    // If pipe2 gives 0 and 3, the 0 moves to 4, if that is free, and the 3 stays. A failed move
    // leaves -1 there, its old descriptor closed already, so the clean-up closes only what is
    // still open.
    for (int i = 0; i < 2 && error == 0; ++i) ends[i] = aboveStandard(ends[i], error);
    if (error == 0) return 0;
    for (int i = 0; i < 2; ++i) closeDescriptor(ends[i]);
    return error;
}

int openNull(int& fd) {
    fd = ::open("/dev/null", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    int error = 0;
    fd = aboveStandard(fd, error);
    return error;
}

void closeDescriptor(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

int closeFrom(int first) { return ::close_range(static_cast<unsigned>(first), ~0U, 0) == 0 ? 0 : errno; }

int duplicateOnto(int fd, int target) {
    // The copy has close-on-exec off and so outlives an exec. With fd equal to target dup2 changes
    // nothing, that flag included.
    return host::retrying([&] { return ::dup2(fd, target); }) >= 0 ? 0 : errno;
}

int enterDirectory(const std::string& path) { return ::chdir(path.c_str()) == 0 ? 0 : errno; }

std::string pathOfDescriptor(int fd) {
    char buffer[PATH_MAX + 1];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buffer, PATH_MAX);
    if (n <= 0) return "";
    return std::string(buffer, static_cast<std::size_t>(n));
}

int workingDirectoryStatus(uid_t& owner, mode_t& mode, dev_t& device, ino_t& inode) {
    // The working directory itself, without looking up ".": root under the
    // service's capability set cannot search a directory of mode 0700 that
    // belongs to the board's user.
    struct stat st {};
    if (::fstatat(AT_FDCWD, "", &st, AT_EMPTY_PATH) != 0) return errno;
    owner = st.st_uid;
    mode = st.st_mode;
    device = st.st_dev;
    inode = st.st_ino;
    return 0;
}

int newSession() { return ::setsid() >= 0 ? 0 : errno; }

int setGroups(const std::vector<gid_t>& groups, Failure& failure) {
    if (::setgroups(groups.size(), groups.data()) == 0) return 0;
    failure = {"setgroups", errno};
    return failure.error;
}

int setIdentity(uid_t uid, gid_t gid, Failure& failure) {
    // Group ids go first: once the user ids are given up, the right to change groups goes with
    // them. All three ids are set, the saved one too, so none is left to switch back to. Success
    // writes nothing to failure, so it must come in empty or its old error is returned.
    if (::setresgid(gid, gid, gid) != 0) failure = {"setresgid", errno};
    else if (::setresuid(uid, uid, uid) != 0) failure = {"setresuid", errno};
    return failure.error;
}

int dropCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
    return ::syscall(SYS_capset, &header, none) == 0 ? 0 : errno;
}

int forbidAttaching() { return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : errno; }

pid_t parentProcess() { return ::getppid(); }

int stopWhenParentEnds(pid_t parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0) != 0) return errno;
    // Checked after the prctl: a parent that ended before it sends no signal, and getppid then
    // differs from parent. The caller must therefore have taken parent earlier, while that process
    // still ran.
    if (::getppid() != parent) (void)::raise(SIGTERM);
    return 0;
}

Failure credentials(Credentials& held) {
    uid_t* u = held.uid;
    gid_t* g = held.gid;
    if (::getresuid(&u[0], &u[1], &u[2]) != 0) return {"getresuid", errno};
    if (::getresgid(&g[0], &g[1], &g[2]) != 0) return {"getresgid", errno};
    int count = ::getgroups(0, nullptr);
    if (count < 0) return {"getgroups", errno};
    held.groups.resize(static_cast<std::size_t>(count));
    count = ::getgroups(count, held.groups.data());
    if (count < 0) return {"getgroups", errno};
    held.groups.resize(static_cast<std::size_t>(count));
    // A real attempt, which is not undone when it works, so the ids above are read before it.
    held.rootRegained = ::setuid(0) == 0;
    held.dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0;
    // Capabilities kept across the change of uid (a parent's secure bits)
    // would leave root's powers with the user's ids. With the inheritable
    // set empty, so is the ambient one, which is never more than it.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, sets) != 0) return {"capget", errno};
    held.capabilities = std::any_of(std::begin(sets), std::end(sets), [](const __user_cap_data_struct& s) {
        return s.effective != 0 || s.permitted != 0 || s.inheritable != 0;
    });
    return {};
}

bool isRoot() { return ::geteuid() == 0; }

uid_t effectiveUser() { return ::geteuid(); }

Made forkProcess() {
    const pid_t pid = ::fork();
    return pid < 0 ? Made{-1, errno} : Made{pid, 0};
}

Made spawnProgram(const Spawn& spawn, Failure& failure) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (const int e = posix_spawn_file_actions_init(&actions)) {
        failure = {"posix_spawn_file_actions_init", e};
        return {-1, e};
    }
    if (const int e = posix_spawnattr_init(&attributes)) {
        posix_spawn_file_actions_destroy(&actions);
        failure = {"posix_spawnattr_init", e};
        return {-1, e};
    }
    // The posix_spawn calls return their error instead of setting errno. Only the first failure is
    // kept; later steps still run, but the spawn is skipped and both objects are destroyed at the
    // end.
    auto step = [&](const char* call, int e) {
        if (e != 0 && !failure) failure = {call, e};
    };
    const int standard[3] = {spawn.input, spawn.output, spawn.errors};
    // The child makes these copies in the order 0, 1, 2, so a source numbered below 3 could be
    // overwritten before its turn. Descriptors from aboveStandard avoid that.
    for (int target = 0; target < 3; ++target)
        if (standard[target] >= 0)
            step("posix_spawn_file_actions_adddup2",
                 posix_spawn_file_actions_adddup2(&actions, standard[target], target));
    // Onto its own number: that clears its close-on-exec in the child alone.
    if (spawn.channel >= 0)
        step("posix_spawn_file_actions_adddup2", posix_spawn_file_actions_adddup2(&actions, spawn.channel, spawn.channel));
    // The run's own signals, which the wrapper ignores, and its stop
    // signals, which it catches, at their defaults; its mask as it started.
    sigset_t defaults = brelna::runSignals();
    for (int s : stopSignalNumbers) sigaddset(&defaults, s);
    step("posix_spawnattr_setsigdefault", posix_spawnattr_setsigdefault(&attributes, &defaults));
    // startMask is filled by catchStopSignals, which must have run before.
    step("posix_spawnattr_setsigmask", posix_spawnattr_setsigmask(&attributes, &startMask));
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    // Either way the child leads a process group whose id is its pid, so signalGroup with that pid
    // reaches its descendants that stayed in the group.
    flags |= spawn.newSession ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
    step("posix_spawnattr_setflags", posix_spawnattr_setflags(&attributes, flags));
    if (!spawn.newSession) step("posix_spawnattr_setpgroup", posix_spawnattr_setpgroup(&attributes, 0));
    std::vector<char*> environment;
    for (const std::string& entry : *spawn.environment) environment.push_back(const_cast<char*>(entry.c_str()));
    environment.push_back(nullptr);
    pid_t pid = -1;
    if (!failure) {
        // A name without a slash is looked up in this process's PATH, not in the one passed in
        // environment.
        const int e = posix_spawnp(&pid, spawn.argv[0], &actions, &attributes, spawn.argv, environment.data());
        if (e != 0) failure = {"posix_spawnp", e};
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return failure ? Made{-1, failure.error} : Made{pid, 0};
}

int processDescriptor(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// The minus sign addresses the group. It must be above 1: 0 would mean the caller's own group, and
// 1 every process it may signal.
int signalGroup(pid_t group, int signal) { return ::kill(-group, signal) == 0 ? 0 : errno; }

int timeLimitSignal(pid_t pid) {
    sigval value{};
    value.sival_int = timeLimitMark;
    return ::sigqueue(pid, SIGTERM, value) == 0 ? 0 : errno;
}

int waitEnded(pid_t pid) {
    siginfo_t ended{};
    // WNOWAIT leaves the child a zombie, so its pid cannot go to another process until reap, and a
    // signal sent to it or its group meanwhile cannot hit a stranger.
    return host::retrying([&] { return ::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT); }) == 0
               ? 0
               : errno;
}

Reaped reap(pid_t pid) {
    int raw = 0;
    Reaped r;
    // A failed wait returns the defaults, status -1 and signal 0. Otherwise one field is set: exit
    // 3 gives 3 and 0, SIGKILL gives -1 and 9.
    if (host::retrying([&] { return ::waitpid(pid, &raw, 0); }, pid_t(-1)) != pid) return r;
    if (WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) r.signal = WTERMSIG(raw);
    return r;
}

int watchDescriptors(std::vector<pollfd>& fds, std::int64_t timeoutMs, const sigset_t& unblocked, int& ready) {
    timespec wait{};
    // 1500 ms becomes 1 s and 500000000 ns; a negative timeout passes no timespec and waits
    // without end.
    if (timeoutMs >= 0) wait = {static_cast<time_t>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000000};
    // ppoll swaps in the mask and waits as one step, so a blocked stop signal already pending is
    // delivered here and wakes it with EINTR instead of being slept through.
    ready = ::ppoll(fds.data(), fds.size(), timeoutMs >= 0 ? &wait : nullptr, &unblocked);
    return ready < 0 ? errno : 0;
}

long readSome(int fd, char* buffer, std::size_t size, int& error) {
    const ssize_t n = host::retrying([&] { return ::read(fd, buffer, size); });
    error = n < 0 ? errno : 0;
    return static_cast<long>(n);
}

std::size_t heldBytes(int fd) {
    int held = 0;
    if (::ioctl(fd, FIONREAD, &held) != 0) held = 0;
    const int flags = ::fcntl(fd, F_GETFL);
    // O_NONBLOCK belongs to the open file description, so duplicates of fd share it; a read of an
    // empty pipe then fails with EAGAIN while a writer remains.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return static_cast<std::size_t>(std::max(held, 0));
}

int writeAll(int fd, std::string_view bytes) { return host::writeAll(fd, bytes) ? 0 : errno; }

std::int64_t nowMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

sigset_t catchStopSignals(void (*handler)(int signal, bool timeLimit)) {
    stopHandler = handler;
    const sigset_t stops = stopSignals();
    struct sigaction action {};
    action.sa_sigaction = onStopSignal;
    // Holds back both stop signals while the handler runs, so neither interrupts the other's.
    action.sa_mask = stops;
    action.sa_flags = SA_SIGINFO;
    for (int s : stopSignalNumbers) ::sigaction(s, &action, nullptr);
    ::sigprocmask(SIG_BLOCK, &stops, &startMask);
    // The program starts with the mask the wrapper was started with, less
    // the stop signals, which it must be able to get; so does the wait.
    for (int s : stopSignalNumbers) sigdelset(&startMask, s);
    return startMask;
}

int pendingStopSignal() {
    sigset_t pending;
    sigemptyset(&pending);
    if (::sigpending(&pending) != 0) return 0;
    // With both pending SIGTERM wins, as first in the list. The signal is only looked at and stays
    // pending.
    for (int s : stopSignalNumbers)
        if (sigismember(&pending, s) == 1) return s;
    return 0;
}

}  // namespace brelna::nightly::sys
