// SPDX-License-Identifier: MIT
#include "nightly/child_run.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/report_channel.h"

namespace brelna::nightly {

namespace {

// Set by the handler of a stop signal, read by the watch; whether the stop
// is the watcher's time limit.
volatile sig_atomic_t stopSignal = 0;
volatile sig_atomic_t stopAtTimeLimit = 0;
// The process group of the child being watched, to pass a stop on to; 0
// when none is. It is a child of ours not yet reaped, so its number cannot
// have gone to another process.
volatile sig_atomic_t forwardTo = 0;
// The mask the watch waits with: the stop signals come only then.
sigset_t waitMask;

void onStop(int signal, bool timeLimit) {
    const int saved = errno;
    stopSignal = signal;
    if (timeLimit) stopAtTimeLimit = 1;
    if (forwardTo > 0) {
        (void)sys::signalGroup(static_cast<pid_t>(forwardTo), signal);
        // A stopped child gets it too.
        (void)sys::signalGroup(static_cast<pid_t>(forwardTo), SIGCONT);
    }
    errno = saved;
}

// The program's environment: the one given, its report channel named in it.
std::vector<std::string> withChannel(std::vector<std::string> entries, int channel) {
    const std::string name = std::string(host::reportChannelVariable) + "=";
    std::erase_if(entries, [&](const std::string& e) { return e.starts_with(name); });
    entries.push_back(name + std::to_string(channel));
    return entries;
}

void closeAll(std::initializer_list<int*> fds) {
    for (int* fd : fds) sys::closeDescriptor(*fd);
}

}  // namespace

void catchStopSignals() { waitMask = sys::catchStopSignals(onStop); }

Started startProgram(const ProgramStart& start, Sink output, Sink errors, Sink channel) {
    Started s;
    int out[2] = {-1, -1}, err[2] = {-1, -1}, chan[2] = {-1, -1};
    int e = sys::makePipe(out);
    if (e == 0 && start.errorsPiped) e = sys::makePipe(err);
    if (e == 0) e = sys::makePipe(chan);
    if (e != 0) {
        s.failure = {"pipe2", e};
        closeAll({&out[0], &out[1], &err[0], &err[1], &chan[0], &chan[1]});
        return s;
    }
    // A stop that came before the start starts nothing.
    s.stoppedBefore = sys::pendingStopSignal();
    if (s.stoppedBefore == 0) {
        const std::vector<std::string> environment = withChannel(start.environment, chan[1]);
        const sys::Spawn spawn{.argv = start.argv,
                               .environment = &environment,
                               .output = out[1],
                               .errors = err[1],
                               .channel = chan[1],
                               .newSession = start.newSession};
        const sys::Made made = sys::spawnProgram(spawn, s.failure);
        s.child.pid = made.value;
    }
    closeAll({&out[1], &err[1], &chan[1]});
    if (!s.ok()) {
        closeAll({&out[0], &err[0], &chan[0]});
        return s;
    }
    s.child.processFd = sys::processDescriptor(s.child.pid);
    s.child.output = {out[0], std::move(output)};
    s.child.errors = {err[0], std::move(errors)};
    s.child.channel = {chan[0], std::move(channel)};
    return s;
}

Started startPart(const std::function<int()>& part, Sink output, Sink errors) {
    Started s;
    int out[2] = {-1, -1}, err[2] = {-1, -1}, null = -1;
    int e = sys::makePipe(out);
    const char* call = "pipe2";
    if (e == 0) e = sys::makePipe(err);
    if (e == 0 && (e = sys::openNull(null)) != 0) call = "open /dev/null";
    s.stoppedBefore = e == 0 ? sys::pendingStopSignal() : 0;
    if (e == 0 && s.stoppedBefore == 0) {
        const sys::Made made = sys::forkProcess();
        if (made.value == 0) {
            // The child: its standard descriptors are /dev/null and our
            // pipes, it holds nothing else, and it has no terminal.
            int status = 1;
            if (sys::duplicateOnto(null, 0) == 0 && sys::duplicateOnto(out[1], 1) == 0 &&
                sys::duplicateOnto(err[1], 2) == 0 && sys::closeFrom(3) == 0 && sys::newSession() == 0) {
                stopSignal = 0;
                stopAtTimeLimit = 0;
                forwardTo = 0;
                try {
                    status = part();
                } catch (...) {
                    status = 1;
                }
            }
            _exit(status);
        }
        if (made.value < 0) call = "fork", e = made.error;
        s.child.pid = made.value;
    }
    if (e != 0) s.failure = {call, e};
    closeAll({&out[1], &err[1], &null});
    if (!s.ok()) {
        closeAll({&out[0], &err[0]});
        return s;
    }
    s.child.processFd = sys::processDescriptor(s.child.pid);
    s.child.output = {out[0], std::move(output)};
    s.child.errors = {err[0], std::move(errors)};
    return s;
}

ChildEnd watch(Child& child, const WatchLimits& limits) {
    ChildEnd end;
    forwardTo = child.pid;
    ChildStream* streams[3] = {&child.output, &child.errors, &child.channel};
    // The pipes are read as their bytes come, so that the child is never
    // held up writing to one while we wait on another. A pipe that is not
    // there is passed over by the wait (-1). The child's end is watched too
    // (its pidfd): a process it left behind that keeps a pipe open must
    // not hold the run for ever, so once it has ended what the pipes hold
    // is read without waiting, and no more.
    std::vector<pollfd> fds = {{child.output.fd, POLLIN, 0},
                               {child.errors.fd, POLLIN, 0},
                               {child.channel.fd, POLLIN, 0},
                               {child.processFd, POLLIN, 0}};
    char buffer[16384];
    // One read of a stream, of at most `most` bytes, to its sink; 0 at its end.
    auto take = [&](int i, std::size_t most) -> std::size_t {
        int error = 0;
        const long n = sys::readSome(fds[i].fd, buffer, std::min(most, sizeof buffer), error);
        if (n <= 0) {
            sys::closeDescriptor(streams[i]->fd);
            fds[i].fd = -1;
            return 0;
        }
        if (streams[i]->sink) streams[i]->sink(std::string_view(buffer, static_cast<std::size_t>(n)));
        return static_cast<std::size_t>(n);
    };
    auto open = [&] { return fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0; };
    const std::int64_t started = sys::nowMs();
    const std::int64_t deadline = limits.timeLimitMs >= 0 ? started + limits.timeLimitMs : -1;
    std::int64_t killAt = -1;
    bool stopping = false, killed = false, ended = false;
    while (open() && !ended) {
        const std::int64_t now = sys::nowMs();
        if (!stopping && deadline >= 0 && now >= deadline) {
            end.timedOut = stopping = true;
            if (limits.atTimeLimit) limits.atTimeLimit();
            // A child of our own code is told that it is the time limit.
            if (limits.markTimeLimit) (void)sys::timeLimitSignal(child.pid);
            else (void)sys::signalGroup(child.pid, SIGTERM);
            (void)sys::signalGroup(child.pid, SIGCONT);
        }
        // The handler has passed the signal on already.
        if (!stopping && stopSignal != 0) stopping = true;
        if (stopping && killAt < 0) killAt = now + limits.graceMs;
        if (killAt >= 0 && now >= killAt && !killed) {
            killed = true;
            // Refused (root without CAP_KILL): it cannot be ended, and is
            // not waited for either, so that the run still ends.
            const int error = sys::signalGroup(child.pid, SIGKILL);
            if (error != 0 && error != ESRCH) {
                end.killFailure = {"kill", error};
                break;
            }
        }
        std::int64_t next = -1;
        if (!stopping && deadline >= 0) next = deadline;
        if (stopping && !killed) next = killAt;
        int ready = 0;
        const int error = sys::watchDescriptors(fds, next < 0 ? -1 : std::max<std::int64_t>(next - now, 0), waitMask,
                                                ready);
        if (error == EINTR) continue;
        if (error != 0) {
            end.watchFailure = {"ppoll", error};
            break;
        }
        for (int i = 0; i < 3; ++i)
            if (fds[i].fd >= 0 && fds[i].revents != 0) take(i, sizeof buffer);
        ended = fds[3].fd >= 0 && fds[3].revents != 0;
    }
    if (ended) {
        // What a pipe holds now was written before the end, and is read;
        // what a process left behind writes after it is not, nor waited
        // for. A read that would wait ends it as well.
        for (int i = 0; i < 3; ++i) {
            if (fds[i].fd < 0) continue;
            for (std::size_t left = sys::heldBytes(fds[i].fd); left > 0 && fds[i].fd >= 0;) {
                const std::size_t got = take(i, left);
                if (got == 0) break;
                left -= got;
            }
        }
    }
    for (ChildStream* s : streams) sys::closeDescriptor(s->fd);
    sys::closeDescriptor(child.processFd);
    if (end.killFailure) {
        forwardTo = 0;
        end.stopSignal = stopSignal;
        end.stoppedAtTimeLimit = stopAtTimeLimit != 0;
        return end;
    }
    // A wait that failed leaves a child that nothing reads: it is ended.
    if (end.watchFailure) (void)sys::signalGroup(child.pid, SIGKILL);
    (void)sys::waitEnded(child.pid);
    // After a stop, what is left of its group goes too; its number is still
    // ours until the reap.
    if (stopping) (void)sys::signalGroup(child.pid, SIGKILL);
    forwardTo = 0;
    end.stopSignal = stopSignal;
    end.stoppedAtTimeLimit = stopAtTimeLimit != 0;
    end.reaped = sys::reap(child.pid);
    return end;
}

}  // namespace brelna::nightly
