// SPDX-License-Identifier: MIT
#include "fault/sweep_model.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace brelna::test::sweep {
namespace {

// ---- The rules of failure (see sweep_model.h) ------------------------------

const char* const fileNotFound = "File not found";
const char* const pathNotFound = "Path not found";
const char* const accessError = "Path/File access error";
const char* const permissionDenied = "Permission denied";
const char* const tooManyFiles = "Too many files";
const char* const diskFull = "Disk full";
const char* const deviceIoError = "Device I/O error";
const char* const diskNotReady = "Disk not ready";
const char* const mediaError = "Disk-media error";
const char* const deviceUnavailable = "Device unavailable";

// Outcomes that are no message: the call is made again ("retry"), the missing
// file is created (and, here, found made meanwhile: "create"), the user file
// is tried in the next way of opening ("fallback").
const char* const retry = "retry";
const char* const create = "create";
const char* const fallback = "fallback";

// What a refusal with each errno means for each way a call fails. The open
// columns are those of the opening table (a hardware report first: write
// protection, sharing, no unit, not ready, medium type, any other); the last
// two are a read, seek, lock probe or close of an open file, and a write, truncation
// or the close of a file that was written, where only a write taken in part
// is "Disk full".
struct Row {
    const char* error;
    const char* openConfiguration;
    const char* openUserFile;
    const char* createUserFile;
    const char* openBulletin;
    const char* createBulletin;
    const char* reading;
    const char* writing;
};
const Row rules[] = {
    // errno          configuration   user file     create user   bulletin      create bull.  reading        writing
    {"ENOENT",        fileNotFound,   create,       fileNotFound, create,       tooManyFiles, accessError,   accessError},
    {"ENOTDIR",       pathNotFound,   pathNotFound, pathNotFound, pathNotFound, pathNotFound, accessError,   accessError},
    {"ELOOP",         pathNotFound,   pathNotFound, pathNotFound, pathNotFound, pathNotFound, accessError,   accessError},
    {"EACCES",        accessError,    fallback,     accessError,  accessError,  accessError,  accessError,   accessError},
    {"EPERM",         accessError,    fallback,     accessError,  accessError,  accessError,  accessError,   accessError},
    {"EISDIR",        accessError,    fallback,     accessError,  accessError,  accessError,  accessError,   accessError},
    {"EAGAIN",        permissionDenied, fallback,   permissionDenied, permissionDenied, permissionDenied, permissionDenied, permissionDenied},
    {"ETXTBSY",       permissionDenied, fallback,   permissionDenied, permissionDenied, permissionDenied, permissionDenied, permissionDenied},
    {"EROFS",         permissionDenied, fallback,   permissionDenied, permissionDenied, permissionDenied, permissionDenied, permissionDenied},
    {"ENOSPC",        fileNotFound,   accessError,  tooManyFiles, tooManyFiles, tooManyFiles, accessError,   diskFull},
    {"EDQUOT",        fileNotFound,   accessError,  tooManyFiles, tooManyFiles, tooManyFiles, accessError,   diskFull},
    {"EFBIG",         fileNotFound,   accessError,  accessError,  tooManyFiles, tooManyFiles, accessError,   diskFull},
    {"EPIPE",         fileNotFound,   accessError,  accessError,  tooManyFiles, tooManyFiles, accessError,   diskFull},
    {"EMFILE",        fileNotFound,   accessError,  accessError,  tooManyFiles, tooManyFiles, accessError,   accessError},
    {"ENFILE",        fileNotFound,   accessError,  accessError,  tooManyFiles, tooManyFiles, accessError,   accessError},
    {"EIO",           deviceIoError,  deviceIoError, deviceIoError, deviceIoError, deviceIoError, deviceIoError, deviceIoError},
    {"ENOMEDIUM",     diskNotReady,   diskNotReady, diskNotReady, diskNotReady, diskNotReady, diskNotReady,  diskNotReady},
    {"EMEDIUMTYPE",   mediaError,     mediaError,   mediaError,   mediaError,   mediaError,   mediaError,    mediaError},
    {"ENXIO",         deviceUnavailable, deviceUnavailable, deviceUnavailable, deviceUnavailable, deviceUnavailable, deviceUnavailable, deviceUnavailable},
    {"ENODEV",        deviceUnavailable, deviceUnavailable, deviceUnavailable, deviceUnavailable, deviceUnavailable, deviceUnavailable, deviceUnavailable},
    {"EINTR",         retry,          retry,        retry,        retry,        retry,        retry,         retry},
    {"EINVAL",        fileNotFound,   accessError,  accessError,  tooManyFiles, tooManyFiles, accessError,   accessError},
};

const Row& rowOf(const std::string& error) {
    for (const Row& r : rules)
        if (error == r.error) return r;
    throw std::logic_error("no rule for " + error);
}

}  // namespace

