// SPDX-License-Identifier: MIT
// Opening BRELNA.CFG: the file of the working directory, found in any
// letter case, read only, and trusted only as host/trust.h says, since it
// decides every other name of the run.
#pragma once

#include <memory>
#include <source_location>

#include "core/failure.h"
#include "host/errors.h"
#include "host/open_files.h"

namespace brelna {

// What a refused walk or open of BRELNA.CFG means, after the rules common
// to every file: a missing file is "File not found", as is any refusal but
// one of access.
host::FileRules configurationRules();

// Opens BRELNA.CFG for reading. `concern` is made here, when the file is
// named: every failure of the file carries it, its path as the walk found
// it. A failure is raised at `where`.
host::Handle openConfiguration(std::shared_ptr<FileConcern>& concern,
                               std::source_location where = std::source_location::current());

}  // namespace brelna
