// SPDX-License-Identifier: MIT
// What a run may trust: the one place that decides whose links it follows,
// and which directories and which configuration file may decide where it
// reads and writes.
//
// A link is followed only when its owner is the user the program runs as,
// or root: no other user can choose where a name leads.
//
// A run as root trusts only what only root can change. A directory that it
// walks through, opens in or creates in, and the configuration file (which
// decides every other name), must be owned by root and writable by no one
// else: no group or other write bit, so a sticky world-writable directory
// such as /tmp is refused too. Otherwise a user who can write there could
// swap in a directory, a link or a configuration of her own and make root
// overwrite any file of the machine. A run as any other user can reach only
// what the kernel lets that user reach, and trusts every directory.
//
// The wrapper's run of a board as its owner holds the owner's configuration
// and the directories on the way to it to the root run's rule with the
// owner beside root: no third user may then swap what it checked before the
// owner's run opens it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace brelna::host {

// The rule a directory or the configuration file is held to.
struct TrustRule {
    bool checks = false;         // false: everything is trusted
    uid_t beside = 0;            // a user trusted as root is (root: no one else)
    bool refusesSticky = false;  // a sticky directory, one others are meant to write, is refused too
};

// The rule of this run: the root run's as root, none as any other user.
TrustRule runRule();

// The root run's rule with `owner` beside root, and no sticky directory.
TrustRule ownerRule(uid_t owner);

// Whether a link with status `link` (from the link itself) may be followed.
bool mayFollow(const struct stat& link);

// Whether a directory or the configuration file with status `st`, taken
// from its own open descriptor, passes the rule.
bool mayTrust(const struct stat& st, const TrustRule& rule = runRule());

}  // namespace brelna::host
