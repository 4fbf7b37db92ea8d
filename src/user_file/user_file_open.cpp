// SPDX-License-Identifier: MIT
#include "user_file/user_file_open.h"

#include <string>

#include "config/file_naming.h"
#include "host/files.h"

namespace brelna {
namespace {

using host::ErrnoClass;
using host::Operation;
using F = FailureCode;

constexpr auto create = host::operations({Operation::Create});

// Keyed by what was asked (reaching the file by its name, creating it) and
// what refused it.
constexpr host::ErrorRule rules[] = {
    {host::openingCalls, host::anyClass, host::anyKind, F::PathFileAccessError},
    // Only a full disk or quota means that the directory cannot take the
    // entry; a file-size limit says nothing about creating.
    {create, host::classes({ErrnoClass::NoSpace}), host::anyKind, F::TooManyFiles},
    {create, host::classes({ErrnoClass::FileMissing}), host::anyKind, F::FileNotFound},
    {create, host::anyClass, host::anyKind, F::PathFileAccessError},
};

// The ways of opening it, in order, each tried when the one before is
// refused for access.
constexpr host::Access ways[] = {host::Access::ReadWrite, host::Access::Write, host::Access::Read};

}  // namespace

host::FileRules userFileRules() { return rules; }

host::Handle openUserFile(std::string_view userPrefix, std::shared_ptr<FileConcern>& concern,
                          std::source_location where) {
    std::string text(userPrefix);
    text += "USERS.DAT";
    NamedFile f;
    nameFile(f, Subject::UserFile, 2, userPrefix, text, rules, where);
    concern = f.concern;
    const host::FileUse use{rules, f.concern};
    if (f.name.device != Device::None) return host::openDevice(f.name.device, ways, use, where);
    const host::HostPlace& place = f.place;
    host::Handle h =
        host::openExisting(place, {.ways = ways, .decidesNames = false, .missingIsAnAnswer = true}, use, where);
    if (h != host::noHandle) return h;
    // Missing: created empty and closed, then opened as if it had been there
    // (another process may have made it meanwhile: it is opened as it is).
    host::Handle created = host::createEmpty(place, use, where);
    if (created != host::noHandle) {
        concern->createdByRun = true;
        host::closeFile(created, where);
    }
    return host::openExisting(place, {ways, false, false}, use, where);
}

}  // namespace brelna
