// SPDX-License-Identifier: MIT
// File names in full form: drive and directory completed, letters in
// capitals, every part held to eight characters, a dot and three, and a name
// that breaks the rules of such names refused with "Bad file name": a
// character no name may hold (such as + or ;), a part that starts with a dot
// but is not . or .., a second dot in a part, a .. above the root, a full
// name longer than 129 characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure.h"

namespace brelna {

enum class Device : std::uint8_t { None, Kybd, Scrn, Cons, Com1, Com2, Lpt1, Lpt2, Lpt3, Pipe };

// The current directory of drive C:, as the system reports it (an absolute
// host path such as "/home/bbs"), or unknown when it cannot be told.
struct WorkingDirectory {
    bool known = false;
    std::string path;
};

struct FullName {
    std::string text;                     // the full name, e.g. C:\BBS\USERS.DAT
    Device device = Device::None;         // set when the name designates a device
    char drive = 'C';
    // The parts below the root, in order, after "." and ".." are resolved.
    // A name that ends in a separator has an empty last part (it names no
    // file); two separators in a row enclose an empty part.
    std::vector<std::string> parts;
    std::size_t workingParts = 0;         // how many leading parts came from the working directory
    // The leading parts are the whole working directory (a relative name
    // that climbs no higher): the file layer opens the rest relative to it.
    bool belowWorkingDirectory = false;
    bool workingDirectoryMissing = false; // the name needed the working directory and it is unknown
};

// Puts a name in full form, or raises "Bad file name" / "Device unavailable"
// at `where`, concerning `file` (the file the name is to name, if known).
// Pure: the working directory is given, nothing is looked up.
FullName fullFileName(std::string_view name, const WorkingDirectory& cwd,
                      std::source_location where = std::source_location::current(),
                      const std::shared_ptr<const FileConcern>& file = nullptr);

}  // namespace brelna
