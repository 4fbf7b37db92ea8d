// SPDX-License-Identifier: MIT
#include "nightly/board_files.h"

#include <unistd.h>

#include <climits>

#include "config/configuration_file.h"
#include "config/settings.h"
#include "host/files.h"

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
