// SPDX-License-Identifier: MIT
// The hints about where a file is: a name on a drive this machine has not
// (and whether its directory is missing on C: as well), a write refused by
// a read-only file system or by the unit's sandbox, and a user file with no
// user in it.
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>

#include "bulletin_file/bulletin_file.h"
#include "config/configuration_file.h"
#include "host/files.h"
#include "nightly/explaining.h"
#include "nightly/shell_word.h"

namespace brelna::nightly {
namespace {

// The unit instance that runs a board, as systemd escapes its directory
// ("/srv/bbs" is srv-bbs): the parts joined by "-", and every byte but
// letters, digits, ":", "_" and a "." that does not start the name as \xNN.
std::string instanceOf(const std::string& directory) {
    std::string escaped;
    const std::size_t begin = directory.find_first_not_of('/');
    const std::size_t end = directory.find_last_not_of('/');
    if (begin == std::string::npos) return "-";
    for (std::size_t i = begin; i <= end; ++i) {
        const auto c = static_cast<unsigned char>(directory[i]);
        if (c == '/') {
            if (directory[i - 1] != '/') escaped += '-';  // a run of slashes is one
        } else if (std::isalnum(c) != 0 || c == ':' || c == '_' || (c == '.' && i != begin)) {
            escaped += static_cast<char>(c);
        } else {
            static constexpr char hex[] = "0123456789abcdef";
            escaped += "\\x";
            escaped += hex[c >> 4];
            escaped += hex[c & 0xF];
        }
    }
    return escaped;
}

bool below(const std::string& path, const std::string& directory) {
    return path == directory || path.starts_with(directory == "/" ? directory : directory + "/");
}

// The drive a line names when it is not C: (which this machine has not).
std::optional<char> driveOf(const std::string& text) {
    if (text.size() < 2 || text[1] != ':') return std::nullopt;
    const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (drive == 'C' || drive < 'A' || drive > 'Z') return std::nullopt;
    return drive;
}

// The directory that the name of the line holds, with its drive left out,
// when that is missing on C: as well: the whole fix then makes it too.
std::optional<std::string> missingOnC(Subject subject, const std::string& withoutDrive) {
    const std::string name = subject == Subject::UserFile ? withoutDrive + "USERS.DAT" : bulletinFileName(withoutDrive);
    FullName full;
    try {
        full = host::fullFileNameHere(name);
    } catch (const FatalError&) {
        return std::nullopt;
    }
    if (full.device != Device::None || full.parts.empty()) return std::nullopt;
    try {
        host::HostPlace place;
        host::findPlace(full, place, configurationRules(), nullptr, std::source_location::current());
    } catch (const FatalError& e) {
        if (e.code != FailureCode::PathNotFound) return std::nullopt;
        full.parts.pop_back();
        return host::spelledPath(full);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> otherDriveHint(Explaining& e) {
    const FileConcern* file = e.file();
    if (file == nullptr || (e.subject() != Subject::UserFile && e.subject() != Subject::Bulletin)) return std::nullopt;
    const std::uint8_t n = file->configurationLine;
    // The line as the wrapper reads it, where it names the same drive; else
    // the told line, in the text alone.
    const std::string own = e.line(n);
    const bool ownLine = driveOf(own).has_value() && own == file->lineText;
    const std::optional<char> drive = driveOf(ownLine ? own : file->lineText);
    if (!drive) return std::nullopt;
    std::string hint = "the name is on drive " + shown(std::string(1, *drive)) +
                       ":, and this machine has only drive C: (C:\\ is /): leave the drive out of line " +
                       std::to_string(n);
    const BoardFile& cfg = e.configurationAsFound();
    if (ownLine && cfg.present)
        hint += " (sed -i '" + std::to_string(n) + "s/^" + shown(own.substr(0, 2)) + "//' " + shellWord(cfg.path) + ")";
    hint += ", or write C:";
    if (!ownLine) return hint;
    if (const auto missing = missingOnC(e.subject(), own.substr(2)))
        hint += "; its directory is missing on C: as well: mkdir -p " + shellWord(*missing);
    return hint;
}

std::string readOnlyHint(Explaining& e) {
    // systemd gives every service an INVOCATION_ID: the run is under the
    // unit, whose sandbox lets it write in the board's directory alone.
    const BoardFile& found = e.concernedFile();
    if (std::getenv("INVOCATION_ID") != nullptr && !found.directory.empty() && !below(found.directory, e.directory))
        return "the unit's sandbox keeps " + shown(found.directory) +
               " read-only, as it keeps everything but the board's directory: add it in a drop-in (systemctl edit " +
               shellWord("brelna@" + instanceOf(e.directory) + ".service") + ", then [Service] ReadWritePaths=" +
               shown(found.directory) + ")";
    return "the file system is mounted read-only";
}

std::string figuresHint(Explaining& e) {
    const FileConcern* users = e.file();
    if (users != nullptr && users->subject == Subject::UserFile && users->createdByRun) {
        const std::string named = users->lineText.empty() ? std::string("is empty, which names the board's directory,")
                                                          : "names " + quoted(users->lineText) + ",";
        return "no user was counted: this run created an empty user file " + shown(users->path) +
               " (0 bytes): line 2 of BRELNA.CFG " + named +
               " and there was none there (does line 2 name the directory of the board's user file?)";
    }
    // The user file as the wrapper finds it: its size says what it holds.
    const BoardFile found = findBoardFile(Subject::UserFile, e.lines());
    if (found.known && S_ISREG(found.status.st_mode) && found.status.st_size < 1024) {
        const std::string size = found.status.st_size == 0
                                     ? std::string("is empty (0 bytes)")
                                     : "holds " + std::to_string(found.status.st_size) +
                                           " bytes, less than one 1024-byte record";
        return "no user was counted: the user file " + shown(found.path) + " " + size +
               " (does line 2 of BRELNA.CFG name the board's user file?)";
    }
    const std::string path = users != nullptr ? users->path : "";
    return "no user was counted: the user file" + (path.empty() ? "" : " " + shown(path)) +
           " has no whole 1024-byte record, or every user's level is at or above line 4 (" + quoted(e.line(4)) + ")";
}

}  // namespace brelna::nightly