const std::vector<std::string> errnos = {
    "ENOENT", "ENOTDIR", "ELOOP",  "EACCES",    "EPERM",       "EISDIR", "EAGAIN", "ETXTBSY",
    "EROFS",  "ENOSPC",  "EDQUOT", "EFBIG",     "EPIPE",       "EMFILE", "ENFILE", "EIO",
    "ENOMEDIUM", "EMEDIUMTYPE", "ENXIO", "ENODEV", "EINTR", "EINVAL",
};

bool canShorten(const std::string& op) { return op == "read" || op == "pread" || op == "write" || op == "stdout"; }

// ---- The boards ---------------------------------------------------------------

const char* boardName(Board b) {
    switch (b) {
    case Board::Complete: return "Complete";
    case Board::NewBulletin: return "NewBulletin";
    case Board::NewUserFile: return "NewUserFile";
    case Board::ScanFails: return "ScanFails";
    case Board::ShortConfiguration: return "ShortConfiguration";
    case Board::LinkedBulletin: return "LinkedBulletin";
    }
    return "?";
}

std::string oldBulletin() {
    std::string b;
    for (int i = 0; i < 120; ++i) b += "An older bulletin, longer than the new one\r\n";
    return b;
}

void lay(const TempDir& dir, Board b) {
    const std::vector<User> users{{"03/15/70", 10}, {"07/04/80", 20}, {"12/25/90", 30}, {"01/01/60", 200}};
    const std::vector<User> failing{{"03/15/70", 10}, {"1.5%", 10}, {"12/25/90", 30}};
    writeFile(dir.at("BRELNA.CFG"), b == Board::ShortConfiguration ? "Board\r\n\r\nBDAY\r\n100\r\n"
                                                                    : config("", "BDAY", "100"));
    if (b != Board::NewUserFile) writeFile(dir.at("USERS.DAT"), userFile(b == Board::ScanFails ? failing : users));
    if (b == Board::LinkedBulletin) {
        writeFile(dir.at("BDAY.OLD"), oldBulletin());
        if (::symlink("BDAY.OLD", dir.at("BDAY.BBS").c_str()) != 0) throw std::runtime_error("symlink");
    } else if (b != Board::NewBulletin) {
        writeFile(dir.at("BDAY.BBS"), oldBulletin());
    }
}

bool userFileExists(Board b) { return b != Board::NewUserFile; }

std::optional<std::string> cleanBulletin(Board b) {
    if (b == Board::Complete || b == Board::NewBulletin) return bulletinOfOneUserIn({3, 7, 12});
    return std::nullopt;
}

// ---- The clean run and the role of each call ------------------------------------

std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

