// Names on the host: the working directory, the full form of a name against
// it, and the directory and entry that a full name stands for, each part
// found without regard to letter case and walked under the rule of the safe
// walk.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "core/file_name.h"
#include "host/errors.h"

namespace brelna::host {

// The process's working directory as drive C:'s current directory.
WorkingDirectory workingDirectory();

// fullFileName of a name against the working directory of this moment; a
// bad name fails at `where`.
FullName fullFileNameHere(std::string_view name, std::source_location where = std::source_location::current());

// The entry of the directory `directory` that a part of a name stands for:
// spelled exactly, else equal when both are upper-cased (ASCII letters; the
// first in byte order), else the part as it stands.
std::string entryFor(int directory, const std::string& part);

// Where a full name's last part is on the host: the directory that holds it,
// reached by the walk, and the host name of the part there ("" for the
// directory itself). Closes the directory when it goes.
struct HostPlace {
    int directory = -1;
    std::string entry;
    HostPlace() = default;
    HostPlace(const HostPlace&) = delete;
    HostPlace& operator=(const HostPlace&) = delete;
    ~HostPlace();
};

// Walks to the directory of a full name's last part. A directory that is
// missing, or no directory, is "Path not found"; any other refusal fails as
// opening the file for `purpose` would, at `where`.
void findPlace(const FullName& name, Purpose purpose, HostPlace& place, std::source_location where);

}  // namespace brelna::host
