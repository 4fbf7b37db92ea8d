// brelna-run --as-owner: a root scheduler runs the program as the user who
// owns the board's directory, so that a root run never works in a directory
// another user can change.
#pragma once

#include <string>

namespace brelna::nightly {

// Started as root, makes this process the owner of its working directory for
// good: that user's uid, primary group and supplementary groups, or, for a
// uid without a passwd entry, the directory's group and no supplementary
// groups. Stays root when root owns the directory; started as any other user
// it changes nothing. Every program started afterwards inherits the result.
// Gives "" when the process runs as it should, otherwise why it could not
// switch; the caller must then run nothing.
std::string becomeOwnerOfWorkingDirectory();

}  // namespace brelna::nightly