std::vector<Call> roles(const std::vector<ShimCall>& log, int channelFd) {
    std::vector<Call> calls;
    int namings = 0;
    Stage current = Stage::Configuration;
    bool fileCallSeen = false, reportStarted = false;
    std::map<std::string, long> ofChannel;  // by operation, so far
    for (std::size_t i = 0; i < log.size(); ++i) {
        Call call{log[i], i};
        // The channel's descriptor is the test's: the program opened nothing on it.
        call.ofChannel = call.c.fd == channelFd && call.c.name == "-";
        if (call.ofChannel) {
            ++ofChannel[call.c.op];
            calls.push_back(call);
            continue;
        }
        call.kWithout = call.c.k - ofChannel[call.c.op];
        if (call.c.op == "stdout") {
            // The banner comes before any file is touched; output after that is the report.
            reportStarted = reportStarted || fileCallSeen;
            calls.push_back(call);
            continue;
        }
        fileCallSeen = true;
        // Each file is named (working directory, directory parts) before it is opened.
        if (call.c.op == "getcwd") {
            ++namings;
            current = namings == 1 ? Stage::Configuration : namings == 2 ? Stage::UserFile : Stage::Bulletin;
        }
        const std::string base = baseName(call.c.name);
        call.stage = base == "BRELNA.CFG" ? Stage::Configuration
                     : base == "USERS.DAT" ? Stage::UserFile
                     : base == "BDAY.BBS"  ? Stage::Bulletin
                                           : current;
        call.inEnding = reportStarted;
        calls.push_back(call);
    }
    return calls;
}

}  // namespace

CleanRun cleanRunOf(Board b, const std::string& dir, const std::string& output, const Files& files,
                    const std::vector<ShimCall>& log, int channelFd) {
    CleanRun clean;
    clean.dir = dir;
    clean.output = output;
    clean.files = files;
    clean.messages = reportedMessages(output);
    clean.calls = roles(log, channelFd);
    clean.records = userFileExists(b) ? files.at("USERS.DAT").size() / userRecordBytes : 0;
    return clean;
}

// ---- What the rules give for one fault ------------------------------------------

