// SPDX-License-Identifier: MIT
// The mapping from a refused call onto the run's failure: the operation, the
// class of the errno value and the kind of file decide the message, by
// declared tables of rules. The rules common to every file (the device's own
// reports, a missing directory on the way, the refusals of an open file) are
// this layer's one table; what a refused open or create means for one file
// is a rule of the stage that opens it, handed in as a table of its own.
// Every refused call of the file layer becomes its failure in refusedFailure.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <source_location>
#include <span>

#include "core/failure.h"

namespace brelna::host {

// What the call was doing.
enum class Operation : std::uint8_t {
    Walk,          // opening a directory on the way to a file
    Open,          // opening an existing file
    OpenDevice,    // opening a device name (standard input or output, a host device)
    Create,        // creating a missing file
    TakeHandle,    // taking a slot in the table of open files
    Read,          // reading, measuring or probing a lock for a read
    Write,         // writing, truncating, probing a lock for a write
    Close,         // closing a file that was never written
    CloseWritten,  // closing a file that was written
};

// A class of errno values: what a refusal means, whatever call gave it.
enum class ErrnoClass : std::uint8_t {
    FileMissing,     // the last part does not exist
    PathMissing,     // a directory part does not exist, or is no directory
    AccessDenied,    // refused for another reason (read-only, a directory, permissions)
    Sharing,         // another process holds a lock that excludes the access
    WriteProtected,  // a read-only file system
    NoSpace,         // the disk or the quota is full
    SizeLimit,       // a file-size limit, or a pipe that nobody reads
    WrittenInPart,   // a write taken only in part (no errno of its own)
    NoHandle,        // no free file handle
    HardwareIo,      // any other hardware error
    NotReady,        // no medium
    MediumType,      // medium type not recognised
    NoUnit,          // no such device
    Other,
};

// A disk file, or a stream: a character device, a FIFO or a socket, which
// has no length, cannot be truncated and takes no locks.
enum class FileKind : std::uint8_t { Disk, Stream };

ErrnoClass errnoClassOf(int error);

// The device's own report (a lock, write protection, a missing medium, an
// I/O error): an open file that meets one stays open for the reporter.
bool isDeviceReport(ErrnoClass c);

// The refusal of a call on a descriptor that does not wait, where it would
// have waited (EAGAIN).
bool wouldWait(int error);

// A refusal of access, after which an open may try a narrower way.
bool isAccessRefusal(ErrnoClass c);

// A rule: the operations, errno classes and kinds it covers (a bit for each
// value), and the failure it gives.
struct ErrorRule {
    std::uint16_t operations;
    std::uint16_t classes;
    std::uint8_t kinds;
    FailureCode code;
};

// A stage's own rules for its file, consulted after the common table: what
// a refused walk, open or create means for that file.
using FileRules = std::span<const ErrorRule>;

// For declaring tables of rules.
template <class T>
constexpr unsigned bitsOf(std::initializer_list<T> values) {
    unsigned b = 0;
    for (T v : values) b |= 1u << static_cast<unsigned>(v);
    return b;
}
constexpr std::uint16_t operations(std::initializer_list<Operation> v) { return static_cast<std::uint16_t>(bitsOf(v)); }
constexpr std::uint16_t classes(std::initializer_list<ErrnoClass> v) { return static_cast<std::uint16_t>(bitsOf(v)); }
constexpr std::uint8_t kinds(std::initializer_list<FileKind> v) { return static_cast<std::uint8_t>(bitsOf(v)); }
constexpr std::uint16_t anyClass = 0xFFFF;
constexpr std::uint8_t anyKind = 0xFF;
// The calls that reach a file by its name.
constexpr std::uint16_t openingCalls = operations({Operation::Walk, Operation::Open, Operation::OpenDevice});

// The rule that decides a case: the first of the common table that matches,
// else the first of the file's own; nullptr when none does (for the tables'
// tests).
const ErrorRule* ruleFor(Operation op, ErrnoClass c, FileKind kind, FileRules fileRules);

// The failure of a refused call.
FailureCode failureFor(Operation op, ErrnoClass c, FileKind kind, FileRules fileRules);

// What a failing statement was doing, by the call that failed.
Action actionOf(Operation op);

// A refused call: its errno class and the errno it gave (0 when no call gave
// one: a lock probe that met another's lock, a directory where a file was
// wanted, a write taken in part). The one shape in which this layer holds a
// refusal until refusedFailure makes it the run's failure.
struct Refusal {
    ErrnoClass errnoClass = ErrnoClass::Other;
    int systemError = 0;
};

// A refusal by errno.
Refusal refusalOf(int error);

// The refusal of a lock probe (EWOULDBLOCK when it met another process's
// lock, else the errno of the probe itself): a lock met gives no errno.
Refusal lockProbeRefusal(int error);

// The failure of a refused call at `where`, carrying the file's concern
// (shared, never looked into), the action and the errno.
FatalError refusedFailure(Operation op, const Refusal& refusal, FileKind kind, FileRules fileRules,
                          const std::shared_ptr<const FileConcern>& concern, std::source_location where);

// Stops the run with that failure.
[[noreturn]] void raiseRefused(Operation op, const Refusal& refusal, FileKind kind, FileRules fileRules,
                               const std::shared_ptr<const FileConcern>& concern, std::source_location where);

}  // namespace brelna::host
