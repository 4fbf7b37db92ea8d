// The table of open files, with the unwritten output of each, so that the
// ending can flush and close them after the message has been written.
// Output goes through a buffer of bufferSize bytes; a file opened for the
// bulletin is emptied at its first flush.
#pragma once

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string_view>

namespace brelna::files {

using Handle = int;  // a slot in the table of open files
constexpr Handle noHandle = -1;

constexpr std::size_t bufferSize = 512;

// Each operation that can fail takes the place of the calling statement, so
// that a report names the statement of the stage that failed.
using Where = std::source_location;

// The file's length in bytes, measured now; 0 for a stream.
std::int64_t fileLength(Handle h, Where where = Where::current());

// Appends bytes to the file's output buffer, writing each buffer once full.
void writeBuffered(Handle h, std::string_view bytes, Where where = Where::current());

// Writes what is buffered (emptying the file first if that is still to be
// done), closes the file and forgets it. A failure closes and forgets the
// file before it is raised.
void closeFile(Handle h, Where where = Where::current());

// A failed read, write or emptying of an open file closes and forgets it at
// once, except for a hardware report: the file stays open without
// the bytes of the failed write, and the reporter closes it.

// For the reporter: whether a file is still open, and closing the first of
// them as closeFile does.
bool anyOpen();
void closeFirstOpen(Where where = Where::current());

}  // namespace brelna::files