namespace {

std::optional<Call> nextOnDescriptor(const CleanRun& clean, const Call& call) {
    for (std::size_t i = call.position + 1; i < clean.calls.size(); ++i)
        if (clean.calls[i].c.fd == call.c.fd && clean.calls[i].c.op != "stdout" && !clean.calls[i].ofChannel)
            return clean.calls[i];
    return std::nullopt;
}

std::optional<Call> previous(const CleanRun& clean, const Call& call) {
    for (std::size_t i = call.position; i-- > 0;)
        if (clean.calls[i].c.op != "stdout" && !clean.calls[i].ofChannel) return clean.calls[i];
    return std::nullopt;
}

// The message (or outcome) of a failed open, by the file, the attempt and the errno.
const char* openRule(Stage stage, long flags, const Row& row) {
    const bool creating = (flags & O_CREAT) != 0;
    switch (stage) {
    case Stage::Configuration: return row.openConfiguration;
    case Stage::UserFile: return creating ? row.createUserFile : row.openUserFile;
    case Stage::Bulletin: return creating ? row.createBulletin : row.openBulletin;
    case Stage::Output: break;
    }
    throw std::logic_error("an open outside the stages");
}

// What each file's name is on a board before the run.
enum class Entry { Missing, Plain, Link };
Entry entryOf(Board b, const std::string& name) {
    const std::string base = baseName(name);
    if (base == "USERS.DAT") return b == Board::NewUserFile ? Entry::Missing : Entry::Plain;
    if (base == "BDAY.BBS")
        return b == Board::NewBulletin ? Entry::Missing : b == Board::LinkedBulletin ? Entry::Link : Entry::Plain;
    return Entry::Plain;  // BRELNA.CFG
}

// A file's name, not a directory's, in a log line: the look at a link that
// stands for a file is part of opening that file.
bool isFileName(const std::string& name) {
    const std::string base = baseName(name);
    return base == "BRELNA.CFG" || base == "USERS.DAT" || base == "BDAY.BBS";
}

// What a file's name is at the moment of a call: as the board laid it, or a
// plain file once the run has created it.
Entry entryAt(Board b, const CleanRun& clean, const Call& call) {
    for (std::size_t i = 0; i < call.position; ++i) {
        const Call& c = clean.calls[i];
        if (c.c.op == "open" && (c.c.detail & O_CREAT) != 0 && baseName(c.c.name) == baseName(call.c.name))
            return Entry::Plain;
    }
    return entryOf(b, call.c.name);
}

// Walking to a file's directory: a directory that is missing, or no
// directory, is "Path not found"; any other refusal is that of opening the
// file, with no other way of opening to fall back on (the bulletin's column
// has the same refusals without one).
const char* walkRule(Stage stage, const Row& row) {
    const std::string error = row.error;
    if (error == "ENOENT" || error == "ENOTDIR" || error == "ELOOP") return pathNotFound;
    const char* open = openRule(stage, 0, row);
    return std::string(open) == fallback ? row.openBulletin : open;
}

// Whether a close is of a descriptor that the walk opened (a directory, or
// the link itself): the last open of that name before it asked for O_PATH
// or O_DIRECTORY.
bool ofDirectoryOrLink(const CleanRun& clean, const Call& call) {
    for (std::size_t i = call.position; i-- > 0;) {
        const Call& c = clean.calls[i];
        if (c.c.op == "open" && c.c.name == call.c.name) return (c.c.detail & (O_PATH | O_DIRECTORY)) != 0;
    }
    return false;
}

// Whether a call of the bulletin is part of closing it: what is buffered is
// written when the file is closed, so its last write is made by the close,
// and so are the truncation and the lock probes that come before that write
// and after the one before it.
bool madeByClose(const CleanRun& clean, const Call& call) {
    if (call.stage != Stage::Bulletin || call.ofChannel) return false;
    std::optional<std::size_t> last, beforeLast;
    for (const Call& c : clean.calls) {
        if (c.stage != Stage::Bulletin || c.ofChannel || c.c.op != "write") continue;
        beforeLast = last;
        last = c.position;
    }
    if (!last) return false;
    if (call.c.op == "write") return call.position == *last;
    if (call.c.op != "ftruncate" && !(call.c.op == "fcntl" && call.c.detail == F_GETLK)) return false;
    return call.position < *last && (!beforeLast || call.position > *beforeLast);
}

// What the bulletin holds after a failed run: what it held before, or
// nothing once it has been created or truncated, then every byte of the writes
// made before the fault (and half of the faulted one, when it was taken in
// part); closing it fails only after the last write.
std::optional<std::string> expectedBulletin(Board board, const CleanRun& clean, const Call& fault, bool shortCount) {
    const std::string newBulletin = clean.files.at("BDAY.BBS");
    std::optional<std::string> held;
    if (board != Board::NewBulletin) held = oldBulletin();
    std::size_t written = 0;
    for (const Call& c : clean.calls) {
        if (c.position >= fault.position) break;
        if (c.stage != Stage::Bulletin) continue;
        if ((c.c.op == "open" && (c.c.detail & O_CREAT) != 0) || c.c.op == "ftruncate") held = "";
        if (c.c.op == "write") {
            written += static_cast<std::size_t>(c.c.detail);
            held = newBulletin.substr(0, written);
        }
    }
    if (fault.stage == Stage::Bulletin && fault.c.op == "write" && shortCount)
        held = newBulletin.substr(0, written + static_cast<std::size_t>(fault.c.detail) / 2);
    return held;
}


}  // namespace

