// SPDX-License-Identifier: MIT
#include "nightly/as_owner.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "nightly/board_files.h"
#include "nightly/configuration_trust.h"

namespace brelna::nightly {
namespace {

// The credentials the program is to run with.
struct Identity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary
    std::string name;           // the account's name; "" for a uid without one
    std::string home;           // the account's home and shell
    std::string shell;
    std::string who;            // for messages: "user bbs, uid 1000" or "uid 1000"
};

extern "C" char** environ;

// The owner's environment, as a careful change of user builds it: the
// account's own names, and of root's only the search path and the time
// zone and language settings, which say nothing of root's; and the settings
// of the sanitizers of a test build, which a release build ignores.
std::vector<std::string> environmentOf(const Identity& owner) {
    std::vector<std::string> env = {"HOME=" + owner.home, "USER=" + owner.name, "LOGNAME=" + owner.name,
                                    "SHELL=" + owner.shell};
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "PATH" || name == "TZ" || name == "LANG" || name == "LANGUAGE" || name.starts_with("LC_") ||
            name == "ASAN_OPTIONS" || name == "UBSAN_OPTIONS")
            env.push_back(entry);
    }
    return env;
}

std::string failedCall(const char* call, int error) { return std::string(call) + ": " + std::strerror(error); }

// The owner of the directory and the groups of its account; a uid without a
// passwd entry is left without a name, and is refused by the caller. A
// failed lookup is a failure, never taken for a missing entry.
std::string ownerOf(const struct stat& dir, Identity& owner) {
    owner.uid = dir.st_uid;
    owner.who = "uid " + std::to_string(dir.st_uid);
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    for (;;) {
        int rc = getpwuid_r(dir.st_uid, &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (std::size_t{1} << 24)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // Not found is 0 with no entry; some sources say ENOENT or ESRCH.
        if (rc == ENOENT || rc == ESRCH) found = nullptr;
        else if (rc != 0) return failedCall("getpwuid_r", rc);
        break;
    }
    if (found == nullptr) return "";
    owner.gid = entry.pw_gid;
    owner.name = entry.pw_name;
    owner.home = entry.pw_dir != nullptr ? entry.pw_dir : "";
    owner.shell = entry.pw_shell != nullptr && entry.pw_shell[0] != '\0' ? entry.pw_shell : "/bin/sh";
    owner.who = "user " + owner.name + ", " + owner.who;
    int room = 32;
    for (;;) {
        owner.groups.resize(static_cast<std::size_t>(room));
        int count = room;
        if (getgrouplist(entry.pw_name, entry.pw_gid, owner.groups.data(), &count) >= 0) {
            owner.groups.resize(static_cast<std::size_t>(count));
            return "";
        }
        // count now says how many there are; grow at least twofold all the same.
        room = std::max(count, room * 2);
        if (room > 65536) return "getgrouplist: more groups than a process can have";
    }
}

std::string noAccount(const std::string& board, uid_t uid) {
    return "not run: the owner of " + board + ", uid " + std::to_string(uid) +
           ", has no account (no passwd entry); chown the board to the user who keeps it, or schedule it with "
           "User= in a drop-in";
}

// Whoever may write into the board's directory, or make a link or a
// BRELNA.CFG there, steers the owner's run: only the owner may.
std::string directoryRefusal(const std::string& board, const struct stat& dir) {
    const Changers c = changersOf(dir.st_mode, true);
    std::string who = c.writers.empty() ? "" : c.writers + " it";
    if (c.sticky) who += who.empty() ? "it is sticky" : " and it is sticky";
    if (who.empty()) return "";
    return "not run: " + board + " is not its owner's alone: " + who + "; chmod " + c.chmod + " " + board + orUser;
}

// Nothing that root's shell or script left open reaches the owner: every
// descriptor above the standard ones is closed, and the program's standard
// input is /dev/null instead of root's terminal.
std::string leaveRootsDescriptors(int& nullInput) {
    if (close_range(STDERR_FILENO + 1, ~0U, 0) != 0) return failedCall("close_range", errno);
    const int fd = open("/dev/null", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return failedCall("open /dev/null", errno);
    nullInput = aboveStandard(fd);
    if (nullInput < 0) return failedCall("fcntl", errno);
    return "";
}

std::string switchTo(const Identity& owner) {
    // Groups first: once the uid is no longer root, they can no longer be set.
    if (setgroups(owner.groups.size(), owner.groups.data()) != 0) return failedCall("setgroups", errno);
    if (setresgid(owner.gid, owner.gid, owner.gid) != 0) return failedCall("setresgid", errno);
    if (setresuid(owner.uid, owner.uid, owner.uid) != 0) return failedCall("setresuid", errno);
    // Every capability set emptied: the change of uid empties the
    // permitted, effective and ambient ones (unless a parent's secure bits
    // keep them), never the inheritable one, and root's (a container may
    // give it all) would reach a program with file capabilities.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capset, &header, none) != 0) return failedCall("capset", errno);
    // This process keeps root's terminal on its standard descriptors: the
    // owner, now of the same uid, must not attach to it or take them out of
    // it (ptrace, pidfd_getfd, /proc/PID/fd).
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return failedCall("prctl", errno);
    return "";
}

// The process holds exactly the owner's credentials, and has no way back.
std::string verify(const Identity& owner) {
    uid_t ruid = 0, euid = 0, suid = 0;
    gid_t rgid = 0, egid = 0, sgid = 0;
    if (getresuid(&ruid, &euid, &suid) != 0) return failedCall("getresuid", errno);
    if (ruid != owner.uid || euid != owner.uid || suid != owner.uid) return "the user ids did not change";
    if (getresgid(&rgid, &egid, &sgid) != 0) return failedCall("getresgid", errno);
    if (rgid != owner.gid || egid != owner.gid || sgid != owner.gid) return "the group ids did not change";
    int count = getgroups(0, nullptr);
    if (count < 0) return failedCall("getgroups", errno);
    std::vector<gid_t> held(static_cast<std::size_t>(count));
    count = getgroups(count, held.data());
    if (count < 0) return failedCall("getgroups", errno);
    held.resize(static_cast<std::size_t>(count));
    std::vector<gid_t> wanted = owner.groups;
    std::sort(held.begin(), held.end());
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    held.erase(std::unique(held.begin(), held.end()), held.end());
    if (held != wanted) return "the supplementary groups did not change";
    if (setuid(0) == 0) return "root's uid could be taken back";
    if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) return "the owner could attach to this process";
    // Capabilities kept across the change of uid (a parent's secure bits)
    // would leave root's powers with the owner's ids. With the inheritable
    // set empty, so is the ambient one, which is never more than it.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, sets) != 0) return failedCall("capget", errno);
    for (const __user_cap_data_struct& set : sets)
        if (set.effective != 0 || set.permitted != 0 || set.inheritable != 0)
            return "capabilities are left after the change of user";
    return "";
}

}  // namespace

