// SPDX-License-Identifier: MIT
#include "config/configuration_file.h"

#include "config/file_naming.h"
#include "host/files.h"

namespace brelna {
namespace {

using host::ErrnoClass;
using host::Operation;
using F = FailureCode;

// Keyed by what was asked (reaching the file by its name) and what refused it.
constexpr host::ErrorRule rules[] = {
    {host::openingCalls, host::classes({ErrnoClass::FileMissing}), host::anyKind, F::FileNotFound},
    {host::openingCalls, host::classes({ErrnoClass::AccessDenied}), host::anyKind, F::PathFileAccessError},
    {host::openingCalls, host::anyClass, host::anyKind, F::FileNotFound},
};

constexpr host::Access readOnly[] = {host::Access::Read};

}  // namespace

host::FileRules configurationRules() { return rules; }

host::Handle openConfiguration(std::shared_ptr<FileConcern>& concern, std::source_location where) {
    NamedFile f;
    nameFile(f, Subject::Configuration, 0, {}, "BRELNA.CFG", rules, where);
    // Reached only if the naming succeeded: when nameFile raises, the caller's pointer stays as it
    // was and the exception alone carries the concern.
    concern = f.concern;
    const host::FileUse use{rules, f.concern};
    if (f.name.device != Device::None) return host::openDevice(f.name.device, readOnly, use, where);
    return host::openExisting(f.place, {.ways = readOnly, .decidesNames = true, .missingIsAnAnswer = false}, use,
                              where);
}

}  // namespace brelna
