// Opening the program's three files, each in the way its purpose asks for,
// devices included. A failed open raises the failure that the purpose and
// the refusal call for, at `where`. A file named as a disk file is opened
// without waiting, whatever it is (a FIFO with nobody at the other end, a
// device through a link); a FIFO or a device then never waits to be read or
// written.
#pragma once

#include "core/file_name.h"
#include "host/open_files.h"

namespace brelna::host {

// The configuration file, for reading only.
Handle openConfiguration(const FullName& name, std::source_location where = std::source_location::current());

// The user file: reading and writing; a missing file is created empty, closed
// and opened again; when access is refused, writing only, then reading only.
Handle openUserFile(const FullName& name, std::source_location where = std::source_location::current());

// The bulletin, for writing: an existing file in place, a missing one
// created. The file is truncated at its first flush.
Handle openBulletin(const FullName& name, std::source_location where = std::source_location::current());

}  // namespace brelna::host
