// SPDX-License-Identifier: MIT
#include "nightly/explain.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "core/report_line.h"
#include "nightly/explaining.h"
#include "nightly/shell_word.h"

namespace brelna::nightly {

std::string quoted(std::string_view text) { return "\"" + shown(text) + "\""; }

std::string lineOf(const FileConcern& file) {
    return "line " + std::to_string(file.configurationLine) + " of BRELNA.CFG";
}

// Only an absolute path counts. A name left as the configuration spells it, such as D:\USERS.DAT,
// or an empty path does not, and fileText then tells the line that names the file instead.
bool isHostPath(const std::string& path) { return path.starts_with('/'); }

namespace {

bool endsInSeparator(const std::string& text) {
    return !text.empty() && (text.back() == '\\' || text.back() == '/' || text.back() == ':');
}

const char* fileWord(Subject s) {
    switch (s) {
    case Subject::Configuration: return "the configuration";
    case Subject::UserFile: return "the user file";
    case Subject::Bulletin: return "the bulletin";
    default: return "a file";
    }
}

// The general answer for a bad file name, given when hintFor finds no narrower cause in the line
// itself.
const char* eightThree =
    "every part of a name takes at most 8 characters, then a dot and at most 3 more, with no second dot and "
    "none of \" + , ; < = > [ ] | * ?; a full name takes at most 129 characters";

// No free file handle is told as what the open of that file is told as
// (File not found for BRELNA.CFG, Path/File access error for the user
// file), by the system's error that came with it.
const char* noFreeHandle =
    "the run had no free file handle (its limit of open files, ulimit -n or LimitNOFILE=, or the system's)";

// Picks the hint by failure code, then by action or subject where one code has several causes. An
// empty result means no hint, and explainReport then leaves out the "; hint:" part. The handle
// shortage is tested before the switch, since its codes would otherwise lead to the hints for a
// missing or refused file. The file pointer may be null, so it is followed only where the subject
// is the user file or the bulletin.
std::string hintFor(Explaining& e) {
    const FatalError& f = e.failure();
    const Subject subject = e.subject();
    const FileConcern* file = e.file();
    if ((f.systemError == EMFILE || f.systemError == ENFILE) &&
        (f.code == FailureCode::FileNotFound || f.code == FailureCode::PathFileAccessError))
        return noFreeHandle;
    switch (f.code) {
    case FailureCode::InputPastEndOfFile:
        // LF-only line ends are tested before the count is told, because the count would then be
        // lower than what an editor shows and mislead the operator.
        if (e.lines().lineEndsLfAlone) {
            const std::string hint = "its lines end with LF alone, so it reads as fewer lines: BRELNA.CFG needs CR LF "
                                     "line ends";
            const BoardFile& cfg = e.configurationAsFound();
            // The pattern \r*$ takes any CRs already at the line end, none included, and puts
            // exactly one there, so a line that already ends in CR LF does not get a second CR.
            // The command is given only when the file was found.
            return cfg.present ? hint + " (sed -i 's/\\r*$/\\r/' " + shellWord(cfg.path) + ")" : hint;
        }
        return "BRELNA.CFG has " + std::to_string(e.lines().lines.size()) +
               " line(s); it needs five, each ended by CR LF";
    case FailureCode::OutOfStringSpace:
        // A memory shortage and an overlong line share this code; only the action tells them
        // apart, so it is tested first.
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
            return "the full name of BRELNA.CFG is longer than 129 characters: the board's directory has too long a "
                   "path";
        return eightThree;
    case FailureCode::PermissionDenied:
        // A read-only file system arrives under the same code as a lock, and only the system error
        // separates them.
        if (f.systemError == EROFS) return readOnlyHint(e);
        return "another process (the board?) holds a lock on the file: run when it has let go of it";
    case FailureCode::DiskFull:
        return "the file system is full, or the user's disk quota or a file-size limit (ulimit -f) is reached";
    case FailureCode::TooManyFiles:
        return "the directory can take no new file, or the process had no free file handle";
    case FailureCode::PathNotFound:
        if (subject == Subject::UserFile || subject == Subject::Bulletin) {
            // The drive is tried first: when the line names a drive other than C:, looking for a
            // missing directory would send the operator the wrong way.
            if (const auto drive = otherDriveHint(e)) return *drive;
            return "a directory that " + lineOf(*file) + " names does not exist, or is no directory";
        }
        return "a directory on the way does not exist, or is no directory";
    case FailureCode::PathFileAccessError: return accessHint(e);
    case FailureCode::Overflow:
    case FailureCode::TypeMismatch:
    case FailureCode::DivisionByZero:
        // These three codes can come from the figures or from reading a number, so the action
        // chooses the hint.
        if (f.action == Action::Figures) return figuresHint(e);
        if (f.action == Action::Number)
            return subject == Subject::Configuration
                       ? "line 4 must be a number such as 100"
                       : "a user's birth date starts with a number too large, or with a type mark (% or &) that "
                         "its value does not fit";
        return "";
    case FailureCode::DeviceUnavailable:
        if (const auto drive = otherDriveHint(e)) return *drive;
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
    // No line names the configuration itself, so it never gets the "line N" part.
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

// Naming and creating are told as opening, since to the operator they are steps of one open. None
// ends up as "running".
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
        // Where char is signed, a byte such as 0xE9 is negative and would print as \xFFFFFFE9; the
        // conversion keeps it to two digits.
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 32 && c < 127) {
            out += ch;
        } else {
            // Four characters, such as \x0D, and the ending NUL.
            char b[5];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        }
    }
    return out;
}

// Walks both lists forward once. The channel position moves only on a match, so a report without a
// channel line doesn't disturb the next: reports A, B with channel B leave A bare and pair B. A
// channel line that matches no report stays at the front, and all reports after it go without
// facts. The result has one entry per reported failure, in order.
std::vector<Report> reportsOf(const std::vector<FatalError>& reported, const std::vector<FatalError>& channel) {
    std::vector<Report> reports;
    std::size_t next = 0;
    for (const FatalError& failure : reported) {
        Report r{failure, false};
        if (next < channel.size() && channel[next].code == failure.code &&
            channel[next].place.fileNumber == failure.place.fileNumber &&
            channel[next].place.line == failure.place.line) {
            // The channel's failure replaces the bare one whole, because it also carries the
            // action and file that the hints need.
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

// One report that leaves doubt makes the answer false. The test for empty is needed because all_of
// is true for an empty list.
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
        // Writing or closing with the bulletin, or with no known file, counts as possibly written.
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
    // Without facts there is no action or file to tell, so the line gives the address and message
    // and returns before any hint is sought.
    if (!report.withFacts) {
        const std::array<char, 9> address = addressOf(f.place);
        return line + "at address " + std::string(address.data(), address.size()) +
               ", which this build of brelna has not: " + message + " (is the wrapper of another build?)";
    }
    Explaining e{report, directory, ranAsRoot};
    const Action action = f.action;
    // These actions are told without a file name, as the stage itself is what failed.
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

// The directory is asked for once, so every line names the same one.
std::vector<std::string> explainReports(const std::vector<Report>& reports, bool ranAsRoot) {
    const std::string directory = boardDirectory();
    std::vector<std::string> lines;
    for (const Report& r : reports) lines.push_back(explainReport(r, directory, ranAsRoot));
    return lines;
}

}  // namespace brelna::nightly
