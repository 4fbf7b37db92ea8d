// A fault in every file operation of a run. The shim makes the k-th call of
// one operation fail with one errno (or move only half its bytes), for every
// call that a clean run of the board makes and for every errno that the
// platform's error table names, and each run must still end with exit status
// 0 and exactly the report that the failure rules give for that call, without
// a crash or a hang, leaving every file as the README's "What a failure
// leaves behind" says.
//
// The expected message is worked out here, from the rules alone: a table by
// errno for each way a call can fail (opening each file, creating it, reading
// or writing an open file), and the role of each call in the run (which file,
// which stage, which attempt) read off the log of a clean run. The operations
// swept are those the log shows, so none passes for lack of calls, and every
// faulted run must have met its fault.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "nightly/explain.h"
#include "nightly/report_scan.h"
#include "support/board.h"
#include "support/fault_run.h"

namespace brelna::test {
namespace {

// ---- The rules ----------------------------------------------------------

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

// Every errno of the platform's table (EWOULDBLOCK is EAGAIN on Linux), an
// interruption, and one that the table does not name.
const std::vector<std::string> errnos = {
    "ENOENT", "ENOTDIR", "ELOOP",  "EACCES",    "EPERM",       "EISDIR", "EAGAIN", "ETXTBSY",
    "EROFS",  "ENOSPC",  "EDQUOT", "EFBIG",     "EPIPE",       "EMFILE", "ENFILE", "EIO",
    "ENOMEDIUM", "EMEDIUMTYPE", "ENXIO", "ENODEV", "EINTR", "EINVAL",
};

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

// ---- The boards -------------------------------------------------------------

enum class Board { Complete, Unmappable, NewBulletin, NewUserFile, ScanFails, ShortConfiguration, LinkedBulletin };

const char* boardName(Board b) {
    switch (b) {
    case Board::Complete: return "Complete";
    case Board::Unmappable: return "Unmappable";
    case Board::NewBulletin: return "NewBulletin";
    case Board::NewUserFile: return "NewUserFile";
    case Board::ScanFails: return "ScanFails";
    case Board::ShortConfiguration: return "ShortConfiguration";
    case Board::LinkedBulletin: return "LinkedBulletin";
    }
    return "?";
}

// Longer than a new bulletin, so that a truncation that did not happen shows.
std::string oldBulletin() {
    std::string b;
    for (int i = 0; i < 120; ++i) b += "An older bulletin, longer than the new one\r\n";
    return b;
}

// Four users (one of them excluded by level) give a bulletin of five
// flushes; a birth date "1.5%" stops the scan while the user file is open;
// a configuration of four lines stops the run while it is open. The
// unmappable board is the complete one on a file system that cannot map
// files, where the scan reads record by record. On the linked board the
// bulletin is a link of the running user's to BDAY.OLD beside it, which the
// run follows.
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

// What the shim needs for the board besides the fault.
std::vector<std::string> boardEnvironment(Board b) {
    if (b == Board::Unmappable) return {"BRELNA_FAULT_NO_MMAP=1"};
    return {};
}

std::vector<std::string> environmentFor(Board b, const Fault& fault, const std::string& log = "") {
    std::vector<std::string> env = faultEnvironment(fault, log);
    for (const std::string& e : boardEnvironment(b)) env.push_back(e);
    return env;
}

using Files = std::map<std::string, std::string>;

Files snapshot(const std::string& dir) {
    Files files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        files[e.path().filename().string()] = readFile(e.path().string());
    return files;
}

// ---- The clean run and the role of each call ----------------------------------

enum class Stage { Output, Configuration, UserFile, Bulletin };

struct Call {
    ShimCall c;
    std::size_t position = 0;
    Stage stage = Stage::Output;
    bool inEnding = false;  // made while the reporter closes the files, after the report
};

struct CleanRun {
    std::string output;
    Files files;
    std::vector<std::string> messages;  // its own report, if it fails
    std::vector<Call> calls;
    std::size_t records = 0;
};

std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<Call> roles(const std::vector<ShimCall>& log) {
    std::vector<Call> calls;
    int namings = 0;
    Stage current = Stage::Configuration;
    bool fileCallSeen = false, reportStarted = false;
    for (std::size_t i = 0; i < log.size(); ++i) {
        Call call{log[i], i};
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

const CleanRun& cleanRun(Board b) {
    static std::mutex m;
    static std::map<Board, CleanRun> runs;
    const std::lock_guard<std::mutex> lock(m);
    auto found = runs.find(b);
    if (found != runs.end()) return found->second;
    TempDir dir;
    lay(dir, b);
    const std::string log = dir.path + ".log";
    RunOptions options;
    options.environment = environmentFor(b, {}, log);
    const RunResult r = runWith(dir.path, options);
    if (r.status != 0 || r.hung || !r.errors.empty()) throw std::runtime_error("the clean run failed: " + r.errors);
    if (!exists(log)) throw std::runtime_error("the fault shim wrote no log: it was not loaded into the program");
    CleanRun clean;
    clean.output = r.output;
    clean.files = snapshot(dir.path);
    clean.messages = reportedMessages(r.output);
    clean.calls = roles(readShimLog(log));
    std::remove(log.c_str());
    if (clean.calls.empty()) throw std::runtime_error("the fault shim logged no call of the clean run");
    // What every later run is measured by is itself measured by the layout.
    const bool completes = b == Board::Complete || b == Board::Unmappable || b == Board::NewBulletin;
    if (completes && (clean.files.count("BDAY.BBS") == 0 || clean.files.at("BDAY.BBS") != bulletinOfOneUserIn({3, 7, 12})))
        throw std::runtime_error("the clean run's bulletin is not the one the layout gives");
    return runs[b] = clean;
}

// ---- What the rules give for one fault -------------------------------------

struct Expected {
    bool clean = false;                 // the run ends as the clean run does
    bool outputGap = false;             // ... except for the bytes of one write to standard output
    std::vector<std::string> messages;  // else: the report lines
    std::string role;                   // what the call was, for the test's messages
};

std::optional<Call> nextOnDescriptor(const CleanRun& clean, const Call& call) {
    for (std::size_t i = call.position + 1; i < clean.calls.size(); ++i)
        if (clean.calls[i].c.fd == call.c.fd && clean.calls[i].c.op != "stdout") return clean.calls[i];
    return std::nullopt;
}

std::optional<Call> previous(const CleanRun& clean, const Call& call) {
    for (std::size_t i = call.position; i-- > 0;)
        if (clean.calls[i].c.op != "stdout") return clean.calls[i];
    return std::nullopt;
}

bool userFileExists(Board b) { return b != Board::NewUserFile; }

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

Expected expect(Board board, const CleanRun& clean, const Call& call, const std::string& error, bool shortCount) {
    Expected e;
    const std::string& op = call.c.op;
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
            if (missing || clean.records > 0)
                e.messages = {accessError};
            else
                e.clean = true;
        } else if (call.inEnding) {
            e.messages = clean.messages;
            e.messages.push_back(text);
        } else {
            e.messages = {text};
        }
    };

    if (op == "stdout") {
        e.role = "a write to standard output";
        e.clean = true;
        e.outputGap = !shortCount && error != "EINTR";
        return e;
    }
    if (shortCount) {
        if (op == "write") {
            e.role = "a bulletin write taken in part";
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
        message(error == "EINTR" ? retry : pathNotFound);
    } else if (op == "opendir" || op == "readdir" || op == "mmap") {
        e.role = "a directory listing or a mapping, which only help";
        e.clean = true;
    } else if (op == "open" && (call.c.detail & O_PATH) != 0 && !isFileName(call.c.name)) {
        e.role = "walking to the file's directory";
        message(walkRule(call.stage, row));
    } else if (op == "open" && (call.c.detail & O_DIRECTORY) != 0 && (call.c.detail & O_PATH) == 0) {
        e.role = "opening a directory to list it, which only helps";
        e.clean = true;
    } else if (op == "open" && error == "ELOOP" && isFileName(call.c.name) &&
               (call.c.detail & (O_PATH | O_CREAT)) == 0 && entryAt(board, clean, call) != Entry::Plain) {
        // OpenResult without following links, a file's name that answers ELOOP is
        // looked at as a link: a missing entry, or a link, is what the clean
        // run met there too.
        e.role = "opening a name that is missing or a link";
        e.clean = true;
    } else if (op == "open") {
        // Also the look at the link that a file's name is (O_PATH).
        e.role = "opening";
        message(openRule(call.stage, call.c.detail, row));
    } else if (op == "fstat") {
        // Right after the walk opened a directory it is the walk's look at
        // whether the run may trust it; right after the open of a file it
        // belongs to opening; the first one after that measures the user
        // file; any later one only prepares a mapped scan, which falls back on
        // reading the records.
        const auto before = previous(clean, call);
        bool measuredBefore = false;
        for (std::size_t i = call.position; i-- > 0;) {
            const Call& c = clean.calls[i];
            if (c.c.name != call.c.name) continue;
            if (c.c.op == "open") break;
            const auto cBefore = previous(clean, c);
            if (c.c.op == "fstat" && !(cBefore && cBefore->c.op == "open" && cBefore->c.name == c.c.name))
                measuredBefore = true;
        }
        if (before && before->c.op == "open" && before->c.name == call.c.name &&
            (before->c.detail & O_PATH) != 0 && !isFileName(call.c.name)) {
            e.role = "the look at a directory the walk opened";
            message(walkRule(call.stage, row));
        } else if (before && before->c.op == "open" && before->c.name == call.c.name) {
            e.role = "the look at a file just opened";
            message(openRule(call.stage, before->c.detail, row));
        } else if (measuredBefore) {
            e.role = "the look before a mapped scan";
            e.clean = true;
        } else {
            e.role = "measuring the user file";
            message(row.reading);
        }
    } else if (op == "flock") {
        if ((call.c.detail & LOCK_UN) != 0) {
            e.role = "releasing a sharing probe";
            e.clean = true;
        } else {
            // A probe that fails is a sharing conflict, whatever it says.
            e.role = "the sharing probe";
            if (error == "EINTR")
                message(retry);
            else
                message(call.stage == Stage::UserFile ? fallback : permissionDenied);
        }
    } else if (op == "fcntl") {
        const auto after = nextOnDescriptor(clean, call);
        const std::string next = after ? after->c.op : "";
        if (call.c.detail == F_GETLK && (next == "read" || next == "pread")) {
            e.role = "the record-lock probe of a read";
            message(row.reading);
        } else if (call.c.detail == F_GETLK && (next == "write" || next == "ftruncate")) {
            e.role = "the record-lock probe of a write or the truncation";
            message(row.writing);
        } else if (call.c.detail == F_GETLK) {
            e.role = "the record-lock probe of a mapped scan";
            e.clean = true;
        } else if (call.c.detail == F_SETFL) {
            // Setting a file just opened without waiting back to waiting reads
            // and writes is part of opening it, in that way of opening.
            e.role = "setting a file just opened back to waiting";
            std::optional<Call> open;
            for (std::size_t i = call.position; i-- > 0 && !open;)
                if (clean.calls[i].c.op == "open" && clean.calls[i].c.name == call.c.name) open = clean.calls[i];
            if (!open) throw std::logic_error("an F_SETFL with no open before it");
            message(openRule(call.stage, open->c.detail, row));
        } else if (call.c.detail == F_GETFL) {
            e.role = "asking how the user file was opened";
            e.clean = true;
        } else {
            throw std::logic_error("an fcntl command this sweep does not know: " + std::to_string(call.c.detail));
        }
    } else if (op == "read" || op == "pread") {
        e.role = "a read";
        message(row.reading);
    } else if (op == "write" || op == "ftruncate") {
        e.role = op == "write" ? "a bulletin write" : "the truncation of the bulletin";
        message(row.writing);
    } else if (op == "close" && ofDirectoryOrLink(clean, call)) {
        e.role = "closing a descriptor of the walk, which nothing was written through";
        e.clean = true;
    } else if (op == "readlink") {
        // Reading the link that the bulletin's name is: part of opening it.
        e.role = "reading the link of a file's name";
        message(openRule(call.stage, 0, row));
    } else if (op == "close") {
        const bool written = call.stage == Stage::Bulletin;
        e.role = written ? "closing the written bulletin" : "closing a file that was read";
        message(written ? row.writing : row.reading);
    } else {
        throw std::logic_error("an operation this sweep does not know: " + op);
    }
    return e;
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

// ---- One faulted run ------------------------------------------------------------

// Whether text is one or more report lines and nothing else.
bool onlyReportLines(std::string_view text) {
    const std::string_view middle = " in module BRELNA10 at address ";
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    if (text.empty()) return false;
    while (!text.empty()) {
        if (!text.starts_with("\r\n")) return false;
        text.remove_prefix(2);
        const auto end = text.find("\r\n");
        if (end == std::string_view::npos) return false;
        const std::string_view line = text.substr(0, end);
        const auto at = line.find(middle);
        if (at == 0 || at == std::string_view::npos || line.substr(0, at).find_first_of("\r\n") != std::string_view::npos)
            return false;
        const std::string_view place = line.substr(at + middle.size());
        if (place.size() != 9 || place[4] != ':') return false;
        for (std::size_t i = 0; i < 9; ++i)
            if (i != 4 && !hex(place[i])) return false;
        text.remove_prefix(end + 2);
    }
    return true;
}

std::string join(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += (s.empty() ? "" : ", ") + ("\"" + x + "\"");
    return "[" + s + "]";
}

struct Tally {
    std::atomic<int> runs{0}, crashed{0}, hung{0}, wrong{0};
    std::mutex m;
    std::vector<std::string> faults;
    void fail(const std::string& what) {
        ++wrong;
        const std::lock_guard<std::mutex> lock(m);
        if (faults.size() < 30) faults.push_back(what);
    }
};

void faultedRun(Board board, const CleanRun& clean, const Call& call, const std::string& error, bool shortCount,
                Tally& tally) {
    const std::string what = std::string(boardName(board)) + ": " + call.c.op + " #" + std::to_string(call.c.k) +
                             " (" + baseName(call.c.name) + ") " + (shortCount ? "short" : error);
    Expected expected;
    try {
        expected = expect(board, clean, call, error, shortCount);
    } catch (const std::exception& x) {
        tally.fail(what + ": " + x.what());
        return;
    }
    TempDir dir;
    lay(dir, board);
    // The shim writes a byte here when it injects the fault.
    int notify[2];
    if (::pipe2(notify, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    RunOptions options;
    options.environment = environmentFor(board, {call.c.op, call.c.k, error, shortCount});
    options.environment.push_back("BRELNA_FAULT_NOTIFY=" + std::to_string(notify[1]));
    options.extraDescriptor = notify[1];
    options.deadlineSeconds = 60;
    const RunResult r = runWith(dir.path, options);
    ::close(notify[1]);
    char mark = 0;
    const bool injected = ::read(notify[0], &mark, 1) == 1;
    ::close(notify[0]);
    ++tally.runs;
    const std::string context = what + ", " + expected.role + ": ";
    if (!injected) {
        tally.fail(context + "the fault was never injected: the run made no such call");
        return;
    }
    if (r.hung) {
        ++tally.hung;
        tally.fail(context + "hung");
        return;
    }
    if (r.signal != 0 || r.status != 0 || !r.errors.empty()) {
        ++tally.crashed;
        tally.fail(context + "signal " + std::to_string(r.signal) + ", status " + std::to_string(r.status) + ", " +
                   r.errors.substr(0, 300));
        return;
    }
    const Files after = snapshot(dir.path);
    if (expected.clean) {
        const bool output = expected.outputGap
                                ? r.output.size() < clean.output.size() &&
                                      [&] {
                                          std::size_t i = 0;
                                          while (i < r.output.size() && r.output[i] == clean.output[i]) ++i;
                                          return clean.output.ends_with(r.output.substr(i));
                                      }()
                                : r.output == clean.output;
        if (!output) tally.fail(context + "expected the clean run's output, got " + join(reportedMessages(r.output)));
        if (after != clean.files) tally.fail(context + "the files differ from the clean run's");
        return;
    }
    const std::string banner = plainBanner();
    const bool shape = r.output.starts_with(banner) && onlyReportLines(std::string_view(r.output).substr(banner.size()));
    const std::vector<std::string> messages = reportedMessages(r.output);
    if (!shape || messages != expected.messages)
        tally.fail(context + "expected " + join(expected.messages) + ", got " + join(messages) +
                   (shape ? "" : " (output not banner and report lines)"));

    // The wrapper's table of addresses knows every place a report names, and
    // gives the first report the file of the faulted call.
    nightly::ReportScan scan;
    nightly::scanOutput(scan, r.output);
    const std::vector<nightly::Concern> concerns = nightly::concernsOf(scan.reports);
    for (const nightly::Concern& c : concerns)
        if (c.site == nullptr) tally.fail(context + "the wrapper's table of addresses lacks the place of a report");
    const nightly::Subject subjects[] = {nightly::Subject::None, nightly::Subject::Configuration,
                                         nightly::Subject::UserFile, nightly::Subject::Bulletin};
    if (!call.inEnding && !concerns.empty() && concerns[0].site != nullptr &&
        concerns[0].subject != subjects[static_cast<int>(call.stage)])
        tally.fail(context + "the wrapper's table of addresses names " + nightly::subjectName(concerns[0].subject));

    // What the rules allow to be left behind.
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
    if (after != allowed) {
        std::string diff;
        for (const auto& [name, bytes] : after)
            if (!allowed.count(name) || allowed.at(name) != bytes)
                diff += " " + name + (allowed.count(name) ? " (" + std::to_string(bytes.size()) + " bytes, expected " +
                                                                std::to_string(allowed.at(name).size()) + ")"
                                                          : " (not allowed)");
        for (const auto& [name, bytes] : allowed)
            if (!after.count(name)) diff += " " + name + " (missing)";
        tally.fail(context + "files:" + diff);
    }
}

// Runs the jobs on a few threads: each faulted run has a directory of its own.
void inParallel(std::size_t n, const std::function<void(std::size_t)>& job) {
    const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 2, 6);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < workers; ++w)
        threads.emplace_back([&] {
            for (std::size_t i = next++; i < n; i = next++) job(i);
        });
    for (std::thread& t : threads) t.join();
}

bool canShorten(const std::string& op) { return op == "read" || op == "pread" || op == "write" || op == "stdout"; }

// ---- The sweep over the file operations ------------------------------------------

class FileOperationSweep : public ::testing::TestWithParam<Board> {};

TEST_P(FileOperationSweep, EveryCallEveryErrno) {
    ASSERT_FALSE(faultShimPath().empty()) << "the fault shim is missing from the build (tests/fault)";
    const Board board = GetParam();
    CleanRun clean = cleanRun(board);
    clean.records = userFileExists(board) ? clean.files.at("USERS.DAT").size() / 1024 : 0;

    struct Job {
        const Call* call;
        std::string error;
        bool shortCount;
    };
    std::vector<Job> jobs;
    std::map<std::string, std::size_t> callsOf;
    for (const Call& c : clean.calls) {
        ++callsOf[c.c.op];
        for (const std::string& e : errnos) jobs.push_back({&c, e, false});
        if (canShorten(c.c.op)) jobs.push_back({&c, "", true});
    }
    Tally tally;
    inParallel(jobs.size(), [&](std::size_t i) { faultedRun(board, clean, *jobs[i].call, jobs[i].error, jobs[i].shortCount, tally); });

    std::string ops;
    for (const auto& [op, n] : callsOf) ops += " " + op + " " + std::to_string(n);
    std::printf("[ sweep    ] %s: %zu calls (%s ), %zu errnos, %d runs, %d crashed, %d hung, %d wrong or missing\n",
                boardName(board), clean.calls.size(), ops.c_str(), errnos.size(), tally.runs.load(),
                tally.crashed.load(), tally.hung.load(), tally.wrong.load());
    for (const std::string& f : tally.faults) ADD_FAILURE() << f;
    EXPECT_EQ(tally.wrong.load(), 0);
    EXPECT_GT(tally.runs.load(), 0) << "no call was faulted";
    EXPECT_EQ(static_cast<std::size_t>(tally.runs.load()), jobs.size());
}

// The case's name where a failure shows the parameter.
void PrintTo(Board board, std::ostream* os) { *os << boardName(board); }

INSTANTIATE_TEST_SUITE_P(Runs, FileOperationSweep,
                         ::testing::Values(Board::Complete, Board::Unmappable, Board::NewBulletin, Board::NewUserFile,
                                           Board::ScanFails, Board::ShortConfiguration,
                                           Board::LinkedBulletin),
                         [](const ::testing::TestParamInfo<Board>& param) { return std::string(boardName(param.param)); });

// ---- The sweep over the key prompt ---------------------------------------------------

// At a terminal, with the configuration missing: the report, the prompt, one
// key. A fault in discarding the type-ahead, in switching the terminal or in
// reading the key still ends the run with status 0: the wait ends with a key
// (a line, where the terminal could not be switched) or at once when the key
// cannot be read.
class PromptSweep : public ::testing::TestWithParam<const char*> {};

TEST_P(PromptSweep, EveryCallEveryErrno) {
    ASSERT_FALSE(faultShimPath().empty()) << "the fault shim is missing from the build (tests/fault)";
    const std::string op = GetParam();

    // The clean run, logged, to count the calls.
    std::vector<ShimCall> log;
    {
        TempDir dir;
        const std::string logPath = dir.path + ".log";
        PtyRun run(dir.path, {.environment = faultEnvironment({}, logPath)});
        ASSERT_TRUE(run.waitFor("Hit any key to return to system"));
        ASSERT_TRUE(run.waitForRawMode());
        run.type("x");
        const auto end = run.finish();
        ASSERT_EQ(end.status, 0);
        log = readShimLog(logPath);
        std::remove(logPath.c_str());
    }
    std::vector<ShimCall> targets;
    for (const ShimCall& c : log)
        if (c.op == op) targets.push_back(c);
    ASSERT_FALSE(targets.empty()) << "no " << op << " call in a run at a terminal";

    Tally tally;
    std::vector<std::pair<const ShimCall*, std::string>> jobs;
    for (const ShimCall& c : targets)
        for (const std::string& e : errnos) jobs.push_back({&c, e});
    inParallel(jobs.size(), [&](std::size_t i) {
        const ShimCall& call = *jobs[i].first;
        const std::string& error = jobs[i].second;
        const std::string what = op + " #" + std::to_string(call.k) + " " + error;
        int notify[2];
        if (::pipe2(notify, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        std::vector<std::string> env = faultEnvironment({op, call.k, error});
        env.push_back("BRELNA_FAULT_NOTIFY=" + std::to_string(notify[1]));
        TempDir dir;
        PtyRun run(dir.path, {.environment = env, .extraDescriptor = notify[1]});
        ::close(notify[1]);
        ++tally.runs;
        bool ok = run.waitFor("Hit any key to return to system");
        // How the key is given depends on where the fault stops the prompt.
        const bool restoring = op == "tcsetattr" && call.k == 2;
        if (error == "EINTR" || op == "tcflush" || restoring) {
            // Retried, or the terminal is switched all the same: one key in raw mode.
            ok = ok && run.waitForRawMode();
            if (ok) run.type("x");
        } else if (op == "keyread") {
            // The key cannot be read: the wait ends at once.
        } else {
            // The terminal stays as it was: after the fault the type-ahead is
            // already discarded, and a line ends the wait.
            char c;
            ok = ok && ::read(notify[0], &c, 1) == 1;
            if (ok) run.type("x\r");
        }
        ::close(notify[0]);
        const auto end = run.finish();
        if (end.hung) ++tally.hung;
        if (end.signal != 0 || end.status != 0) ++tally.crashed;
        const bool reported = run.seen.find("File not found in module BRELNA10 at address ") != std::string::npos;
        if (!ok || end.hung || end.signal != 0 || end.status != 0 || !reported)
            tally.fail(what + ": " + (ok ? "" : "the prompt did not come as expected; ") + "status " +
                       std::to_string(end.status) + ", signal " + std::to_string(end.signal) +
                       (end.hung ? ", hung" : "") + (reported ? "" : ", no report"));
    });
    std::printf("[ sweep    ] Console/%s: %zu calls, %d runs, %d crashed, %d hung, %d wrong or missing\n", op.c_str(),
                targets.size(), tally.runs.load(), tally.crashed.load(), tally.hung.load(), tally.wrong.load());
    for (const std::string& f : tally.faults) ADD_FAILURE() << f;
    EXPECT_EQ(tally.wrong.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Console, PromptSweep, ::testing::Values("tcflush", "tcgetattr", "tcsetattr", "keyread"),
                         [](const ::testing::TestParamInfo<const char*>& param) { return std::string(param.param); });

}  // namespace
}  // namespace brelna::test
