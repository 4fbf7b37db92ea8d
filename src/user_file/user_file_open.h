// SPDX-License-Identifier: MIT
// Opening the board's user file, line 2 of BRELNA.CFG + "USERS.DAT": for
// reading and writing, else writing only, else reading only, each tried
// when the one before is refused for access; a missing file is created
// empty, closed and opened again.
#pragma once

#include <memory>
#include <source_location>
#include <string_view>

#include "core/failure.h"
#include "host/errors.h"
#include "host/open_files.h"

namespace brelna {

// What a refused walk, open or create of the user file means, after the
// rules common to every file: every refusal of an open is "Path/File access
// error"; a create that the disk has no room for is "Too many files", one
// whose name went missing meanwhile "File not found".
host::FileRules userFileRules();

// Opens userPrefix + "USERS.DAT" (the prefix as it stands: no separator,
// nothing trimmed). `concern` is made here, when the file is named (line 2
// and its text); every failure of the file carries it, its path as the walk
// found it and whether this run created the file. A failure is raised at
// `where`.
host::Handle openUserFile(std::string_view userPrefix, std::shared_ptr<FileConcern>& concern,
                          std::source_location where = std::source_location::current());

}  // namespace brelna