namespace {

// How the user file's opening ended after a refusal that falls back on
// opening it for writing only.
enum class Fallback { None, WriteOnly, Missing };

// The run's outcome for the fault, and what the failing call was doing
// (action) and whether its errno is the failure's cause (errnoIsCause).
Expected outcome(Board board, const CleanRun& clean, const Call& call, const std::string& error, bool shortCount,
                 std::string& action, bool& errnoIsCause, std::optional<Call>& probed, Fallback& fallen) {
    Expected e;
    const std::string& op = call.c.op;
    const auto openAction = [](long flags) { return (flags & O_CREAT) != 0 ? "creating" : "opening"; };
    auto message = [&](const char* outcome) {
        std::string text = outcome;
        // The user file, once created, is opened again: if it is missing then,
        // that is a failure to open like any other.
        const bool createdBefore =
            std::any_of(clean.calls.begin(), clean.calls.begin() + static_cast<long>(call.position), [](const Call& c) {
                return c.c.op == "open" && (c.c.detail & O_CREAT) != 0 && c.stage == Stage::UserFile;
            });
        if (text == create && call.stage == Stage::UserFile && createdBefore) text = accessError;
        if (text == retry || text == create) {
            e.clean = true;
        } else if (text == fallback) {
            // Writing only is granted: the file is read only if it has records,
            // and a file opened for writing only cannot be read. A user file
            // that is missing is not created by a fallback.
            const bool missing = !userFileExists(board) && (call.c.detail & O_CREAT) == 0 &&
                                 std::none_of(clean.calls.begin(), clean.calls.begin() + static_cast<long>(call.position),
                                              [](const Call& c) { return c.c.op == "open" && (c.c.detail & O_CREAT) != 0; });
            if (missing || clean.records > 0) {
                e.messages = {accessError};
                fallen = missing ? Fallback::Missing : Fallback::WriteOnly;
            } else {
                e.clean = true;
            }
        } else if (call.inEnding) {
            e.messages = clean.messages;
            e.messages.push_back(text);
        } else {
            e.messages = {text};
        }
    };

    if (call.ofChannel) {
        // The channel is a copy: a call of it that fails changes nothing of the run.
        e.clean = true;
        if (op == "write") {
            e.role = shortCount ? "a write of the channel taken in part" : "a write of the channel";
            // The rest of a write taken in part is written again.
            e.channelGap = error != "EINTR" && !shortCount;
        } else {
            e.role = "the look at the channel's descriptor";
            e.noChannel = error != "EINTR";
        }
        return e;
    }
    if (op == "stdout") {
        e.role = "a write to standard output";
        e.clean = true;
        e.outputGap = !shortCount && error != "EINTR";
        return e;
    }
    if (shortCount) {
        if (op == "write") {
            e.role = "a bulletin write taken in part";
            action = madeByClose(clean, call) ? "closing" : "writing";
            errnoIsCause = false;  // no call was refused
            message(diskFull);
        } else {
            e.role = "a short read";
            e.clean = true;  // read again, or refilled
        }
        return e;
    }
    const Row& row = rowOf(error);
    if (op == "getcwd") {
        e.role = "the working directory";
        action = "naming";
        message(error == "EINTR" ? retry : pathNotFound);
    } else if (op == "opendir" || op == "readdir") {
        e.role = "a directory listing, which only helps";
        e.clean = true;
    } else if (op == "open" && (call.c.detail & O_PATH) != 0 && !isFileName(call.c.name)) {
        e.role = "walking to the file's directory";
        action = "naming";
        message(walkRule(call.stage, row));
    } else if (op == "open" && (call.c.detail & O_DIRECTORY) != 0 && (call.c.detail & O_PATH) == 0) {
        e.role = "opening a directory to list it, which only helps";
        e.clean = true;
    } else if (op == "open" && error == "ELOOP" && isFileName(call.c.name) &&
               (call.c.detail & (O_PATH | O_CREAT)) == 0 && entryAt(board, clean, call) != Entry::Plain) {
        // Opened without following links, a file's name that answers ELOOP is
        // looked at as a link: a missing entry, or a link, is what the clean
        // run met there too.
        e.role = "opening a name that is missing or a link";
        e.clean = true;
    } else if (op == "open") {
        // Also the look at the link that a file's name is (O_PATH).
        e.role = "opening";
        action = openAction(call.c.detail);
        message(openRule(call.stage, call.c.detail, row));
    } else if (op == "fstat") {
        // Right after the walk opened a directory it is the walk's look at
        // whether the run may trust it; right after the open of a file it
        // belongs to opening; otherwise it measures the user file.
        const auto before = previous(clean, call);
        if (before && before->c.op == "open" && before->c.name == call.c.name &&
            (before->c.detail & O_PATH) != 0 && !isFileName(call.c.name)) {
            e.role = "the look at a directory the walk opened";
            action = "naming";
            message(walkRule(call.stage, row));
        } else if (before && before->c.op == "open" && before->c.name == call.c.name) {
            e.role = "the look at a file just opened";
            action = openAction(before->c.detail);
            message(openRule(call.stage, before->c.detail, row));
        } else if (call.stage == Stage::UserFile) {
            e.role = "measuring the user file";
            action = "reading";
            message(row.reading);
        } else {
            throw std::logic_error("an fstat this sweep does not know, of " + baseName(call.c.name));
        }
    } else if (op == "flock") {
        if ((call.c.detail & LOCK_UN) != 0) {
            e.role = "releasing a sharing probe";
            e.clean = true;
        } else {
            // A probe that fails is a sharing conflict, whatever it says.
            e.role = "the sharing probe";
            action = "opening";
            // Refused with EAGAIN (EWOULDBLOCK), the probe has found another's lock.
            errnoIsCause = error != "EAGAIN";
            if (error == "EINTR")
                message(retry);
            else
                message(call.stage == Stage::UserFile ? fallback : permissionDenied);
        }
    } else if (op == "fcntl") {
        const auto after = nextOnDescriptor(clean, call);
        const std::string next = after ? after->c.op : "";
        // Refused with EAGAIN (EWOULDBLOCK), a probe has found another's lock.
        errnoIsCause = error != "EAGAIN";
        if (call.c.detail == F_GETLK && (next == "read" || next == "pread")) {
            e.role = "the record-lock probe of a read";
            action = "reading";
            probed = after;
            message(row.reading);
        } else if (call.c.detail == F_GETLK && (next == "write" || next == "ftruncate")) {
            e.role = "the record-lock probe of a write or the truncation";
            action = madeByClose(clean, call) ? "closing" : "writing";
            message(row.writing);
        } else if (call.c.detail == F_GETLK) {
            throw std::logic_error("a record-lock probe before no read, write or truncation");
        } else if (call.c.detail == F_SETFL) {
            errnoIsCause = true;
            // Setting a file just opened without waiting back to waiting reads
            // and writes is part of opening it, in that way of opening.
            e.role = "setting a file just opened back to waiting";
            std::optional<Call> open;
            for (std::size_t i = call.position; i-- > 0 && !open;)
                if (clean.calls[i].c.op == "open" && clean.calls[i].c.name == call.c.name) open = clean.calls[i];
            if (!open) throw std::logic_error("an F_SETFL with no open before it");
            action = openAction(open->c.detail);
            message(openRule(call.stage, open->c.detail, row));
        } else if (call.c.detail == F_GETFL) {
            errnoIsCause = true;
            e.role = "asking how the user file was opened";
            e.clean = true;
        } else {
            throw std::logic_error("an fcntl command this sweep does not know: " + std::to_string(call.c.detail));
        }
    } else if (op == "read" || op == "pread") {
        e.role = "a read";
        action = "reading";
        message(row.reading);
    } else if (op == "write" || op == "ftruncate") {
        e.role = op == "write" ? "a bulletin write" : "the truncation of the bulletin";
        action = madeByClose(clean, call) ? "closing" : "writing";
        message(row.writing);
    } else if (op == "close" && ofDirectoryOrLink(clean, call)) {
        e.role = "closing a descriptor of the walk, which nothing was written through";
        e.clean = true;
    } else if (op == "readlink") {
        // Reading the link that the bulletin's name is: part of opening it.
        e.role = "reading the link of a file's name";
        action = "opening";
        message(openRule(call.stage, 0, row));
    } else if (op == "close") {
        const bool written = call.stage == Stage::Bulletin;
        e.role = written ? "closing the written bulletin" : "closing a file that was read";
        action = "closing";
        message(written ? row.writing : row.reading);
    } else {
        throw std::logic_error("an operation this sweep does not know: " + op);
    }
    return e;
}

const char* subjectWord(Stage stage) {
    switch (stage) {
    case Stage::Configuration: return "configuration";
    case Stage::UserFile: return "user-file";
    case Stage::Bulletin: return "bulletin";
    case Stage::Output: break;
    }
    return "none";
}

const char* fileName(Stage stage) {
    return stage == Stage::Configuration ? "BRELNA.CFG" : stage == Stage::UserFile ? "USERS.DAT" : "BDAY.BBS";
}

// Line n (from 1) of the board's BRELNA.CFG, without its CR LF.
std::string configurationLine(const CleanRun& clean, int n) {
    const std::string& text = clean.files.at("BRELNA.CFG");
    std::size_t begin = 0;
    for (int i = 1; i < n; ++i) {
        const std::size_t end = text.find("\r\n", begin);
        if (end == std::string::npos) return "";
        begin = end + 2;
    }
    return text.substr(begin, text.find("\r\n", begin) - begin);
}

// The file's path as the shim logged it: the first call of the clean run
// that names the file itself.
std::string pathOfFile(const CleanRun& clean, Stage stage) {
    for (const Call& c : clean.calls)
        if (c.stage == stage && baseName(c.c.name) == fileName(stage) && c.c.path != "-") return c.c.path;
    throw std::logic_error(std::string("the clean run never names ") + fileName(stage));
}

// The path of a file whose walk was refused at `call`: the directory the
// refused step was at, as the log spells it (as found on disk), then the
// rest of the name as the configuration spells it. On these boards every
// file lies in the working directory, so the rest is the file's name; a
// step that logged no directory names the file as the clean run does.
std::string walkedPath(const CleanRun& clean, const Call& call) {
    if (call.c.op == "getcwd" || call.c.path == "-" || call.c.path.empty()) return pathOfFile(clean, call.stage);
    return (call.c.path == "/" ? "" : call.c.path) + "/" + fileName(call.stage);
}

// Whether the run has created the call's file before the call: an open of
// it that creates, earlier in the log.
bool createdBefore(const CleanRun& clean, const Call& call) {
    return std::any_of(clean.calls.begin(), clean.calls.begin() + static_cast<long>(call.position), [&](const Call& c) {
        return c.c.op == "open" && (c.c.detail & O_CREAT) != 0 && c.stage == call.stage;
    });
}

ChannelFacts factsOf(const CleanRun& clean, Stage stage, std::string path, bool created) {
    // In the terms of any run's directory.
    if (path.starts_with(clean.dir + "/")) path = "{dir}" + path.substr(clean.dir.size());
    ChannelFacts f;
    f.file = subjectWord(stage);
    const int line = stage == Stage::UserFile ? 2 : stage == Stage::Bulletin ? 3 : 0;
    f.line = std::to_string(line);
    f.named = line == 0 ? "" : configurationLine(clean, line);
    f.path = std::move(path);
    f.created = created ? "yes" : "no";
    f.record = "0";
    return f;
}

}  // namespace

