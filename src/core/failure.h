// SPDX-License-Identifier: MIT
// The one way a run fails: a code with its fixed message and the place of the
// statement that failed. Raising throws a FatalError that nothing catches but
// the run driver, which hands it to the reporter; raiseFailure and reraise
// are the only throws of it.
#pragma once

#include <cstdint>
#include <memory>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

namespace brelna {

enum class FailureCode : std::uint8_t {
    Overflow = 6,
    DivisionByZero = 11,
    TypeMismatch = 13,
    OutOfStringSpace = 14,
    DeviceTimeout = 24,
    DeviceFault = 25,
    OutOfPaper = 27,
    InternalError = 51,  // a fault of the program itself, never of the board
    FileNotFound = 53,
    DeviceIoError = 57,
    DiskFull = 61,
    InputPastEndOfFile = 62,
    BadFileName = 64,
    TooManyFiles = 67,
    DeviceUnavailable = 68,
    PermissionDenied = 70,
    DiskNotReady = 71,
    DiskMediaError = 72,
    PathFileAccessError = 75,
    PathNotFound = 76,
};

// The message text of a code, exactly as the report shows it; "Unprintable
// error" for a number that is no code.
std::string_view messageText(FailureCode code);

// Every code, in number order, for those who must know each message the
// program can show (the recognisers of its report line).
std::span<const FailureCode> failureCodes();

// Where the failing statement stands: a number fixed for its source file and
// the statement's line, shown as the two halves of the report's address.
struct Place {
    std::uint16_t fileNumber = 0;
    std::uint16_t line = 0;
};

// The file a failure concerns.
enum class Subject : std::uint8_t {
    None,           // no file: the figures, a shortage of memory, a fault of the program
    Configuration,  // BRELNA.CFG
    UserFile,       // line 2 + "USERS.DAT"
    Bulletin,       // line 3 + ".BBS"
};

// What the failing statement was doing.
enum class Action : std::uint8_t {
    None,
    Naming,        // putting the file's name in full form, walking to its directory
    Opening,       // opening an existing file (or a device)
    Creating,      // creating a missing file
    Reading,       // reading or measuring it, probing a lock for a read
    Writing,       // writing or truncating it, probing a lock for a write
    Closing,       // writing what is buffered and closing it
    Number,        // taking the value of a text (line 4, a birth date)
    Figures,       // working out the percentages and bars
    Memory,        // a stage of the run ran short of memory
    ProgramFault,  // a good run ended with a file still open
};

// A file of the run as the stage that names it knows it. Made once, when
// the file is named (a shortage of memory then is the stage's own), and
// shared by every failure that concerns it, so that raising one allocates
// nothing.
struct FileConcern {
    Subject subject = Subject::None;
    std::uint8_t configurationLine = 0;  // the line of BRELNA.CFG that named it, 0 for none
    std::string lineText;                // that line's text, as the run read it
    std::string path;                    // the Linux path: as the walk found it, else as the name spells it
    bool createdByRun = false;           // this run created the file (empty)
};

struct FatalError {
    FailureCode code{};
    Place place{};
    // What it concerns, from where that is known; empty where nothing is.
    Action action = Action::None;
    int systemError = 0;                      // errno of the refused call; 0 for none (a short write, a lock probe)
    std::uint32_t record = 0;                 // the user file's record whose bytes failed, counted from 1; 0 for none
    std::shared_ptr<const FileConcern> file;  // null: no file
};

// A failure of that code at that place, concerning nothing yet.
inline FatalError failureAt(FailureCode code, Place place) {
    FatalError e;
    e.code = code;
    e.place = place;
    return e;
}

// A failure of that code at that place, met while doing `action`,
// concerning `file` (null: no file). Copies the pointer: it allocates nothing.
inline FatalError failureAt(FailureCode code, Place place, Action action,
                            const std::shared_ptr<const FileConcern>& file = nullptr) {
    FatalError e = failureAt(code, place);
    e.action = action;
    e.file = file;
    return e;
}

// A stable 16-bit number for a source file, from its base name: a hash, so
// that moving a statement to another file or line changes its place.
constexpr std::uint16_t fileNumberOf(const char* path) {
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (const char* p = base; *p != '\0'; ++p) {
        h ^= static_cast<unsigned char>(*p);
        h *= 16777619u;
    }
    return static_cast<std::uint16_t>((h >> 16) ^ (h & 0xFFFFu));
}

constexpr Place placeOf(const std::source_location& where) {
    return Place{fileNumberOf(where.file_name()), static_cast<std::uint16_t>(where.line())};
}

// Stops the run at the calling statement. Named apart from raise(3), which
// sends a signal.
[[noreturn]] void raiseFailure(FailureCode code, std::source_location where = std::source_location::current());

// Stops the run with a failure met earlier and kept as a value (on a thread
// of a scan, or by a read that gave it back), at the place where it was met.
[[noreturn]] void reraise(const FatalError& failure);

}  // namespace brelna
