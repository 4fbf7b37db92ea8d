// SPDX-License-Identifier: MIT
// The table of open files, with the unwritten output of each, so that the
// ending can flush and close them after the message has been written.
// Output goes through a buffer of bufferSize bytes; a truncation that a
// stage asks for is made at the first flush.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <source_location>
#include <string_view>

#include "core/failure.h"

namespace brelna::host {

using Handle = int;  // a slot in the table of open files
constexpr Handle noHandle = -1;

constexpr std::size_t bufferSize = 512;

// Each operation that can fail takes the place of the calling statement
// (a default argument), so that a report names the statement of the stage
// that failed. Every failure on an open file carries the concern that the
// stage gave when it opened the file.

// The file's length in bytes, measured now; 0 for a stream.
std::int64_t fileLength(Handle h, std::source_location where = std::source_location::current());

// Whether the open file is a disk file (not a character device, a FIFO or a
// socket, which have no length and cannot be truncated).
bool isDiskFile(Handle h);

// What the truncation at the first flush asks for.
enum class TruncationProbe : std::uint8_t {
    None,       // truncate without looking at locks
    WholeFile,  // refuse it while another process holds a record lock anywhere in the file
};

// Asks that the file be truncated to length 0 at its first flush, before
// its first byte is written, so that what it held stands until then.
void truncateAtFirstFlush(Handle h, TruncationProbe probe);

// Appends bytes to the file's output buffer, writing each buffer once full.
// Each write first probes for another process's record lock over the bytes
// it writes.
void writeBuffered(Handle h, std::string_view bytes, std::source_location where = std::source_location::current());

// Writes what is buffered (truncating the file first if that is still to be
// done) and closes the file; a failure of that last write is one of closing. The handle is set to noHandle before anything
// can fail, so a failed close leaves no handle to close twice; closing
// noHandle does nothing.
void closeFile(Handle& h, std::source_location where = std::source_location::current());

// A failed read, write or truncation of an open file closes it at once,
// except for the device's own report (a lock, EIO, ...): the file stays open
// without the bytes of the failed write, and the reporter closes it.

// The end of a good run: every stage closes what it opened, so a file still
// open here is a fault of the program's own. It raises "Internal error" at
// `where`, concerning the file left open, and leaves the file for the
// reporter, which closes it with every byte written to it: nothing is lost,
// and the fault does not pass unseen.
void requireAllClosed(std::source_location where = std::source_location::current());

// For the reporter: whether a file is still open, and closing the first of
// them as closeFile does.
bool anyOpen();
void closeFirstOpen(std::source_location where = std::source_location::current());

}  // namespace brelna::host
