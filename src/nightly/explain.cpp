// SPDX-License-Identifier: MIT
#include "nightly/explain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "core/report_line.h"
#include "host/host_names.h"
#include "host/trust.h"
#include "nightly/accounts.h"
#include "nightly/board_files.h"
#include "nightly/shell_word.h"

namespace brelna::nightly {

namespace {

std::string quoted(std::string_view text) { return "\"" + shown(text) + "\""; }

const char* fileWord(Subject s) {
    switch (s) {
    case Subject::Configuration: return "the configuration";
    case Subject::UserFile: return "the user file";
    case Subject::Bulletin: return "the bulletin";
    default: return "a file";
    }
}

// "line 2 of BRELNA.CFG": the line that names the file.
std::string lineOf(const FileConcern& file) {
    return "line " + std::to_string(file.configurationLine) + " of BRELNA.CFG";
}

// A path the walk found or the name spells on this machine, rather than a
// name that has none (on another drive, or no valid name at all).
bool isHostPath(const std::string& path) { return path.starts_with('/'); }

bool endsInSeparator(const std::string& text) {
    return !text.empty() && (text.back() == '\\' || text.back() == '/' || text.back() == ':');
}

// What the root-run rule refused: a directory, or the configuration.
struct Refusal {
    std::string path;
    bool isConfiguration = false;
    struct stat status {};
};

// The refusal of one directory or the configuration by a run as root, or
// none: the program's own rule decides, this only says which part failed.
std::optional<Refusal> untrustedByRoot(const std::string& path, bool isConfiguration) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    if (!isConfiguration && !S_ISDIR(st.st_mode)) return std::nullopt;
    if (host::mayTrust(st)) return std::nullopt;
    return Refusal{path, isConfiguration, st};
}

// The host entry a part of a name stands for in the directory at path, as
// the run's walk finds it (letter case), or the part itself.
std::string entryAt(const std::string& path, const std::string& part) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return part;
    std::string entry = host::entryFor(fd, part);
    ::close(fd);
    return entry;
}

// For a run as root: the first directory it walks through or opens in, or
// the configuration, that the root-run rule refuses. The file's directories
// are those from where the walk starts (the board's directory for a file
// below it, else /) down to its own, each part found as the walk finds it.
std::optional<Refusal> rootRunRefusal(const std::string& directory, const std::string& configurationPath,
                                      const std::string& path) {
    if (auto why = untrustedByRoot(directory, false)) return why;
    if (!configurationPath.empty())
        if (auto why = untrustedByRoot(configurationPath, true)) return why;
    if (!isHostPath(path)) return std::nullopt;
    std::string dir = "/";
    std::string_view rest = std::string_view(path).substr(1);
    if (path.starts_with(directory + "/")) {
        dir = directory;
        rest = std::string_view(path).substr(directory.size() + 1);
    } else if (auto why = untrustedByRoot(dir, false)) {
        return why;
    }
    for (std::size_t slash; (slash = rest.find('/')) != std::string_view::npos; rest.remove_prefix(slash + 1)) {
        const std::string part(rest.substr(0, slash));
        if (part.empty()) continue;
        dir = (dir == "/" ? "" : dir) + "/" + entryAt(dir, part);
        if (auto why = untrustedByRoot(dir, false)) return why;
    }
    return std::nullopt;
}

// chmod's operand that takes away the group and other write bits a mode has.
std::string writeBitsOf(mode_t mode) {
    std::string who;
    if ((mode & S_IWGRP) != 0) who += "g";
    if ((mode & S_IWOTH) != 0) who += "o";
    return who + "-w";
}

