// SPDX-License-Identifier: MIT
// The bulletin's file, line 3 of BRELNA.CFG + ".BBS", and the rules of
// writing it:
// - it is opened for writing, in place: an existing file is not replaced, a
//   missing one is created empty; a device name writes to the device;
// - the old bulletin stands until the first 512 bytes are flushed: the file
//   is truncated to length 0 at its first flush (host/open_files.h), and not
//   before, so a run that fails before that leaves it whole;
// - that truncation changes every byte of the old bulletin, so it is refused
//   while another process holds a record lock anywhere in the file; every
//   write is refused while one is held over the bytes it writes;
// - what is written goes out in flushes of 512 bytes, the last at the close.
#pragma once

#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "core/failure.h"
#include "host/errors.h"
#include "host/open_files.h"

namespace brelna {

// What a refused walk, open or create of the bulletin means, after the rules
// common to every file: a missing or forbidden file is "Path/File access
// error", any other refusal "Too many files".
host::FileRules bulletinRules();

// The bulletin's name: bulletinPrefix + ".BBS", the prefix as it stands.
std::string bulletinFileName(std::string_view bulletinPrefix);

// Opens bulletinFileName(bulletinPrefix) for writing, its truncation pending until
// the first flush. `concern` is made here, when the file is named (line 3
// and its text); every failure of the file carries it, its path as the walk
// found it and whether this run created the file. A failure is raised at
// `where`.
host::Handle openBulletin(std::string_view bulletinPrefix, std::shared_ptr<FileConcern>& concern,
                          std::source_location where = std::source_location::current());

}  // namespace brelna
