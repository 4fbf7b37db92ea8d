// SPDX-License-Identifier: MIT
#include "nightly/board_files.h"

#include <unistd.h>

#include <climits>
#include <optional>

#include <fcntl.h>

#include "bulletin_file/bulletin_file.h"
#include "config/configuration_file.h"
#include "config/settings.h"
#include "host/files.h"
#include "host/in_place.h"

namespace brelna::nightly {

// More than five lines of the longest the program takes: enough for every
// line it reads, and a bound on what a look holds in memory.
constexpr std::size_t configurationBytes = 8u << 20;

std::string pathOfDirectory(int fd) {
    char buffer[PATH_MAX + 1];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buffer, PATH_MAX);
    if (n <= 0) return "";
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string pathOfPlace(const host::HostPlace& place) {
    std::string dir = pathOfDirectory(place.directory);
    if (place.entry.empty()) return dir;
    return (dir == "/" ? "" : dir) + "/" + place.entry;
}

namespace {

// The name the run gives the file of that subject, from the lines it read.
std::optional<std::string> nameOf(Subject subject, const ConfigurationLines& lines) {
    switch (subject) {
    case Subject::Configuration: return "BRELNA.CFG";
    case Subject::UserFile:
        if (lines.lines.size() >= 2) return lines.lines[1] + "USERS.DAT";
        break;
    case Subject::Bulletin:
        if (lines.lines.size() >= 3) return bulletinFileName(lines.lines[2]);
        break;
    case Subject::None: break;
    }
    return std::nullopt;
}

// The status of what a descriptor of the walk names; false when it cannot be told.
bool looked(const host::WalkResult& opened, struct stat& st) {
    if (opened.fd < 0) return false;
    const bool known = host::statOf(opened.fd, st) == 0;
    host::closeDescriptor(opened.fd);
    return known;
}

}  // namespace

BoardFile findBoardFile(Subject subject, const ConfigurationLines& lines, const host::WalkCheck& check) {
    BoardFile found;
    const std::optional<std::string> name = nameOf(subject, lines);
    if (!name) return found;
    host::HostPlace place;
    try {
        const FullName full = host::fullFileNameHere(*name);
        if (full.device != Device::None) return found;
        host::findPlace(full, place, configurationRules(), nullptr, std::source_location::current(),
                        check);
    } catch (const FatalError&) {
        return found;  // a bad name, another drive, or a walk that went no further
    }
    found.path = place.path;
    found.directory = pathOfDirectory(place.directory);
    // The entry itself: O_PATH opens a link as the link.
    found.present = looked(host::openEntry(place.directory, place.entry, O_PATH), found.entry);
    if (!found.present) return found;
    if (!S_ISLNK(found.entry.st_mode)) {
        found.known = true;
        found.status = found.entry;
        return found;
    }
    // Where the link leads, followed as the run follows it; opened as the
    // run opens a file, so that nothing waits and no terminal becomes ours.
    found.known =
        looked(host::openEntry(place.directory, place.entry, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, check), found.status);
    return found;
}

std::string boardDirectory() {
    const WorkingDirectory cwd = host::workingDirectory();
    return cwd.known ? cwd.path : ".";
}

ConfigurationLines readConfigurationLines() {
    ConfigurationLines look;
    std::string bytes;
    try {
        std::shared_ptr<FileConcern> concern;
        host::Handle h = openConfiguration(concern);
        char buffer[host::bufferSize * 16];
        for (std::size_t n; bytes.size() < configurationBytes && (n = host::readNext(h, buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, n);
        host::closeFile(h);
    } catch (const FatalError&) {
        // What could be read is what the run read too.
    }
    TextSource source;
    source.data = bytes.data();
    source.size = bytes.size();
    try {
        while (look.lines.size() < 5) look.lines.push_back(readTextLine(source));
    } catch (const FatalError&) {
    }
    for (std::size_t i = bytes.find('\n'); i != std::string::npos; i = bytes.find('\n', i + 1)) {
        if (i == 0 || bytes[i - 1] != '\r') {
            look.lineEndsLfAlone = true;
            break;
        }
    }
    return look;
}

}  // namespace brelna::nightly