// What the rule refused and what to do about it. The board's files
// belonging to a user while root owns its directory is the common case:
// brelna-run --as-owner stays root in a directory that root owns, so what
// helps is to give the directory to that user.
std::string rootRunHint(const Refusal& refused, const std::string& directory, const std::string& configurationPath) {
    const struct stat& st = refused.status;
    std::string why = std::string(refused.isConfiguration ? "BRELNA.CFG " : "the directory ") + shown(refused.path);
    const std::optional<std::string> owner = st.st_uid != 0 ? userName(st.st_uid) : std::nullopt;
    if (st.st_uid != 0)
        why += " is owned by " +
               (owner ? shown(*owner) : "uid " + std::to_string(st.st_uid) + ", which has no account");
    else if ((st.st_mode & S_IWOTH) != 0)
        why += " may be written by every user";
    else
        why += " may be written by its group " + shown(groupText(st.st_gid));
    why = "a run as root trusts only directories that root owns and no one else may write, and a BRELNA.CFG "
          "that root owns: " + why;

    struct stat board {};
    const bool boardIsRoots = ::lstat(directory.c_str(), &board) == 0 && board.st_uid == 0;
    if (refused.path == directory && st.st_uid != 0) {
        if (owner) return why + "; run the board as " + shown(*owner) + ", or with brelna-run --as-owner";
        return why + "; give the directory to the board's user: chown USER: " + shellWord(directory);
    }
    // Whose the board is: the owner of BRELNA.CFG, else of what was refused.
    std::optional<std::string> user;
    struct stat cfg {};
    if (!configurationPath.empty() && ::lstat(configurationPath.c_str(), &cfg) == 0 && cfg.st_uid != 0)
        user = userName(cfg.st_uid);
    if (!user) user = owner;
    if (boardIsRoots && user) {
        std::string give = "chown " + shellWord(*user) + ": " + shellWord(directory);
        if ((board.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            give += " and chmod " + writeBitsOf(board.st_mode) + " " + shellWord(directory);
        return why + "; give the board's directory to " + shown(*user) + " (" + give +
               "): brelna-run --as-owner then runs the board as " + shown(*user);
    }
    if (st.st_uid != 0) return why + "; give it to root: chown root: " + shellWord(refused.path);
    if ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) != 0)
        return why + "; it is shared, as /tmp is: keep the board's files in a directory of their own";
    return why + "; take that write access away: chmod " + writeBitsOf(st.st_mode) + " " + shellWord(refused.path);
}

// The drive a line names when it is not C: (which this machine has not).
std::optional<char> otherDrive(const FileConcern& file) {
    const std::string& text = file.lineText;
    if (text.size() < 2 || text[1] != ':') return std::nullopt;
    const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (drive == 'C' || drive < 'A' || drive > 'Z') return std::nullopt;
    return drive;
}

std::string otherDriveHint(char drive, const FileConcern& file) {
    return "the name is on drive " + shown(std::string(1, drive)) +
           ":, and this machine has only drive C: (C:\\ is /): leave the drive out of line " +
           std::to_string(file.configurationLine) + ", or write C:";
}

const char* eightThree =
    "every part of a name takes at most 8 characters, then a dot and at most 3 more, with no second dot and "
    "none of \" + , ; < = > [ ] | * ?; a full name takes at most 129 characters";

// The facts of one report, and what the hints look at, read once.
struct Explaining {
    const Report& report;
    const std::string& directory;
    bool ranAsRoot;
    std::optional<ConfigurationLines> configuration{};

    const FatalError& failure() const { return report.failure; }
    const FileConcern* file() const { return report.failure.file.get(); }
    Subject subject() const { return subjectOf(report); }
    const ConfigurationLines& lines() {
        if (!configuration) configuration = readConfigurationLines();
        return *configuration;
    }
    std::string line(std::size_t n) {
        return n <= lines().lines.size() ? lines().lines[n - 1] : "";
    }
    std::string path() const { return file() != nullptr ? file()->path : ""; }
    // BRELNA.CFG as the walk finds it in the board's directory, where the
    // run looks for it: never a path of the channel line's, which the
    // program writes (as the board's owner under --as-owner) and which the
    // hints' commands for the operator must not take.
    std::string configurationPath() const { return directory + "/" + entryAt(directory, "BRELNA.CFG"); }
};

std::string figuresHint(Explaining& e) {
    const FileConcern* users = e.file();
    if (users != nullptr && users->subject == Subject::UserFile && users->createdByRun) {
        const std::string named = users->lineText.empty() ? std::string("is empty, which names the board's directory,")
                                                          : "names " + quoted(users->lineText) + ",";
        return "no user was counted: this run created an empty user file " + shown(users->path) +
               ": line 2 of BRELNA.CFG " + named +
               " and there was none there (does line 2 name the directory of the board's user file?)";
    }
    const std::string path = users != nullptr ? users->path : "";
    return "no user was counted: the user file" + (path.empty() ? "" : " " + shown(path)) +
           " has no whole 1024-byte record, or every user's level is at or above line 4 (" + quoted(e.line(4)) + ")";
}

// No free file handle is told as what the open of that file is told as
// (File not found for BRELNA.CFG, Path/File access error for the user
// file), by the system's error that came with it.
const char* noFreeHandle =
    "the run had no free file handle (its limit of open files, ulimit -n or LimitNOFILE=, or the system's)";

