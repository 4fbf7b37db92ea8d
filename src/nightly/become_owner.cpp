// SPDX-License-Identifier: MIT
#include "nightly/become_owner.h"

#include <algorithm>

extern "C" char** environ;

namespace brelna::nightly {

namespace {

std::vector<gid_t> sortedUnique(std::vector<gid_t> groups) {
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    return groups;
}

// The process holds exactly the owner's credentials, and has no way back.
std::optional<SwitchFailure> verify(const Account& owner) {
    using Kind = SwitchFailure::Kind;
    sys::Credentials held;
    if (const sys::Failure f = sys::credentials(held)) return SwitchFailure{.kind = Kind::Call, .call = f};
    if (std::any_of(std::begin(held.uid), std::end(held.uid), [&](uid_t u) { return u != owner.uid; }))
        return SwitchFailure{.kind = Kind::UserIdsKept};
    if (std::any_of(std::begin(held.gid), std::end(held.gid), [&](gid_t g) { return g != owner.gid; }))
        return SwitchFailure{.kind = Kind::GroupIdsKept};
    if (sortedUnique(held.groups) != sortedUnique(owner.groups)) return SwitchFailure{.kind = Kind::GroupsKept};
    if (held.rootRegained) return SwitchFailure{.kind = Kind::RootRegained};
    if (held.dumpable) return SwitchFailure{.kind = Kind::Attachable};
    if (held.capabilities) return SwitchFailure{.kind = Kind::CapabilitiesKept};
    return std::nullopt;
}

}  // namespace

std::string switchFailureLine(const Account& owner, const SwitchFailure& failure) {
    using Kind = SwitchFailure::Kind;
    std::string why;
    switch (failure.kind) {
    case Kind::Call: why = sys::text(failure.call); break;
    case Kind::UserIdsKept: why = "the user ids did not change"; break;
    case Kind::GroupIdsKept: why = "the group ids did not change"; break;
    case Kind::GroupsKept: why = "the supplementary groups did not change"; break;
    case Kind::RootRegained: why = "root's uid could be taken back"; break;
    case Kind::Attachable: why = "the owner could attach to this process"; break;
    case Kind::CapabilitiesKept: why = "capabilities are left after the change of user"; break;
    }
    return "cannot run as the owner of the working directory (user " + owner.name + ", uid " +
           std::to_string(owner.uid) + "): " + why;
}

std::optional<SwitchFailure> becomeOwner(const Account& owner) {
    sys::Failure failed;
    // Groups first: once the uid is no longer root, they can no longer be set.
    if (sys::setGroups(owner.groups, failed) != 0 || sys::setIdentity(owner.uid, owner.gid, failed) != 0)
        return SwitchFailure{.kind = SwitchFailure::Kind::Call, .call = failed};
    // Every capability set emptied: the change of uid empties the
    // permitted, effective and ambient ones (unless a parent's secure bits
    // keep them), never the inheritable one, and root's (a container may
    // give it all) would reach a program with file capabilities.
    if (const int error = sys::dropCapabilities())
        return SwitchFailure{.kind = SwitchFailure::Kind::Call, .call = {"capset", error}};
    // The owner, now of the same uid, must not attach to this process or
    // take its descriptors out of it (ptrace, pidfd_getfd, /proc/PID/fd):
    // they are the pipes to the watcher.
    if (const int error = sys::forbidAttaching())
        return SwitchFailure{.kind = SwitchFailure::Kind::Call, .call = {"prctl", error}};
    return verify(owner);
}

std::vector<std::string> ownEnvironment() {
    std::vector<std::string> entries;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
    return entries;
}

std::vector<std::string> ownersEnvironment(const Account& owner) {
    std::vector<std::string> env = {"HOME=" + owner.home, "USER=" + owner.name, "LOGNAME=" + owner.name,
                                    "SHELL=" + owner.shell};
    for (const std::string& entry : ownEnvironment()) {
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "PATH" || name == "TZ" || name == "LANG" || name == "LANGUAGE" || name.starts_with("LC_") ||
            name == "ASAN_OPTIONS" || name == "UBSAN_OPTIONS")
            env.push_back(entry);
    }
    return env;
}

}  // namespace brelna::nightly
