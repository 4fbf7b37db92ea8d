// SPDX-License-Identifier: MIT
// Naming a file of the run: the concern its failures carry is made, the
// name put in full form and, unless it is a device, walked to the directory
// that holds it. The configuration, the user file and the bulletin are each
// named so, by their stage.
#pragma once

#include <cstdint>
#include <memory>
#include <source_location>
#include <string_view>

#include "core/failure.h"
#include "core/file_name.h"
#include "host/files.h"

namespace brelna {

// The place holds the directory's descriptor, so a named file is filled in
// where it stands, never copied.
struct NamedFile {
    std::shared_ptr<FileConcern> concern;
    FullName name;
    host::HostPlace place;  // found by the walk, unless the name is a device
};

// Names into `f` the file `fileName`, which line `line` of BRELNA.CFG (0 for none) made from its
// text `lineText`. The concern's path is the name as the run made it while
// it has no host path (a bad name, another drive), the path the name spells
// once it is in full form, the parts the walk found as they are spelled on
// disk and the rest as the name spells them when the walk is refused on
// the way, and the path the walk found once it is found. A
// failure of naming or of the walk is raised at `where`, by `rules`.
void nameFile(NamedFile& f, Subject subject, std::uint8_t line, std::string_view lineText, std::string_view fileName,
              host::FileRules rules, std::source_location where);

}  // namespace brelna
