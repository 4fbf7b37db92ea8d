// SPDX-License-Identifier: MIT
#include "support/own_mounts.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace brelna::test {

namespace {

// Reads errno, so it has to be called straight after the system call that failed.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + " (it needs root): " + std::strerror(errno));
}

}  // namespace

void enterOwnMountNamespace() {
    static bool entered = false;
    if (entered) return;
    // Private, so that nothing mounted here reaches the namespace it came from.
    if (::unshare(CLONE_NEWNS) != 0) fail("a mount namespace of the test's own");
    // The copied mounts can still share events with the ones they were copied from; MS_REC cuts
    // that tie for all mounts below "/" as well.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("private mounts");
    // Set only once both calls have succeeded, so a failed attempt is not taken for an entered
    // namespace.
    entered = true;
}

void mountSmallDisk(const std::string& path, const std::string& size) {
    enterOwnMountNamespace();
    // A size of "16k" gives "size=16k,mode=0755".
    const std::string options = "size=" + size + ",mode=0755";
    if (::mount("brelna-test", path.c_str(), "tmpfs", 0, options.c_str()) != 0) fail("a small tmpfs on " + path);
}

void bindMount(const std::string& from, const std::string& at) {
    enterOwnMountNamespace();
    if (::mount(from.c_str(), at.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) fail("bind " + from + " on " + at);
}

// Unlike the mounting functions it does not enter the namespace first, so call it after one of
// them. MNT_DETACH lets it succeed while files there are still open.
bool unmount(const std::string& at) { return ::umount2(at.c_str(), MNT_DETACH) == 0; }

}  // namespace brelna::test
