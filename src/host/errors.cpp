// SPDX-License-Identifier: MIT
#include "host/errors.h"

#include <cerrno>

namespace brelna::host {

ErrnoClass errnoClassOf(int error) {
    switch (error) {
    case ENOENT: return ErrnoClass::FileMissing;
    case ENOTDIR:
    case ELOOP: return ErrnoClass::PathMissing;
    case EACCES:
    case EPERM:
    case EISDIR: return ErrnoClass::AccessDenied;
    case EWOULDBLOCK:
    case ETXTBSY: return ErrnoClass::Sharing;
    case EROFS: return ErrnoClass::WriteProtected;
    case ENOSPC:
    case EDQUOT: return ErrnoClass::NoSpace;
    case EFBIG:
    case EPIPE: return ErrnoClass::SizeLimit;
    case EMFILE:
    case ENFILE: return ErrnoClass::NoHandle;
    case EIO: return ErrnoClass::HardwareIo;
    case ENOMEDIUM: return ErrnoClass::NotReady;
    case EMEDIUMTYPE: return ErrnoClass::MediumType;
    case ENXIO:
    case ENODEV: return ErrnoClass::NoUnit;
    default: return ErrnoClass::Other;
    }
}

bool isDeviceReport(ErrnoClass c) {
    switch (c) {
    case ErrnoClass::WriteProtected:
    case ErrnoClass::Sharing:
    case ErrnoClass::NoUnit:
    case ErrnoClass::NotReady:
    case ErrnoClass::MediumType:
    case ErrnoClass::HardwareIo: return true;
    default: return false;
    }
}

bool wouldWait(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

bool isAccessRefusal(ErrnoClass c) {
    return c == ErrnoClass::AccessDenied || c == ErrnoClass::Sharing || c == ErrnoClass::WriteProtected;
}

namespace {

using O = Operation;
using E = ErrnoClass;
using K = FileKind;
using F = FailureCode;

constexpr std::uint16_t anyOperation = 0xFFFF;
constexpr std::uint16_t calls = anyOperation & ~operations({O::TakeHandle});
constexpr std::uint16_t onOpenFiles = operations({O::Read, O::Write, O::Close, O::CloseWritten});
constexpr std::uint16_t noRoom = classes({E::NoSpace, E::SizeLimit, E::WrittenInPart});

// The rules common to every file. The first rule that matches decides. The
// device's own reports come first: they read the same for every file and
// every operation. What is left of an open or a create is the file's own.
constexpr ErrorRule table[] = {
    {operations({O::TakeHandle}), anyClass, anyKind, F::TooManyFiles},
    {calls, classes({E::WriteProtected, E::Sharing}), anyKind, F::PermissionDenied},
    {calls, classes({E::NoUnit}), anyKind, F::DeviceUnavailable},
    {calls, classes({E::NotReady}), kinds({K::Stream}), F::DeviceTimeout},
    {calls, classes({E::NotReady}), kinds({K::Disk}), F::DiskNotReady},
    {calls, classes({E::MediumType}), kinds({K::Stream}), F::DeviceIoError},
    {calls, classes({E::MediumType}), kinds({K::Disk}), F::DiskMediaError},
    {calls, classes({E::HardwareIo}), anyKind, F::DeviceIoError},

    // A directory on the way that is missing, or no directory, is a missing
    // path; a device name whose host file is missing has no device.
    {operations({O::Walk}), classes({E::FileMissing, E::PathMissing}), anyKind, F::PathNotFound},
    {operations({O::OpenDevice}), classes({E::FileMissing}), anyKind, F::DeviceUnavailable},
    {openingCalls | operations({O::Create}), classes({E::PathMissing}), anyKind, F::PathNotFound},

    // An open file: no room is a write taken in part, "Disk full" only while
    // writing; a stream reports every refusal as a device error.
    {onOpenFiles, anyClass, kinds({K::Stream}), F::DeviceIoError},
    {operations({O::Write, O::CloseWritten}), noRoom, kinds({K::Disk}), F::DiskFull},
    {onOpenFiles, anyClass, kinds({K::Disk}), F::PathFileAccessError},
};

constexpr bool has(unsigned set, auto value) { return (set >> static_cast<unsigned>(value) & 1u) != 0; }

const ErrorRule* firstMatch(std::span<const ErrorRule> rules, Operation op, ErrnoClass c, FileKind kind) {
    for (const ErrorRule& rule : rules)
        if (has(rule.operations, op) && has(rule.classes, c) && has(rule.kinds, kind)) return &rule;
    return nullptr;
}

}  // namespace

const ErrorRule* ruleFor(Operation op, ErrnoClass c, FileKind kind, FileRules fileRules) {
    if (const ErrorRule* common = firstMatch(table, op, c, kind)) return common;
    return firstMatch(fileRules, op, c, kind);
}

FailureCode failureFor(Operation op, ErrnoClass c, FileKind kind, FileRules fileRules) {
    const ErrorRule* rule = ruleFor(op, c, kind, fileRules);
    // Every case has a rule (the tables' tests show it); a refusal is the
    // safe answer should one be missing.
    return rule != nullptr ? rule->code : FailureCode::PathFileAccessError;
}

Action actionOf(Operation op) {
    switch (op) {
    case Operation::Walk: return Action::Naming;
    case Operation::Open:
    case Operation::OpenDevice:
    case Operation::TakeHandle: return Action::Opening;
    case Operation::Create: return Action::Creating;
    case Operation::Read: return Action::Reading;
    case Operation::Write: return Action::Writing;
    case Operation::Close:
    case Operation::CloseWritten: return Action::Closing;
    }
    return Action::None;
}

Refusal refusalOf(int error) { return {errnoClassOf(error), error}; }

Refusal lockProbeRefusal(int error) { return {errnoClassOf(error), error == EWOULDBLOCK ? 0 : error}; }

FatalError refusedFailure(Operation op, const Refusal& refusal, FileKind kind, FileRules fileRules,
                          const std::shared_ptr<const FileConcern>& concern, std::source_location where) {
    FatalError e =
        failureAt(failureFor(op, refusal.errnoClass, kind, fileRules), placeOf(where), actionOf(op), concern);
    e.systemError = refusal.systemError;
    return e;
}

void raiseRefused(Operation op, const Refusal& refusal, FileKind kind, FileRules fileRules,
                  const std::shared_ptr<const FileConcern>& concern, std::source_location where) {
    reraise(refusedFailure(op, refusal, kind, fileRules, concern, where));
}

}  // namespace brelna::host
