// SPDX-License-Identifier: MIT
// Walking a name one part at a time on directory descriptors, so that no
// symbolic link that another user planted is followed, and no directory
// that the run may not trust is used. The rules are those of host/trust.h:
// a link that they do not let the run follow, and a directory that they do
// not let it trust, are refused with EACCES. Each step acts on a descriptor
// that the step before opened, never on a path, so a link or a directory
// swapped in after a check is never the one that is used. Part of
// the file layer: failures come back as errno values, for the layer's one
// mapping onto the run's failures.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "host/trust.h"

namespace brelna::host {

// A descriptor, or the errno of the call that failed (fd -1).
struct WalkResult {
    int fd = -1;
    int error = 0;
};

// The directory that a walk's rule refused, kept open (O_PATH) so that what
// is said about it is about the directory the walk met; closed when it goes.
struct Untrusted {
    int fd = -1;
    struct stat status {};
    Untrusted() = default;
    Untrusted(const Untrusted&) = delete;
    Untrusted& operator=(const Untrusted&) = delete;
    ~Untrusted();
};

// What a walk holds each directory it passes through to (the run's own rule
// unless told otherwise), and where it leaves the one that rule refused
// (nowhere when `refused` is null). A refusal is EACCES either way.
struct WalkCheck {
    TrustRule rule = runRule();
    Untrusted* refused = nullptr;
};

// A directory descriptor (O_PATH) of the working directory or of the root,
// once the run may trust it.
WalkResult openStart(bool workingDirectory, const WalkCheck& check = {});

// The directory `name` below `dir`, a link there followed under the rule,
// once the run may trust it (every directory on the way as well). A
// part that is missing or no directory gives ENOENT or ENOTDIR; too many
// links in a row give ELOOP. An empty name stands for `dir` itself.
WalkResult openDirectory(int dir, const std::string& name, const WalkCheck& check = {});

// Opens `name` in `dir` with `flags` (never following a link by itself),
// a link there followed under the rule. A creation (O_CREAT, always with
// O_EXCL) is made only at `name` itself, never at a link's target. An empty
// name stands for `dir` itself.
WalkResult openEntry(int dir, const std::string& name, int flags, mode_t mode = 0, const WalkCheck& check = {});

// The directory (O_PATH) that holds the file `name` in `dir` names: `dir`
// itself, or the directory where a link there leads, followed under the
// rule as openEntry follows it. Whoever may change that directory may put
// another file at the name.
WalkResult openHolder(int dir, const std::string& name, const WalkCheck& check = {});
// A listing of the directory `dir`, or nullptr when it cannot be read.
DIR* listDirectory(int dir);

// Closes a descriptor of the walk; nothing was written through it, so its
// close has nothing to report.
void closeDirectory(int fd);

}  // namespace brelna::host
