// The one mapping from a refused call onto the run's failure: the operation,
// the purpose the file was opened for, the class of the errno value and the
// kind of file decide the message, by a declared table of rules. Every
// failing call of the file layer goes through failureFor.
#pragma once

#include <cstdint>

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

// What the file was opened for: it decides the message of a failed open.
enum class Purpose : std::uint8_t { Configuration, UserFile, Bulletin };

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

// The failure of a refused call.
FailureCode failureFor(Operation op, Purpose purpose, ErrnoClass c, FileKind kind);

// The rule of the table that decides a case, or nullptr when none does; for
// the table's test.
struct ErrorRule {
    std::uint16_t operations;  // bit per Operation
    std::uint8_t purposes;     // bit per Purpose
    std::uint16_t classes;     // bit per ErrnoClass
    std::uint8_t kinds;        // bit per FileKind
    FailureCode code;
};
const ErrorRule* ruleFor(Operation op, Purpose purpose, ErrnoClass c, FileKind kind);

}  // namespace brelna::host
