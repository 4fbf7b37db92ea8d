// SPDX-License-Identifier: MIT
// Whether a board's BRELNA.CFG may steer its owner's run. BRELNA.CFG decides
// every other name of the run, so whoever may change it, or may change a
// directory on the way to it, steers the owner's run as well. The file is
// found as the run finds it, by the program's own walk (letter case, links
// of the owner's or root's only); every directory that walk passes through
// (from the board's directory, or from / where a link names an absolute
// path) and the one that holds the file must be the owner's or root's and
// writable by no one else, and so must the file. Then no third user can
// swap what was checked before the program opens it again.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace brelna::nightly {

// Run as the owner (after the switch), in the board's directory: the one
// line to say when the run is refused (it names the file or directory and
// the chmod or chown that helps), or nothing. A configuration the walk
// cannot reach or open for another reason is left to the run, which meets
// the same and reports it.
std::optional<std::string> configurationRefusal(uid_t owner, const std::string& ownerName);

// Who besides the owner may change an entry of this mode: those who may
// write it ("its group and others may write"; "" when no one may), whether
// it is sticky (counted for directories only), and the chmod operand that
// takes both away.
struct Changers {
    std::string writers;
    bool sticky = false;
    std::string chmod;
};
Changers changersOf(mode_t mode, bool countSticky);

// The way out of a refusal that the board's files allow: a board that
// others are meant to share runs as a user who may write it anyway.
extern const char orUser[];

}  // namespace brelna::nightly