std::string hintFor(Explaining& e) {
    const FatalError& f = e.failure();
    const Subject subject = e.subject();
    const FileConcern* file = e.file();
    if ((f.systemError == EMFILE || f.systemError == ENFILE) &&
        (f.code == FailureCode::FileNotFound || f.code == FailureCode::PathFileAccessError))
        return noFreeHandle;
    switch (f.code) {
    case FailureCode::InputPastEndOfFile:
        if (e.lines().lineEndsLfAlone)
            return "its lines end with LF alone, so it reads as fewer lines: BRELNA.CFG needs CR LF line ends "
                   "(sed -i 's/\\r*$/\\r/' " +
                   shellWord(e.configurationPath()) + ")";
        return "BRELNA.CFG has " + std::to_string(e.lines().lines.size()) +
               " line(s); it needs five, each ended by CR LF";
    case FailureCode::OutOfStringSpace:
        if (f.action == Action::Memory)
            return "the run ran out of memory: raise the limit it is given (ulimit -v, MemoryMax=)";
        if (subject == Subject::Configuration)
            return "line " + std::to_string(e.lines().lines.size() + 1) +
                   " of BRELNA.CFG is longer than a line of it may be (is it the right file?)";
        return "";
    case FailureCode::InternalError:
        return "a fault of brelna itself, not of the board: a stage left a file open, which the run then closed "
               "with all its bytes; please report it with this line";
    case FailureCode::FileNotFound:
        if (subject == Subject::Configuration)
            return "there is no BRELNA.CFG in " + e.directory +
                   ": the run looks for it in the directory it is started in";
        return "";
    case FailureCode::BadFileName:
        if (subject == Subject::UserFile && !file->lineText.empty() && !endsInSeparator(file->lineText))
            return "line 2 (" + quoted(file->lineText) +
                   ") is put in front of USERS.DAT as it stands: a directory there needs its final \\ (" +
                   quoted(file->lineText + "\\") + ")";
        if (subject == Subject::Bulletin && (file->lineText.empty() || endsInSeparator(file->lineText)))
            return "line 3 names the bulletin without .BBS, and must end in a file name (BDAY)";
        if (subject == Subject::Configuration)
            return "the full name of BRELNA.CFG is longer than 129 characters: the board's directory has too long a path";
        return eightThree;
    case FailureCode::PermissionDenied:
        if (f.systemError == EROFS) return "the file system is mounted read-only";
        return "another process (the board?) holds a lock on the file: run when it has let go of it";
    case FailureCode::DiskFull:
        return "the file system is full, or the user's disk quota or a file-size limit (ulimit -f) is reached";
    case FailureCode::TooManyFiles:
        return "the directory can take no new file, or the process had no free file handle";
    case FailureCode::PathNotFound:
        if (subject == Subject::UserFile || subject == Subject::Bulletin) {
            if (const auto drive = otherDrive(*file)) return otherDriveHint(*drive, *file);
            return "a directory that " + lineOf(*file) + " names does not exist, or is no directory";
        }
        return "a directory on the way does not exist, or is no directory";
    case FailureCode::PathFileAccessError: {
        if (e.ranAsRoot) {
            // Found once: each look lists the board's directory.
            const std::string configurationPath = e.configurationPath();
            if (const auto refused = rootRunRefusal(e.directory, configurationPath, e.path()))
                return rootRunHint(*refused, e.directory, configurationPath);
        }
        struct stat st {};
        const std::string path = e.path();
        if (isHostPath(path) && ::lstat(path.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode) && st.st_uid != ::geteuid() && st.st_uid != 0)
                return "it is a symbolic link of another user's (" + shown(userText(st.st_uid)) +
                       "), which the run does not follow";
            if (S_ISDIR(st.st_mode)) return "it is a directory";
            if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0 && subject != Subject::Configuration)
                return "the file is read-only (its owner may not write it): chmod u+w " + shellWord(path);
        }
        return "the run's user may not open it, or may not search a directory on the way";
    }
    case FailureCode::Overflow:
    case FailureCode::TypeMismatch:
    case FailureCode::DivisionByZero:
        if (f.action == Action::Figures) return figuresHint(e);
        if (f.action == Action::Number)
            return subject == Subject::Configuration
                       ? "line 4 must be a number such as 100"
                       : "a user's birth date starts with a number too large, or with a type mark (% or &) that "
                         "its value does not fit";
        return "";
    case FailureCode::DeviceUnavailable:
        if (file != nullptr)
            if (const auto drive = otherDrive(*file)) return otherDriveHint(*drive, *file);
        return "it names a device this machine does not have, or a FIFO that nothing reads";
    default: return "";
    }
}

