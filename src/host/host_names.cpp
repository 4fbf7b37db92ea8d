// SPDX-License-Identifier: MIT
#include "host/host_names.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <optional>

#include "host/retry.h"
#include "host/safe_walk.h"

namespace brelna::host {

WorkingDirectory workingDirectory() {
    WorkingDirectory cwd;
    char buffer[PATH_MAX + 1];
    const char* got = retrying([&] { return ::getcwd(buffer, sizeof buffer); }, static_cast<char*>(nullptr));
    if (got != nullptr && buffer[0] == '/') {
        cwd.known = true;
        cwd.path = buffer;
    }
    return cwd;
}

FullName fullFileNameHere(std::string_view name, std::source_location where) {
    return fullFileName(name, workingDirectory(), where);
}

FullName fullFileNameHere(std::string_view name, const std::shared_ptr<const FileConcern>& file,
                          std::source_location where) {
    return fullFileName(name, workingDirectory(), where, file);
}

DeviceFile deviceFileOf(Device device) {
    switch (device) {
    case Device::Kybd: return {0, nullptr};
    case Device::Scrn:
    case Device::Cons: return {1, nullptr};
    case Device::Com1: return {-1, "/dev/ttyS0"};
    case Device::Com2: return {-1, "/dev/ttyS1"};
    case Device::Lpt1: return {-1, "/dev/lp0"};
    case Device::Lpt2: return {-1, "/dev/lp1"};
    case Device::Lpt3: return {-1, "/dev/lp2"};
    case Device::Pipe:
    case Device::None: break;
    }
    return {};
}

std::string spelledPath(const FullName& name) {
    if (name.device != Device::None) {
        const DeviceFile d = deviceFileOf(name.device);
        if (d.standardFd == 0) return "/dev/stdin";
        if (d.standardFd == 1) return "/dev/stdout";
        return d.path != nullptr ? d.path : "";
    }
    std::string path;
    for (const std::string& part : name.parts) {
        path += '/';
        path += part;
    }
    return path.empty() ? "/" : path;
}

HostPlace::~HostPlace() { closeDirectory(directory); }

namespace {

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace

// The entry of a host directory that a part of a name stands for: spelled
// exactly, else equal when both are upper-cased (the first in byte order),
// else the part as it stands. The directory listed is the one the walk
// reached, so that the entry found is the entry opened, and the walk has
// checked that the run may trust it before it is listed.
std::string entryFor(int directory, const std::string& part) {
    DIR* dir = listDirectory(directory);
    if (dir == nullptr) return part;
    const std::string wanted = upper(part);
    std::optional<std::string> best;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == part) {
            best = name;
            break;
        }
        if (upper(name) == wanted && (!best || name < *best)) best = name;
    }
    ::closedir(dir);
    return best.value_or(part);
}

// A name below the working directory is walked from there: the working
// directory itself is where the run was started.
void findPlace(const FullName& name, HostPlace& place, FileRules fileRules,
               const std::shared_ptr<const FileConcern>& concern, std::source_location where,
               const WalkCheck& check, std::string* failurePath) {
    if (name.drive != 'C' || name.workingDirectoryMissing)
        raiseRefused(Operation::Walk, {ErrnoClass::PathMissing, 0}, FileKind::Disk, fileRules, concern, where);
    const std::size_t count = name.parts.size();
    std::string& path = place.path;
    path.clear();
    // Refused at part `at`, spelled `entry` there: the path found so far,
    // then the rest of the name.
    auto failed = [&](int error, std::size_t at, const std::string& entry) {
        if (failurePath != nullptr && at < count) {
            std::string told = path + "/" + entry;
            for (std::size_t i = at + 1; i < count; ++i) told += "/" + name.parts[i];
            *failurePath = std::move(told);
        }
        raiseRefused(Operation::Walk, refusalOf(error), FileKind::Disk, fileRules, concern, where);
    };
    const WalkResult start = openStart(name.belowWorkingDirectory, check);
    if (start.error != 0) failed(start.error, count, {});
    place.directory = start.fd;
    // The path grows by one part for each part the walk takes.
    auto addPart = [&path](const std::string& part) {
        path += '/';
        path += part;
    };
    // The working directory's own parts as the system reported them.
    const std::size_t firstWalked = name.belowWorkingDirectory ? name.workingParts : 0;
    for (std::size_t i = 0; i < firstWalked && i + 1 < count; ++i) addPart(name.parts[i]);
    for (std::size_t i = firstWalked; i + 1 < count; ++i) {
        const std::string& part = name.parts[i];
        if (part.empty()) {  // two separators in a row: the same directory
            addPart(part);
            continue;
        }
        const std::string entry = i < name.workingParts ? part : entryFor(place.directory, part);
        const WalkResult next = openDirectory(place.directory, entry, check);
        if (next.error != 0) failed(next.error, i, entry);
        closeDirectory(place.directory);
        place.directory = next.fd;
        addPart(entry);
    }
    // A name of no parts stands for the root, one that ends in the working
    // directory's own parts for that directory: the entry "" is the
    // directory reached itself.
    if (count == 0 || (name.belowWorkingDirectory && count == name.workingParts)) {
        if (count > 0) addPart(name.parts.back());
        if (path.empty()) path = "/";
        return;
    }
    const std::string& last = name.parts.back();
    place.entry = count <= name.workingParts || last.empty() ? last : entryFor(place.directory, last);
    addPart(place.entry);
}

}  // namespace brelna::host
