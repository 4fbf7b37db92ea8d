// SPDX-License-Identifier: MIT
// Inside the file layer: the record of an open file and the operations on
// the table that opening, reading and writing share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/errors.h"
#include "host/open_files.h"

namespace brelna::host {

struct OpenFile {
    bool inUse = false;
    int fd = -1;
    FileKind kind = FileKind::Disk;
    bool writable = false;
    bool neverWaits = false;        // named as a disk file, not one: a read or write that would wait does not
    bool truncatePending = false;   // to be truncated before its first byte is written
    bool probeBeforeTruncate = false;  // the truncation first probes for record locks over the whole file
    bool written = false;           // a truncation or a write has reached the file
    std::int64_t position = 0;      // where the next sequential read or write goes
    // What the file is to the stage that opened it: every failure on it
    // carries this, and the layer never looks inside.
    std::shared_ptr<const FileConcern> concern;
    std::size_t buffered = 0;
    std::array<char, bufferSize> buffer{};
};

OpenFile& openFile(Handle h);

// Takes a free slot for a descriptor just opened; when none is free the
// descriptor is closed and "Too many files" raised at `where`.
Handle addOpenFile(int fd, FileKind kind, bool writable, const std::shared_ptr<const FileConcern>& concern,
                   std::source_location where);

// Closes the descriptor and frees the slot; the errno of close, if any.
int closeOpenFile(OpenFile& f);

// A refused operation on an open file. A hardware report closes only a file
// that is being closed: any other stays open for the reporter to close,
// without the bytes of the failed write and without a truncation still to
// come, for the operation is not made again. Any other refusal closes the
// file at once, with what reached it.
[[noreturn]] void refuseOnOpenFile(OpenFile& f, Operation op, const Refusal& refusal, std::source_location where,
                                   bool closing);

}  // namespace brelna::host
