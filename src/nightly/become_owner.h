// SPDX-License-Identifier: MIT
// The owner's side of a run becoming the board's owner for good: his uid,
// his primary group and his supplementary groups, no way back to root, no
// capability left, and nothing of his able to attach to it. Only a child
// of the process root started does this; that process stays root's.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "nightly/accounts.h"
#include "nightly/system.h"

namespace brelna::nightly {

// What kept the switch from being whole.
struct SwitchFailure {
    enum class Kind { Call, UserIdsKept, GroupIdsKept, GroupsKept, RootRegained, Attachable, CapabilitiesKept };
    Kind kind = Kind::Call;
    sys::Failure call{};  // for Kind::Call
};

// The line that tells it: "cannot run as the owner of the working
// directory (user bbs, uid 1000): setgroups: Operation not permitted".
std::string switchFailureLine(const Account& owner, const SwitchFailure& failure);

// Switches this process to the account, and checks that it holds exactly
// its credentials and cannot go back.
std::optional<SwitchFailure> becomeOwner(const Account& owner);

// The owner's program's environment, as a careful change of user builds it:
// the account's HOME, USER, LOGNAME and SHELL; of root's only PATH, TZ,
// LANG, LANGUAGE and LC_* (and a test build's ASAN_OPTIONS and
// UBSAN_OPTIONS, which a release build ignores).
std::vector<std::string> ownersEnvironment(const Account& owner);

// The environment as it is, NAME=value each.
std::vector<std::string> ownEnvironment();

}  // namespace brelna::nightly