Expected expect(Board board, const CleanRun& clean, const Call& call, const std::string& error, bool shortCount) {
    std::string action;
    bool errnoIsCause = true;
    std::optional<Call> probed;  // the read that a record-lock probe was for
    Fallback fallen = Fallback::None;
    Expected e = outcome(board, clean, call, error, shortCount, action, errnoIsCause, probed, fallen);
    if (e.clean) return e;
    if (action.empty()) throw std::logic_error("a report of a call whose action the sweep does not know: " + e.role);
    // A call that names the file, or a descriptor of it, logs the file's
    // path; a step of the walk to its directory logs the directory's, and
    // the path is then the file's as the clean run names it.
    const bool walking = action == "naming";
    e.channel = factsOf(clean, call.stage, walking ? walkedPath(clean, call) : call.c.path, createdBefore(clean, call));
    if (!walking && baseName(call.c.name) != fileName(call.stage))
        e.channel.disagreements.push_back(
            {"path", factsOf(clean, call.stage, pathOfFile(clean, call.stage), false).path,
             "the program names the link that the file's name is, not the file it leads to, which the call was made on"});
    e.channel.action = action;
    e.channel.error = errnoIsCause ? error : "";
    // A read of the user file's records, or the probe of one: the first
    // record it asks for.
    const Call& read = probed ? *probed : call;
    if (call.stage == Stage::UserFile && read.c.op == "pread") e.channel.record = std::to_string(read.c.detail / 1024 + 1);
    if (fallen == Fallback::WriteOnly) {
        // Opened for writing only, the user file's first record cannot be
        // read: that read is refused (EBADF), not the faulted call.
        e.channel.action = "reading";
        e.channel.error = "EBADF";
        e.channel.record = "1";
    } else if (fallen == Fallback::Missing) {
        // The way of opening fallen back on does not create the file: it
        // finds none.
        e.channel.action = "opening";
        e.channel.error = "ENOENT";
    }
    if (call.c.op == "getcwd") {
        e.channel.untold.push_back({"path", "the run cannot learn the working directory that the path starts with"});
        if (error != "EINTR")
            e.channel.disagreements.push_back(
                {"error", "", "the working directory's errno is not kept: it caused the failure"});
    }
    return e;
}

