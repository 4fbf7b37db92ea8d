// SPDX-License-Identifier: MIT
// brelna-run --as-owner: a root scheduler runs the program as the user who
// owns the board's directory, so that a root run never works in a directory
// another user can change, and the owner's run is given nothing of root's.
#pragma once

#include <string>
#include <vector>

namespace brelna::nightly {

// What becoming the owner came to.
struct OwnerSwitch {
    // The wrapper has left root for the owner: the program is to run in a
    // session of its own, standard input nullInput, its output on pipes.
    bool switched = false;
    int nullInput = -1;  // /dev/null, close-on-exec, above the standard descriptors
    // The program's environment once switched, NAME=value each: the owner's
    // HOME, USER, LOGNAME and SHELL from his account; of root's only PATH,
    // TZ, LANG, LANGUAGE and LC_* (and a test build's ASAN_OPTIONS and
    // UBSAN_OPTIONS), so that nothing else root's shell or script set
    // reaches the owner's program.
    std::vector<std::string> environment;
    // Not empty: run nothing, say this line and end with status 1.
    std::string refusal;
};

// Started as root, makes this process the owner of its working directory for
// good: that user's uid, primary group and supplementary groups, after
// closing every descriptor above the standard ones, and no longer
// attachable by that user (its own standard descriptors are still root's).
// Refuses a directory whose owner has no account, a directory that others
// than its owner may change, and a BRELNA.CFG that others may change, or
// reach through a directory others may change (configuration_trust.h). Stays root
// when root owns the directory; started as any other user it changes
// nothing.
OwnerSwitch becomeOwnerOfWorkingDirectory();

// A descriptor moved above the standard ones, close-on-exec, so that in the
// owner's program it can take none of their numbers (the wrapper's own may
// be closed). -1 when it cannot be moved; fd itself is closed then too.
int aboveStandard(int fd);

}  // namespace brelna::nightly
