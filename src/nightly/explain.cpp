#include "nightly/explain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "host/host_names.h"
#include "host/trust.h"
#include "nightly/accounts.h"
#include "stats/numeric_value.h"

namespace brelna::nightly {

namespace {

std::string quoted(std::string_view text) { return "\"" + shown(text) + "\""; }

// The configuration line a file's name comes from.
const char* lineOf(Subject s) {
    switch (s) {
    case Subject::UserFile: return "line 2 of BRELNA.CFG";
    case Subject::Bulletin: return "line 3 of BRELNA.CFG";
    default: return "";
    }
}

const char* fileWord(Subject s) {
    switch (s) {
    case Subject::Configuration: return "the configuration";
    case Subject::UserFile: return "the user file";
    case Subject::Bulletin: return "the bulletin";
    default: return "a file";
    }
}

bool endsInSeparator(const std::string& text) {
    return !text.empty() && (text.back() == '\\' || text.back() == '/' || text.back() == ':');
}

// The parent directory of a host path.
std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A word for a command in a hint, as a shell takes it: quoted where it holds
// anything but the plain characters of a path.
std::string shellWord(std::string_view text) {
    bool plain = !text.empty();
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (!(std::isalnum(c) != 0 || std::string_view("_-./:@%+=,").find(ch) != std::string_view::npos)) plain = false;
    }
    if (plain) return shown(text);
    std::string word = "'";
    for (char ch : text) word += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return shown(word + "'");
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
// the configuration, that the root-run rule refuses.
std::optional<Refusal> rootRunRefusal(const std::string& directory, const ConfigurationLook& configuration,
                                      const FileLook& file) {
    if (auto why = untrustedByRoot(directory, false)) return why;
    if (!configuration.path.empty())
        if (auto why = untrustedByRoot(configuration.path, true)) return why;
    if (!file.full || file.full->device != Device::None || file.full->drive != 'C') return std::nullopt;
    // The directories from where the walk starts down to the file's own,
    // each part found as the walk finds it.
    const FullName& name = *file.full;
    std::size_t first = 0;
    std::string dir = "/";
    if (name.belowWorkingDirectory) {
        first = name.workingParts;
        dir = directory;
    } else if (auto why = untrustedByRoot(dir, false)) {
        return why;
    }
    for (std::size_t i = first; i + 1 < name.parts.size(); ++i) {
        const std::string& part = name.parts[i];
        if (part.empty()) continue;
        dir = (dir == "/" ? "" : dir) + "/" + (i < name.workingParts ? part : entryAt(dir, part));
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
std::string rootRunHint(const Refusal& refused, const std::string& directory, const ConfigurationLook& configuration) {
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
    if (!configuration.path.empty() && ::lstat(configuration.path.c_str(), &cfg) == 0 && cfg.st_uid != 0)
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

// The drive of a name on a drive other than C: (which this machine has not).
std::optional<char> otherDrive(const FileLook& file) {
    if (file.full) {
        if (file.full->device == Device::None && file.full->drive != 'C') return file.full->drive;
        return std::nullopt;
    }
    // A relative name on another drive cannot be put in full form.
    if (file.name.size() >= 2 && file.name[1] == ':') {
        const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(file.name[0])));
        if (drive != 'C') return drive;
    }
    return std::nullopt;
}

std::string otherDriveHint(char drive, Subject subject) {
    return "the name is on drive " + shown(std::string(1, drive)) +
           ":, and this machine has only drive C: (C:\\ is /): leave the drive out of " +
           (subject == Subject::Bulletin ? "line 3" : "line 2") + ", or write C:";
}

const char* eightThree =
    "every part of a name takes at most 8 characters, then a dot and at most 3 more, with no second dot and "
    "none of \" + , ; < = > [ ] | * ?; a full name takes at most 129 characters";

std::string hintFor(const Concern& c, const std::string& directory, const ConfigurationLook& configuration,
                    const FileLook& file, bool ranAsRoot) {
    const Subject subject = c.subject;
    const auto line = [&](std::size_t n) { return n <= configuration.lines.size() ? configuration.lines[n - 1] : ""; };
    switch (c.failure.code) {
    case FailureCode::InputPastEndOfFile:
        if (configuration.lineEndsLfAlone)
            return "its lines end with LF alone, so it reads as fewer lines: BRELNA.CFG needs CR LF line ends "
                   "(sed -i 's/\\r*$/\\r/' " +
                   shellWord(configuration.path.empty() ? "BRELNA.CFG" : configuration.path) + ")";
        return "BRELNA.CFG has " + std::to_string(configuration.lines.size()) +
               " line(s); it needs five, each ended by CR LF";
    case FailureCode::OutOfStringSpace:
        if (c.site != nullptr && c.site->action == Action::Memory)
            return "the run ran out of memory: raise the limit it is given (ulimit -v, MemoryMax=)";
        if (subject == Subject::Configuration)
            return "line " + std::to_string(configuration.lines.size() + 1) +
                   " of BRELNA.CFG is longer than a line of it may be (is it the right file?)";
        return "";
    case FailureCode::InternalError:
        return "a fault of brelna itself, not of the board: a stage left a file open, which the run then closed "
               "with all its bytes; please report it with this line";
    case FailureCode::FileNotFound:
        if (subject == Subject::Configuration)
            return "there is no BRELNA.CFG in " + directory + ": the run looks for it in the directory it is started in";
        return "";
    case FailureCode::BadFileName:
        if (subject == Subject::UserFile && !line(2).empty() && !endsInSeparator(line(2)))
            return "line 2 (" + quoted(line(2)) +
                   ") is put in front of USERS.DAT as it stands: a directory there needs its final \\ (" +
                   quoted(line(2) + "\\") + ")";
        if (subject == Subject::Bulletin && (line(3).empty() || endsInSeparator(line(3))))
            return "line 3 names the bulletin without .BBS, and must end in a file name (BDAY)";
        if (subject == Subject::Configuration)
            return "the full name of BRELNA.CFG is longer than 129 characters: the board's directory has too long a path";
        return eightThree;
    case FailureCode::PermissionDenied: {
        struct statvfs fs {};
        if (!file.path.empty() && ::statvfs(parentOf(file.path).c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0)
            return "the file system is mounted read-only";
        return "another process (the board?) holds a lock on the file: run when it has let go of it";
    }
    case FailureCode::DiskFull:
        return "the file system is full, or the user's disk quota or a file-size limit (ulimit -f) is reached";
    case FailureCode::TooManyFiles:
        return "the directory can take no new file, or the process had no free file handle";
    case FailureCode::PathNotFound:
        if (subject == Subject::UserFile || subject == Subject::Bulletin) {
            if (const auto drive = otherDrive(file)) return otherDriveHint(*drive, subject);
            return std::string("a directory that ") + lineOf(subject) + " names does not exist, or is no directory";
        }
        return "a directory on the way does not exist, or is no directory";
    case FailureCode::PathFileAccessError: {
        if (ranAsRoot)
            if (const auto refused = rootRunRefusal(directory, configuration, file))
                return rootRunHint(*refused, directory, configuration);
        struct stat st {};
        if (!file.path.empty() && ::lstat(file.path.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode) && st.st_uid != ::geteuid() && st.st_uid != 0)
                return "it is a symbolic link of another user's (" + shown(userText(st.st_uid)) +
                       "), which the run does not follow";
            if (S_ISDIR(st.st_mode)) return "it is a directory";
            if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0 && subject != Subject::Configuration)
                return "the file is read-only (its owner may not write it): chmod u+w " + shellWord(file.path);
        }
        return "the run's user may not open it, or may not search a directory on the way";
    }
    case FailureCode::Overflow:
    case FailureCode::TypeMismatch:
    case FailureCode::DivisionByZero:
        if (c.site != nullptr && c.site->action == Action::Figures) {
            if (file.createdByRun) {
                const std::string named = line(2).empty()
                                              ? std::string("is empty, which names the board's directory,")
                                              : "names " + quoted(line(2)) + ",";
                return "no user was counted: this run created an empty user file " + shown(file.path) +
                       ": line 2 of BRELNA.CFG " + named +
                       " and there was none there (does line 2 name the directory of the board's user file?)";
            }
            return "no user was counted: the user file" + (file.path.empty() ? "" : " " + shown(file.path)) +
                   " has no whole 1024-byte record, or every user's level is at or above line 4 (" + quoted(line(4)) +
                   ")";
        }
        if (c.site != nullptr && c.site->action == Action::Number)
            return subject == Subject::Configuration
                       ? "line 4 must be a number such as 100"
                       : "a user's birth date starts with a number too large, or with a type mark (% or &) that "
                         "its value does not fit";
        return "";
    case FailureCode::DeviceUnavailable:
        if (const auto drive = otherDrive(file)) return otherDriveHint(*drive, subject);
        return "it names a device this machine does not have, or a FIFO that nothing reads";
    default: return "";
    }
}

// Whether line 4's value fails as the report does: else the number was a birth date.
bool lineFourFails(const ConfigurationLook& configuration, FailureCode code) {
    if (configuration.lines.size() < 4) return false;
    try {
        numericValue(configuration.lines[3]);
    } catch (const FatalError& e) {
        return e.code == code;
    }
    return false;
}

// The file as the line names it: by its host path, and where it comes from.
std::string fileText(const FileLook& file) {
    std::string text = fileWord(file.subject);
    if (!file.path.empty()) {
        text += " " + file.path;
        if (file.subject != Subject::Configuration) text += std::string(" (") + lineOf(file.subject) + ")";
    } else if (file.subject != Subject::Configuration) {
        text += std::string(" that ") + lineOf(file.subject) + " names";
        if (!file.name.empty()) text += " (" + quoted(file.name) + ")";
    }
    return text;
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

std::vector<Concern> concernsOf(const std::vector<std::string>& reports) {
    std::vector<Concern> concerns;
    for (const std::string& text : reports) {
        const auto failure = parseReport(text);
        if (!failure) continue;
        Concern c;
        c.failure = *failure;
        c.site = raiseSiteAt(failure->place);
        if (c.site != nullptr) {
            c.subject = c.site->subject;
            // The ending closes the file that was open when the run failed;
            // a file whose opening failed is not open.
            if (c.subject == Subject::OpenFile && !concerns.empty() && concerns.back().site != nullptr &&
                concerns.back().site->action != Action::Opening)
                c.subject = concerns.back().subject;
        }
        concerns.push_back(c);
    }
    return concerns;
}

bool bulletinUnwritten(const std::vector<Concern>& concerns) {
    const auto unwritten = [](const Concern& c) {
        if (c.site == nullptr) return false;
        switch (c.site->action) {
        case Action::Opening:
        case Action::Reading:
        case Action::Figures:
        case Action::Number: return true;
        case Action::Writing:
        case Action::Closing: return c.subject == Subject::Configuration || c.subject == Subject::UserFile;
        default: return false;
        }
    };
    return !concerns.empty() && std::all_of(concerns.begin(), concerns.end(), unwritten);
}

std::string explainConcern(const Concern& c, const std::string& directory, const ConfigurationLook& configuration,
                           const FileLook& file, bool ranAsRoot) {
    std::string line = "in " + directory + ": ";
    const std::string message(messageText(c.failure.code));
    if (c.site == nullptr) {
        char address[16];
        std::snprintf(address, sizeof address, "%04X:%04X", static_cast<unsigned>(c.failure.place.fileNumber),
                      static_cast<unsigned>(c.failure.place.line));
        return line + "at address " + address + ", which this build of brelna has not: " + message +
               " (is the wrapper of another build?)";
    }
    const Action action = c.site->action;
    Concern concern = c;
    if (action == Action::Figures || action == Action::Memory || action == Action::ProgramFault) {
        line += actionName(action);
    } else if (action == Action::Number) {
        concern.subject = lineFourFails(configuration, c.failure.code) ? Subject::Configuration : Subject::UserFile;
        if (concern.subject == Subject::Configuration)
            line += "taking the value of line 4 of BRELNA.CFG, the exclusion level (" +
                    quoted(configuration.lines[3]) + ")";
        else
            line += "taking the value of a birth date in " + fileText(file);
    } else if (c.subject == Subject::OpenFile) {
        line += std::string(actionName(action)) + " a file still open";
    } else {
        line += actionName(action);
        // The line being read when the configuration ran out or overflowed.
        if (c.subject == Subject::Configuration && action == Action::Reading &&
            (c.failure.code == FailureCode::InputPastEndOfFile || c.failure.code == FailureCode::OutOfStringSpace))
            line += " line " + std::to_string(configuration.lines.size() + 1) + " of";
        line += " " + fileText(file);
    }
    line += ": " + message;
    const std::string hint = hintFor(concern, directory, configuration, file, ranAsRoot);
    if (!hint.empty()) line += "; hint: " + hint;
    return line;
}

BoardBefore lookBeforeRun() {
    BoardBefore before;
    try {
        const FileLook file = lookAtFile(Subject::Configuration, ConfigurationLook{});
        if (file.entry != FileLook::Entry::Present || !S_ISREG(file.status.st_mode)) return before;
        const FileLook users = lookAtFile(Subject::UserFile, lookAtConfiguration());
        before.userFileMissing = users.entry == FileLook::Entry::Missing && !users.path.empty();
        before.userFilePath = users.path;
    } catch (...) {
        return {};  // memory ran short: nothing is known
    }
    return before;
}

std::vector<std::string> explainReports(const std::vector<std::string>& reports, bool ranAsRoot,
                                        const BoardBefore& before) {
    const std::vector<Concern> concerns = concernsOf(reports);
    const std::string directory = boardDirectory();
    const ConfigurationLook configuration = lookAtConfiguration();
    std::vector<std::string> lines;
    for (const Concern& c : concerns) {
        Subject subject = c.subject;
        // A number that is no line 4 is a birth date: of the user file; the
        // figures are the user file's too.
        const bool figures = c.site != nullptr && c.site->action == Action::Figures;
        if (c.site != nullptr && (c.site->action == Action::Number || figures)) subject = Subject::UserFile;
        FileLook file = lookAtFile(subject, configuration);
        file.createdByRun = figures && before.userFileMissing && file.path == before.userFilePath &&
                            file.entry == FileLook::Entry::Present && S_ISREG(file.status.st_mode) &&
                            file.status.st_size == 0;
        lines.push_back(explainConcern(c, directory, configuration, file, ranAsRoot));
    }
    return lines;
}

}  // namespace brelna::nightly
