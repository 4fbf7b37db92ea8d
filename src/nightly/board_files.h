// SPDX-License-Identifier: MIT
// The board's files as the wrapper looks at them, with the program's own
// code: BRELNA.CFG read as the run reads it, and the host paths of the
// places the program's walk reaches.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/failure.h"
#include "host/host_names.h"
#include "host/safe_walk.h"

namespace brelna::nightly {

// What BRELNA.CFG holds, read as the run reads it, for the hints that
// depend on its lines. Never fails: what cannot be read is not there.
struct ConfigurationLines {
    std::vector<std::string> lines;  // the lines read, at most five
    bool lineEndsLfAlone = false;    // a LF ends a line without a CR before it
};
ConfigurationLines readConfigurationLines();

// A file of the board as the wrapper finds it itself, by the program's walk
// under the run's own rule: BRELNA.CFG in the board's directory, the user
// file and the bulletin by the lines of BRELNA.CFG that name them. A path
// that a report or channel line gives is the program's word (the owner's,
// under --as-owner): a hint's command names only a file found here.
struct BoardFile {
    std::string path;       // its host path as the walk found it; "" when it found no place for it
    std::string directory;  // the host path of the directory that holds its name
    bool present = false;   // an entry is at its name
    struct stat entry {};   // that entry itself (a link as a link)
    bool known = false;     // what the entry names was looked at (a link followed under the rule)
    struct stat status {};  // of what it names
};

// The board's file of that subject (none for Subject::None or a device),
// each directory on the way held to check's rule (the run's own unless told
// otherwise), which leaves there the one it refuses.
BoardFile findBoardFile(Subject subject, const ConfigurationLines& lines, const host::WalkCheck& check = {});

// The path of a directory descriptor, as the system reports it.
std::string pathOfDirectory(int fd);

// The host path of a place the walk reached.
std::string pathOfPlace(const host::HostPlace& place);

// The process's working directory, or "." when it cannot be told.
std::string boardDirectory();

}  // namespace brelna::nightly
