#include "nightly/as_owner.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace brelna::nightly {
namespace {

// The credentials the program is to run with.
struct Identity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary
    std::string who;            // for messages: "user bbs, uid 1000" or "uid 1000"
};

std::string failedCall(const char* call, int error) { return std::string(call) + ": " + std::strerror(error); }

// The owner of the directory: its passwd entry decides the groups; a uid
// without one keeps the directory's group and no supplementary groups.
// A failed lookup is a failure, never taken for a missing entry.
std::string ownerOf(const struct stat& dir, Identity& owner) {
    owner.uid = dir.st_uid;
    owner.gid = dir.st_gid;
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
    owner.who = std::string("user ") + entry.pw_name + ", " + owner.who;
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

std::string switchTo(const Identity& owner) {
    // Groups first: once the uid is no longer root, they can no longer be set.
    if (setgroups(owner.groups.size(), owner.groups.data()) != 0) return failedCall("setgroups", errno);
    if (setresgid(owner.gid, owner.gid, owner.gid) != 0) return failedCall("setresgid", errno);
    if (setresuid(owner.uid, owner.uid, owner.uid) != 0) return failedCall("setresuid", errno);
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
    // Capabilities kept across the change of uid (a parent's secure bits)
    // would leave root's powers with the owner's ids.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, sets) != 0) return failedCall("capget", errno);
    for (const __user_cap_data_struct& set : sets)
        if (set.effective != 0 || set.permitted != 0) return "capabilities are left after the change of user";
    return "";
}

}  // namespace

std::string becomeOwnerOfWorkingDirectory() {
    if (geteuid() != 0) return "";
    // The working directory itself, without looking up ".": root under the
    // service's capability set cannot search a directory of mode 0700 that
    // belongs to the board's user.
    struct stat dir {};
    if (fstatat(AT_FDCWD, "", &dir, AT_EMPTY_PATH) != 0)
        return std::string("cannot find the owner of the working directory: ") + std::strerror(errno);
    if (dir.st_uid == 0) return "";
    Identity owner;
    std::string failure = ownerOf(dir, owner);
    if (failure.empty()) failure = switchTo(owner);
    if (failure.empty()) failure = verify(owner);
    if (!failure.empty()) return "cannot run as the owner of the working directory (" + owner.who + "): " + failure;
    return "";
}

}  // namespace brelna::nightly
