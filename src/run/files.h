// The one file layer: every Linux call on a file goes through here, and only
// here is errno read and turned into the failure that the way of opening and
// the operation call for. It keeps the table of open files with their
// unwritten output, so that the ending can flush and close them after the
// message has been written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string_view>

#include "run/file_name.h"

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

// ---- Scanning fixed-size records through a mapped window --------------------
//
// A scan that needs a few bytes of every record of a large file takes them
// from a read-only mapping of the file, a window of a few MiB at a time,
// instead of reading each record: the bytes it does not need are never
// copied, and the memory it takes stays the same whatever the file's size.
// The window belongs to the open file; close and the ending give it up.

// The most of a file that a scan maps at a time: the memory that a scan
// takes beyond the program's own.
constexpr std::int64_t scanWindowBytes = std::int64_t{8} << 20;

// Bytes [offset, offset + size) of every record of recordSize bytes.
struct RecordSpan {
    std::size_t recordSize = 0;
    std::size_t offset = 0;
    std::size_t size = 0;
};

enum class SpanRead : std::uint8_t {
    Copied,          // the span of every record is in the buffer
    ReadEachRecord,  // nothing was copied: read these records one by one with readAt
};

// For `count` records from byte `first` on, copies the span of each record
// into `into`, one after the other (count * span.size bytes). Bytes past the
// end of the file read as zero, also where another process shortens the file
// while they are copied. Copies nothing and gives ReadEachRecord when another
// process's record lock lies over any byte of these records, so that readAt
// refuses the read at the record that is locked and not before; and also
// whenever the file cannot be read this way (a device, a file that cannot be
// mapped, a probe that fails), where readAt then reads or fails as it does
// for any read. Raises nothing.
SpanRead readSpans(Handle h, std::int64_t first, std::size_t count, RecordSpan span, char* into);

}  // namespace brelna::files
