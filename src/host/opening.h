// SPDX-License-Identifier: MIT
// Opening files by name, in the ways a stage asks for: a device name, an
// existing file, a missing file created empty. Which ways a file is opened
// in, whether it is created when missing and what a refusal means for it
// are the rules of the stage that opens it, which hands them in; a refusal
// raises the failure that the common table or the stage's rules give, at
// the stage's `where`, carrying the stage's concern for the file.
//
// A file named as a disk file is opened without waiting, whatever it is (a
// FIFO with nobody at the other end, a device through a link); a FIFO or a
// device then never waits to be read or written either.
#pragma once

#include <cstdint>
#include <memory>
#include <source_location>
#include <span>

#include "core/failure.h"
#include "core/file_name.h"
#include "host/errors.h"
#include "host/host_names.h"
#include "host/open_files.h"

namespace brelna::host {

// A way of opening a file.
enum class Access : std::uint8_t { Read, Write, ReadWrite };

// What a stage hands in with every open: its rules for a refused walk, open
// or create, and the concern that every failure of the file carries.
struct FileUse {
    FileRules rules{};
    std::shared_ptr<const FileConcern> concern{};
};

// A device name: standard input or output, or the host device file, tried
// in the ways given, in order, while each is refused for access. The
// keyboard can only be read, the screen only written.
Handle openDevice(Device device, std::span<const Access> ways, const FileUse& use, std::source_location where);

// How an existing file is to be opened.
struct OpenRequest {
    std::span<const Access> ways;    // tried in order while each is refused for access
    bool decidesNames = false;       // a file that decides names: one the run may trust (host/trust.h)
    bool missingIsAnAnswer = false;  // a file missing at the first way gives noHandle instead of failing
};

// Opens the existing file at `place`. Besides the open itself it enforces
// what the host does not by itself: a directory is refused, as is a file
// that decides names and that the run may not trust, a regular file with
// the read-only attribute (a clear owner write bit) for writing, and one
// that another process's sharing lock excludes (host/record_locks.h).
Handle openExisting(const HostPlace& place, const OpenRequest& request, const FileUse& use,
                    std::source_location where);

// Creates the missing file at `place` empty, with normal attributes, open
// for writing; noHandle when another process made it meanwhile (it is then
// to be opened as it is). The concern is told nothing: the stage records
// that the run created it.
Handle createEmpty(const HostPlace& place, const FileUse& use, std::source_location where);

}  // namespace brelna::host
