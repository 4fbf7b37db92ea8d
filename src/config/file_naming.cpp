// SPDX-License-Identifier: MIT
#include "config/file_naming.h"

namespace brelna {

void nameFile(NamedFile& f, Subject subject, std::uint8_t line, std::string_view lineText, std::string_view fileName,
              host::FileRules rules, std::source_location where) {
    // Filled before any call that can raise, so even a bad name is reported with its subject and
    // line.
    f.concern = std::make_shared<FileConcern>();
    f.concern->subject = subject;
    f.concern->configurationLine = line;
    f.concern->lineText = lineText;
    f.concern->path = fileName;
    // A read-only view of the same object: later changes to the path show through it.
    const std::shared_ptr<const FileConcern> concern = f.concern;
    f.name = host::fullFileNameHere(fileName, concern, where);
    if (f.name.device != Device::None || f.name.drive == 'C') f.concern->path = host::spelledPath(f.name);
    if (f.name.device != Device::None) return;
    // The path goes in by address, so a refused walk can still update it.
    host::findPlace(f.name, f.place, rules, concern, where, {}, &f.concern->path);
    f.concern->path = f.place.path;
}

}  // namespace brelna
