// SPDX-License-Identifier: MIT
#include "nightly/board_files.h"

#include "config/configuration_file.h"
#include "config/settings.h"
#include "host/files.h"
#include "nightly/system.h"

namespace brelna::nightly {

// More than five lines of the longest the program takes: enough for every
// line it reads, and a bound on what a look holds in memory.
constexpr std::size_t configurationBytes = 8u << 20;

std::string pathOfDirectory(int fd) { return sys::pathOfDescriptor(fd); }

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
