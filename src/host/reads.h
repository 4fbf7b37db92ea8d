// SPDX-License-Identifier: MIT
// Reading open files: one after another from the current position, or at an
// offset, with the record-lock probe over the bytes read. A failure raises
// at `where`; a read for the threaded scan gives it back as a value instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/failure.h"
#include "host/open_files.h"

namespace brelna::host {

// Reads up to n bytes from the current position; 0 at the end of the file,
// and for a FIFO or a device named as a disk file once it holds nothing more
// for now.
std::size_t readNext(Handle h, char* into, std::size_t n, std::source_location where = std::source_location::current());

// ---- Reads for a scan on several threads -------------------------------------
//
// A failure must not leave the thread that met it: these give the failure
// back as a value, kept in that one shape until the thread that opened the
// file raises it with raiseKept, once every other thread has stopped.

// A failure kept as a value: the failure, and whether raising it closes the
// file first (a refused read that is not the device's own report), as a
// raising read would.
struct KeptFailure {
    FatalError failure;
    bool closesFile = false;
};

struct ReadResult {
    std::size_t got = 0;                 // bytes read; fewer than asked where the file ends
    std::optional<KeptFailure> refusal;  // the refusal, if any
    std::int64_t lockStart = -1;         // refused by another process's record lock: its first byte (>= offset)
};

// Reads up to n bytes at an offset, fewer (or 0) where the file ends,
// giving a refusal back instead of raising it; the file stays open.
// Safe on several threads at once, while no other operation runs on the file.
ReadResult tryReadAt(Handle h, std::int64_t offset, char* into, std::size_t n, std::source_location where);

// Raises a kept failure, closing the file first where it says so. As for
// any open file, a refusal that the device itself reports leaves the file
// open, for the reporter to close after the report.
[[noreturn]] void raiseKept(Handle h, const KeptFailure& kept);

}  // namespace brelna::host
