// SPDX-License-Identifier: MIT
// Names on the host: the working directory, the full form of a name against
// it, and the directory and entry that a full name stands for, each part
// found without regard to letter case and walked under the rule of the safe
// walk.
#pragma once

#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "core/file_name.h"
#include "host/errors.h"
#include "host/safe_walk.h"

namespace brelna::host {

// The process's working directory as drive C:'s current directory.
WorkingDirectory workingDirectory();

// fullFileName of a name against the working directory of this moment; a
// bad name fails at `where`, concerning `file` when it is given.
FullName fullFileNameHere(std::string_view name, std::source_location where = std::source_location::current());
FullName fullFileNameHere(std::string_view name, const std::shared_ptr<const FileConcern>& file,
                          std::source_location where = std::source_location::current());

// The host path that a full name spells: "/" and its parts joined by "/",
// each as it stands (before the letter-case lookup); for a device name, the
// host file of the device ("/dev/stdout" for the screen, "" for none).
std::string spelledPath(const FullName& name);

// The host file of a device name: the standard descriptor it stands for (0
// or 1, else -1), or the path of its device file (nullptr for none).
struct DeviceFile {
    int standardFd = -1;
    const char* path = nullptr;
};
DeviceFile deviceFileOf(Device device);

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
    std::string path;  // the host path as the walk found it: each part as the lookup spelled it
    HostPlace() = default;
    HostPlace(const HostPlace&) = delete;
    HostPlace& operator=(const HostPlace&) = delete;
    ~HostPlace();
};

// Walks to the directory of a full name's last part, each directory on the
// way held to check's rule. A directory that is missing, or no directory,
// is "Path not found"; any other refusal fails by the file's own rules, at
// `where`, concerning `concern`. Before a refused step fails, failurePath
// (when given: the concern's path) is set to the path that failure names:
// the parts the walk found as they are spelled on disk, the part it was
// refused at as the lookup spelled it, then the rest as the name spells
// them.
void findPlace(const FullName& name, HostPlace& place, FileRules fileRules,
               const std::shared_ptr<const FileConcern>& concern, std::source_location where,
               const WalkCheck& check = {}, std::string* failurePath = nullptr);

}  // namespace brelna::host