int aboveStandard(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    return moved;
}

OwnerSwitch becomeOwnerOfWorkingDirectory() {
    OwnerSwitch result;
    if (geteuid() != 0) return result;
    // The working directory itself, without looking up ".": root under the
    // service's capability set cannot search a directory of mode 0700 that
    // belongs to the board's user.
    struct stat dir {};
    if (fstatat(AT_FDCWD, "", &dir, AT_EMPTY_PATH) != 0) {
        result.refusal = std::string("cannot find the owner of the working directory: ") + std::strerror(errno);
        return result;
    }
    if (dir.st_uid == 0) return result;
    const std::string board = boardDirectory();
    Identity owner;
    std::string failure = ownerOf(dir, owner);
    if (failure.empty() && owner.name.empty()) {
        result.refusal = noAccount(board, dir.st_uid);
        return result;
    }
    if (failure.empty()) {
        result.refusal = directoryRefusal(board, dir);
        if (!result.refusal.empty()) return result;
        failure = leaveRootsDescriptors(result.nullInput);
    }
    if (failure.empty()) failure = switchTo(owner);
    if (failure.empty()) failure = verify(owner);
    if (!failure.empty()) {
        result.refusal = "cannot run as the owner of the working directory (" + owner.who + "): " + failure;
        return result;
    }
    result.switched = true;
    result.environment = environmentOf(owner);
    if (auto refused = configurationRefusal(owner.uid, owner.name)) result.refusal = *refused;
    return result;
}

}  // namespace brelna::nightly