std::vector<ChannelFacts> cleanRunChannel(Board board, const CleanRun& clean) {
    if (board == Board::ScanFails) {
        // The birth date of record 2 is no number.
        ChannelFacts f = factsOf(clean, Stage::UserFile, pathOfFile(clean, Stage::UserFile), false);
        f.action = "number";
        f.record = "2";
        return {f};
    }
    if (board == Board::NewUserFile) {
        // No user, so no figures: they concern the user file whose counts
        // they are, which this run created.
        ChannelFacts f = factsOf(clean, Stage::UserFile, pathOfFile(clean, Stage::UserFile), true);
        f.action = "figures";
        return {f};
    }
    if (board == Board::ShortConfiguration) {
        // The configuration ends before its fifth line.
        ChannelFacts f = factsOf(clean, Stage::Configuration, pathOfFile(clean, Stage::Configuration), false);
        f.action = "reading";
        return {f};
    }
    return {};
}

Files allowedFiles(Board board, const CleanRun& clean, const Call& call, bool shortCount) {
    Files allowed;
    allowed["BRELNA.CFG"] = clean.files.at("BRELNA.CFG");
    if (userFileExists(board)) {
        allowed["USERS.DAT"] = clean.files.at("USERS.DAT");
    } else {
        bool created = false;
        for (const Call& c : clean.calls)
            if (c.position < call.position && c.c.op == "open" && (c.c.detail & O_CREAT) != 0 && c.stage == Stage::UserFile)
                created = true;
        if (created) allowed["USERS.DAT"] = "";
    }
    if (const auto bulletin = expectedBulletin(board, clean, call, shortCount)) {
        allowed["BDAY.BBS"] = *bulletin;
        if (board == Board::LinkedBulletin) allowed["BDAY.OLD"] = *bulletin;  // the link's target, read through it
    }
    return allowed;
}

}  // namespace brelna::test::sweep
