// SPDX-License-Identifier: MIT
// The Linux calls of brelna-run that have no place in the program's host
// layer: processes and their pipes, signals, the change of user, the
// clock of the time limit. Each call gives the errno of its failure (0 when
// it did what it was asked), so that no step of the wrapper looks at errno
// itself; a call interrupted by a signal is made again, but for the wait of
// the watch loop, which wakes for it.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brelna::nightly::sys {

// A call that failed: its name and its errno, for the line that says so.
struct Failure {
    const char* call = nullptr;
    int error = 0;
    explicit operator bool() const { return call != nullptr; }
};

// "fork: Resource temporarily unavailable".
std::string text(const Failure& failure);

// The text of an errno.
std::string errorText(int error);

// A descriptor moved above the standard ones, close-on-exec, so that in a
// child it can take none of their numbers; the descriptor given is closed.
// -1 when it cannot be moved (error says why).
int aboveStandard(int fd, int& error);

// A pipe whose ends are close-on-exec and above the standard descriptors.
int makePipe(int ends[2]);

// Opens /dev/null for reading, close-on-exec, above the standard descriptors.
int openNull(int& fd);

void closeDescriptor(int& fd);

// Closes every descriptor from `first` up.
int closeFrom(int first);

// dup2, for a child that puts its pipes on its standard descriptors.
int duplicateOnto(int fd, int target);

int enterDirectory(const std::string& path);

// The path the system gives for what a descriptor names; "" when it gives none.
std::string pathOfDescriptor(int fd);

// fstatat of the working directory itself (AT_EMPTY_PATH): its owner, its mode.
int workingDirectoryStatus(uid_t& owner, mode_t& mode, dev_t& device, ino_t& inode);

int newSession();

// The credentials of a user, set for good: groups, then group ids, then user ids.
int setGroups(const std::vector<gid_t>& groups, Failure& failure);
int setIdentity(uid_t uid, gid_t gid, Failure& failure);
// Every capability set of this process emptied.
int dropCapabilities();
// No attaching to this process by a process of the same uid, and none of
// its descriptors taken out of it through /proc.
int forbidAttaching();
// The process that started this one.
pid_t parentProcess();
// A SIGTERM to this process when its parent ends, as a stop of the run: set
// after the change of user, which clears it. When the parent has ended
// already, the stop comes at once.
int stopWhenParentEnds(pid_t parent);

// What a process holds now.
struct Credentials {
    uid_t uid[3]{};  // real, effective, saved
    gid_t gid[3]{};
    std::vector<gid_t> groups;
    bool dumpable = true;
    bool capabilities = false;  // any effective, permitted or inheritable capability
    bool rootRegained = false;  // setuid(0) worked
};
Failure credentials(Credentials& held);

bool isRoot();
uid_t effectiveUser();

// A process id, or a descriptor, with the errno of a failure.
struct Made {
    int value = -1;
    int error = 0;
};

// A child of this process running the same program (no exec).
Made forkProcess();

// The program started with posix_spawnp. Its standard descriptors are the
// ones given (-1: inherited), `channel` is handed on under its own number, and
// it starts with the stop signals unblocked and the run's signals at their
// defaults, as the leader of a session of its own (newSession) or of a
// process group of its own.
struct Spawn {
    char* const* argv = nullptr;
    const std::vector<std::string>* environment = nullptr;
    int input = -1;
    int output = -1;
    int errors = -1;
    int channel = -1;
    bool newSession = false;
};
Made spawnProgram(const Spawn& spawn, Failure& failure);

// A pidfd for a child, -1 where the system has none.
int processDescriptor(pid_t pid);

// Sends a signal to a process group; ESRCH when none is left.
int signalGroup(pid_t group, int signal);

// Waits for a child's end without reaping it, then reaps it.
int waitEnded(pid_t pid);
struct Reaped {
    int status = -1;  // the exit status, or -1
    int signal = 0;   // the signal that ended it, or 0
};
Reaped reap(pid_t pid);

// ppoll with the given signals unblocked while it waits; timeoutMs < 0 for
// none. EINTR when a signal came.
int watchDescriptors(std::vector<pollfd>& fds, std::int64_t timeoutMs, const sigset_t& unblocked, int& ready);

// One read, made again after a signal; the bytes read, 0 at the end, -1 with error.
long readSome(int fd, char* buffer, std::size_t size, int& error);

// How many bytes a pipe holds now (0 when it cannot tell), and reads of it
// that do not wait from now on.
std::size_t heldBytes(int fd);

// Writes all of the bytes; the errno of a failed write.
int writeAll(int fd, std::string_view bytes);

// The monotonic clock, in milliseconds: it runs on while any process is stopped.
std::int64_t nowMs();

// The stop signals (SIGTERM, SIGHUP): caught by `handler`, which is told
// whether the signal is the time limit's (timeLimitSignal, from the parent),
// blocked but while the watch waits (so that none comes between a look at
// them and the wait); gives the mask to wait with.
sigset_t catchStopSignals(void (*handler)(int signal, bool timeLimit));

// SIGTERM to one process, marked as the time limit's.
int timeLimitSignal(pid_t pid);
// A stop signal that came and is still blocked, or 0.
int pendingStopSignal();

}  // namespace brelna::nightly::sys
