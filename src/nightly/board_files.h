// SPDX-License-Identifier: MIT
// The board's files as the wrapper looks at them, with the program's own
// code: BRELNA.CFG read as the run reads it, and the host paths of the
// places the program's walk reaches.
#pragma once

#include <string>
#include <vector>

#include "host/host_names.h"

namespace brelna::nightly {

// What BRELNA.CFG holds, read as the run reads it, for the hints that
// depend on its lines. Never fails: what cannot be read is not there.
struct ConfigurationLines {
    std::vector<std::string> lines;  // the lines read, at most five
    bool lineEndsLfAlone = false;    // a LF ends a line without a CR before it
};
ConfigurationLines readConfigurationLines();

// The path of a directory descriptor, as the system reports it.
std::string pathOfDirectory(int fd);

// The host path of a place the walk reached.
std::string pathOfPlace(const host::HostPlace& place);

// The process's working directory, or "." when it cannot be told.
std::string boardDirectory();

}  // namespace brelna::nightly
