// The board's files as the program names them, looked at by the wrapper
// with the program's own code: BRELNA.CFG read line by line as the run reads
// it, and each file's name put in full form and walked to on the host, links
// and letter case as the run takes them. The program's functions raise a
// FatalError; here each is caught where it is called and kept as what the
// look met.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "core/failure.h"
#include "core/file_name.h"
#include "host/host_names.h"
#include "nightly/raise_table.h"

namespace brelna::nightly {

struct ConfigurationLook {
    std::string path;                         // its host path as the walk found it
    std::optional<FatalError> failure;        // what opening or reading it met
    std::vector<std::string> lines;           // the lines read, at most five
    bool lineEndsLfAlone = false;             // a LF ends a line without a CR before it
};

ConfigurationLook lookAtConfiguration();

// A file of the run, named from the configuration.
struct FileLook {
    Subject subject = Subject::None;
    std::string name;                   // as the run builds it: line 2 + "USERS.DAT" and so on
    std::optional<FullName> full;       // its full form, unless naming it failed
    std::optional<FatalError> failure;  // what naming it or walking to it met
    std::string path;                   // its host path: as the walk found it, else as the name spells it
    bool found = false;                 // the walk reached its directory
    // What stands at its name there, the last link not followed: known only
    // once the walk reached the directory and the look at the entry answered.
    enum class Entry { Unknown, Missing, Present };
    Entry entry = Entry::Unknown;
    struct stat status {};              // the entry's, when Present
    // Nothing stood at its name before the run, and an empty file does now:
    // the run created it (set by the explanations, which looked before).
    bool createdByRun = false;
};

// Looks for the configuration's file of that subject (Configuration,
// UserFile or Bulletin); a configuration that could not be read names none.
FileLook lookAtFile(Subject subject, const ConfigurationLook& configuration);

// The path of a directory descriptor, as the system reports it.
std::string pathOfDirectory(int fd);

// The host path of a place the walk reached.
std::string pathOfPlace(const host::HostPlace& place);

// The host path that a full name spells, without looking at the host.
std::string spelledPath(const FullName& full);

// The process's working directory, or "." when it cannot be told.
std::string boardDirectory();

}  // namespace brelna::nightly
