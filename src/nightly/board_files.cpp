#include "nightly/board_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "bulletin_file/bulletin_file.h"
#include "config/configuration_file.h"
#include "config/settings.h"
#include "host/files.h"
#include "user_file/user_file_open.h"

namespace brelna::nightly {

namespace {

// More than five lines of the longest the program takes: enough for every
// line it reads, and a bound on what a look holds in memory.
constexpr std::size_t configurationBytes = 8u << 20;

// The file's own rules for a refused walk, as the run's stage has them.
host::FileRules rulesOf(Subject s) {
    switch (s) {
    case Subject::UserFile: return userFileRules();
    case Subject::Bulletin: return bulletinRules();
    default: return configurationRules();
    }
}

}  // namespace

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

std::string spelledPath(const FullName& full) {
    std::string path;
    for (const std::string& part : full.parts) path += "/" + part;
    return path.empty() ? "/" : path;
}

std::string boardDirectory() {
    const WorkingDirectory cwd = host::workingDirectory();
    return cwd.known ? cwd.path : ".";
}

ConfigurationLook lookAtConfiguration() {
    ConfigurationLook look;
    const FileLook file = lookAtFile(Subject::Configuration, look);
    look.path = file.path;
    std::string bytes;
    try {
        std::shared_ptr<FileConcern> concern;
        host::Handle h = openConfiguration(concern);
        char buffer[host::bufferSize * 16];
        try {
            for (std::size_t n; bytes.size() < configurationBytes && (n = host::readNext(h, buffer, sizeof buffer)) > 0;)
                bytes.append(buffer, n);
        } catch (const FatalError& e) {
            look.failure = e;  // a failed read gives the file up itself
        }
        if (!look.failure) host::closeFile(h);
    } catch (const FatalError& e) {
        if (!look.failure) look.failure = e;
    }
    if (look.failure) return look;
    TextSource source;
    source.data = bytes.data();
    source.size = bytes.size();
    try {
        while (look.lines.size() < 5) look.lines.push_back(readTextLine(source));
    } catch (const FatalError& e) {
        look.failure = e;
    }
    for (std::size_t i = bytes.find('\n'); i != std::string::npos; i = bytes.find('\n', i + 1)) {
        if (i == 0 || bytes[i - 1] != '\r') {
            look.lineEndsLfAlone = true;
            break;
        }
    }
    return look;
}

FileLook lookAtFile(Subject subject, const ConfigurationLook& configuration) {
    FileLook look;
    look.subject = subject;
    switch (subject) {
    case Subject::Configuration: look.name = "BRELNA.CFG"; break;
    case Subject::UserFile:
        if (configuration.lines.size() < 3) return look;
        look.name = configuration.lines[1] + "USERS.DAT";
        break;
    case Subject::Bulletin:
        if (configuration.lines.size() < 4) return look;
        look.name = configuration.lines[2] + ".BBS";
        break;
    default: return look;
    }
    try {
        look.full = host::fullFileNameHere(look.name);
    } catch (const FatalError& e) {
        look.failure = e;
        return look;
    }
    if (look.full->device != Device::None) {
        look.path = look.full->text;
        return look;
    }
    // Another drive has no host path (its walk fails): its name is all there is to tell.
    if (look.full->drive == 'C') look.path = spelledPath(*look.full);
    try {
        host::HostPlace place;
        host::findPlace(*look.full, place, rulesOf(subject), nullptr, std::source_location::current());
        look.found = true;
        const std::string path = pathOfPlace(place);
        if (!path.empty()) look.path = path;
        // A name that ends in a separator names no file.
        if (!place.entry.empty()) {
            if (::fstatat(place.directory, place.entry.c_str(), &look.status, AT_SYMLINK_NOFOLLOW) == 0)
                look.entry = FileLook::Entry::Present;
            else if (errno == ENOENT)
                look.entry = FileLook::Entry::Missing;
        }
    } catch (const FatalError& e) {
        look.failure = e;
    }
    return look;
}

}  // namespace brelna::nightly
