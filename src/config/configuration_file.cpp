#include "config/configuration_file.h"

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
    concern = std::make_shared<FileConcern>();
    concern->subject = Subject::Configuration;
    const host::FileUse use{rules, concern};
    const FullName name = host::fullFileNameHere("BRELNA.CFG", use.concern, where);
    concern->path = host::spelledPath(name);
    if (name.device != Device::None) return host::openDevice(name.device, readOnly, use, where);
    host::HostPlace place;
    host::findPlace(name, place, use.rules, use.concern, where);
    concern->path = place.path;
    return host::openExisting(place, {readOnly, true, false}, use, where);
}

}  // namespace brelna
