// The one file layer: every Linux call on a file goes through here, and only
// here is errno read and turned into the failure that the way of opening and
// the operation call for. It keeps the table of open files with their
// unwritten output, so that the ending can flush and close them after the
// message has been written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string_view>

#include "core/failure.h"
#include "core/file_name.h"

namespace brelna::files {

using Handle = int;  // a slot in the table of open files
constexpr Handle noHandle = -1;

// Output of a file opened for writing goes through a buffer of this size.
constexpr std::size_t bufferSize = 512;

// Each operation that can fail takes the place of the calling statement, so
// that a report names the statement of the stage that failed.
using Where = std::source_location;

// The process's working directory as drive C:'s current directory.
WorkingDirectory workingDirectory();

// fullFileName of a name against the working directory of this moment.
FullName fullName(std::string_view name, Where where = Where::current());

// The configuration file, for reading only.
Handle openConfiguration(const FullName& name, Where where = Where::current());

// The user file: reading and writing; a missing file is created empty, closed
// and opened again; when access is refused, writing only, then reading only.
Handle openUserFile(const FullName& name, Where where = Where::current());

// The bulletin, for writing: an existing file in place, a missing one
// created. The file is cut to length 0 at its first flush.
Handle openBulletin(const FullName& name, Where where = Where::current());

// The file's length in bytes, measured now; 0 for a device, a FIFO or a socket.
std::int64_t length(Handle h, Where where = Where::current());

// Reads up to n bytes from the current position; 0 at the end of the file.
std::size_t read(Handle h, char* into, std::size_t n, Where where = Where::current());

// Reads up to n bytes at an offset; fewer (or 0) where the file ends.
std::size_t readAt(Handle h, std::int64_t offset, char* into, std::size_t n, Where where = Where::current());

// ---- Reads for a scan on several threads -------------------------------------
//
// A failure must not leave the thread that met it: these give the failure
// back as a value, and the thread that opened the file raises it with
// failRead once every other thread has stopped.

// What a refused read of this file with this errno stands for, at `where`.
FatalError readFailure(Handle h, int error, Where where);

struct ReadAt {
    std::size_t got = 0;                  // bytes read; fewer than asked where the file ends
    std::optional<FatalError> failure;   // the refusal, if any
};

// readAt, with the same record-lock probe, giving a refusal back instead of
// raising it; the file stays open. Safe on several threads at once, while
// no other operation runs on the file.
ReadAt tryReadAt(Handle h, std::int64_t offset, char* into, std::size_t n, Where where);

// Ends a read that failed as readAt does: gives the file up, then raises.
[[noreturn]] void failRead(Handle h, const FatalError& failure);

// Tells the system that the file will be read from start to end, so that it
// reads ahead further; a hint that cannot fail the run.
void adviseSequential(Handle h);

// How many CPUs this process may run on; 1 when that cannot be told.
unsigned usableCpus();

// Appends bytes to the file's output buffer, flushing whole buffers.
void put(Handle h, std::string_view bytes, Where where = Where::current());

// Flushes the buffer (cutting the file first if that is pending), closes the
// file and forgets it. A failure gives the file up before it is raised.
void close(Handle h, Where where = Where::current());

// A failed read, write or cut of an open file gives it up at once, except
// for a hardware error (the device's own report: "Device I/O error",
// "Permission denied" for a lock or write protection, and so on): the file
// stays open without the bytes of the failed write, and the ending closes it.

// For the ending: whether a file is still open, and closing the first of them
// as close does.
bool anyOpen();
void closeFirstOpen(Where where = Where::current());

// Standard output, unbuffered; a failure to write is ignored.
void writeStandardOutput(std::string_view bytes);

// Whether a descriptor is a terminal.
bool isTerminal(int fd);

// The console's keyboard: discards the type-ahead, reads one key without
// echo and without signal keys (so Ctrl-C is a key), and sets the terminal
// back. The end of input, or input that cannot be read, ends the wait too.
void readKey();

}  // namespace brelna::files