// The file as the line names it: by its host path, and where it comes
// from; a file without one by the line that names it, and the name the run
// gave it.
std::string fileText(const FileConcern* file) {
    if (file == nullptr) return fileWord(Subject::None);
    std::string text = fileWord(file->subject);
    const bool named = file->subject != Subject::Configuration && file->configurationLine != 0;
    if (isHostPath(file->path)) {
        text += " " + shown(file->path);
        if (named) text += " (" + lineOf(*file) + ")";
    } else if (named) {
        text += " that " + lineOf(*file) + " names";
        if (!file->path.empty()) text += " (" + quoted(file->path) + ")";
    }
    return text;
}

const char* actionText(Action a) {
    switch (a) {
    case Action::Naming:
    case Action::Opening:
    case Action::Creating: return "opening";
    case Action::Reading: return "reading";
    case Action::Writing: return "writing";
    case Action::Closing: return "closing";
    case Action::Number: return "taking the value of a number";
    case Action::Figures: return "working out the figures";
    case Action::Memory: return "running short of memory";
    case Action::ProgramFault: return "ending the run with a file still open";
    case Action::None: break;
    }
    return "running";
}

}  // namespace

std::string shown(std::string_view text) {
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 32 && c < 127) {
            out += ch;
        } else {
            char b[5];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        }
    }
    return out;
}

std::vector<Report> reportsOf(const std::vector<FatalError>& reported, const std::vector<FatalError>& channel) {
    std::vector<Report> reports;
    std::size_t next = 0;
    for (const FatalError& failure : reported) {
        Report r{failure, false};
        if (next < channel.size() && channel[next].code == failure.code &&
            channel[next].place.fileNumber == failure.place.fileNumber &&
            channel[next].place.line == failure.place.line) {
            r.failure = channel[next++];
            r.withFacts = true;
        }
        reports.push_back(std::move(r));
    }
    return reports;
}

Subject subjectOf(const Report& report) {
    return report.withFacts && report.failure.file != nullptr ? report.failure.file->subject : Subject::None;
}

bool bulletinUnwritten(const std::vector<Report>& reports) {
    const auto unwritten = [](const Report& r) {
        if (!r.withFacts) return false;
        switch (r.failure.action) {
        case Action::Naming:
        case Action::Opening:
        case Action::Creating:
        case Action::Reading:
        case Action::Figures:
        case Action::Number: return true;
        case Action::Writing:
        case Action::Closing: return subjectOf(r) == Subject::Configuration || subjectOf(r) == Subject::UserFile;
        default: return false;
        }
    };
    return !reports.empty() && std::all_of(reports.begin(), reports.end(), unwritten);
}

std::string explainReport(const Report& report, const std::string& directory, bool ranAsRoot) {
    std::string line = "in " + directory + ": ";
    const FatalError& f = report.failure;
    const std::string message(messageText(f.code));
    if (!report.withFacts) {
        const std::array<char, 9> address = addressOf(f.place);
        return line + "at address " + std::string(address.data(), address.size()) +
               ", which this build of brelna has not: " + message + " (is the wrapper of another build?)";
    }
    Explaining e{report, directory, ranAsRoot};
    const Action action = f.action;
    if (action == Action::Figures || action == Action::Memory || action == Action::ProgramFault) {
        line += actionText(action);
    } else if (action == Action::Number && e.subject() == Subject::Configuration) {
        line += "taking the value of line 4 of BRELNA.CFG, the exclusion level (" + quoted(e.file()->lineText) + ")";
    } else if (action == Action::Number) {
        line += "taking the value of a birth date in " + fileText(e.file());
    } else {
        line += actionText(action);
        // The line being read when the configuration ran out or overflowed.
        if (e.subject() == Subject::Configuration && action == Action::Reading &&
            (f.code == FailureCode::InputPastEndOfFile || f.code == FailureCode::OutOfStringSpace))
            line += " line " + std::to_string(e.lines().lines.size() + 1) + " of";
        line += " " + fileText(e.file());
    }
    line += ": " + message;
    const std::string hint = hintFor(e);
    if (!hint.empty()) line += "; hint: " + hint;
    return line;
}

std::vector<std::string> explainReports(const std::vector<Report>& reports, bool ranAsRoot) {
    const std::string directory = boardDirectory();
    std::vector<std::string> lines;
    for (const Report& r : reports) lines.push_back(explainReport(r, directory, ranAsRoot));
    return lines;
}

}  // namespace brelna::nightly
