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
void findPlace(const FullName& name, Purpose purpose, HostPlace& place, std::source_location where) {
    if (name.drive != 'C' || name.workingDirectoryMissing) raiseFailure(FailureCode::PathNotFound, where);
    auto failed = [&](int error) {
        raiseFailure(failureFor(Operation::Walk, purpose, errnoClassOf(error), FileKind::Disk), where);
    };
    const WalkResult start = openStart(name.belowWorkingDirectory);
    if (start.error != 0) failed(start.error);
    place.directory = start.fd;
    const std::size_t count = name.parts.size();
    for (std::size_t i = name.belowWorkingDirectory ? name.workingParts : 0; i + 1 < count; ++i) {
        const std::string& part = name.parts[i];
        if (part.empty()) continue;  // two separators in a row: the same directory
        const WalkResult next =
            openDirectory(place.directory, i < name.workingParts ? part : entryFor(place.directory, part));
        if (next.error != 0) failed(next.error);
        closeDirectory(place.directory);
        place.directory = next.fd;
    }
    // A name of no parts stands for the root, one that ends in the working
    // directory's own parts for that directory: the entry "" is the
    // directory reached itself.
    if (count == 0 || (name.belowWorkingDirectory && count == name.workingParts)) return;
    const std::string& last = name.parts.back();
    place.entry = count <= name.workingParts || last.empty() ? last : entryFor(place.directory, last);
}

}  // namespace brelna::host
