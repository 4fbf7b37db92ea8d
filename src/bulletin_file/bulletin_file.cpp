// SPDX-License-Identifier: MIT
#include "bulletin_file/bulletin_file.h"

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
    {host::openingCalls, host::classes({ErrnoClass::FileMissing, ErrnoClass::AccessDenied}), host::anyKind,
     F::PathFileAccessError},
    {host::openingCalls, host::anyClass, host::anyKind, F::TooManyFiles},
    // A directory that cannot take the entry, or any other refusal of the
    // create but one of access, is "Too many files"; a file-size limit says
    // nothing more about creating.
    {create, host::classes({ErrnoClass::AccessDenied}), host::anyKind, F::PathFileAccessError},
    {create, host::anyClass, host::anyKind, F::TooManyFiles},
};

constexpr host::Access writeOnly[] = {host::Access::Write};

// The old bulletin stands until the first flush.
void truncateAtTheFirstFlush(host::Handle h) { host::truncateAtFirstFlush(h, host::TruncationProbe::WholeFile); }

}  // namespace

host::FileRules bulletinRules() { return rules; }

std::string bulletinFileName(std::string_view bulletinPrefix) {
    std::string text(bulletinPrefix);
    text += ".BBS";
    return text;
}

host::Handle openBulletin(std::string_view bulletinPrefix, std::shared_ptr<FileConcern>& concern,
                          std::source_location where) {
    NamedFile f;
    nameFile(f, Subject::Bulletin, 3, bulletinPrefix, bulletinFileName(bulletinPrefix), rules, where);
    concern = f.concern;
    const host::FileUse use{rules, f.concern};
    // A device is written as it comes: it has nothing to truncate.
    if (f.name.device != Device::None) return host::openDevice(f.name.device, writeOnly, use, where);
    const host::HostPlace& place = f.place;
    host::Handle h =
        host::openExisting(place, {.ways = writeOnly, .decidesNames = false, .missingIsAnAnswer = true}, use, where);
    if (h == host::noHandle) {
        h = host::createEmpty(place, use, where);
        if (h != host::noHandle) {
            concern->createdByRun = true;
            truncateAtTheFirstFlush(h);
            return h;
        }
        // Made by another process meanwhile: written in place as it is.
        h = host::openExisting(place, {writeOnly, false, false}, use, where);
    }
    // A FIFO, a socket or a character device has nothing to truncate.
    if (host::isDiskFile(h)) truncateAtTheFirstFlush(h);
    return h;
}

}  // namespace brelna
