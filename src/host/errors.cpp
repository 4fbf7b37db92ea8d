#include "host/errors.h"

#include <cerrno>
#include <initializer_list>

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
using P = Purpose;
using E = ErrnoClass;
using K = FileKind;
using F = FailureCode;

template <class T>
constexpr unsigned bits(std::initializer_list<T> values) {
    unsigned b = 0;
    for (T v : values) b |= 1u << static_cast<unsigned>(v);
    return b;
}
constexpr auto ops(std::initializer_list<O> v) { return static_cast<std::uint16_t>(bits(v)); }
constexpr auto purposes(std::initializer_list<P> v) { return static_cast<std::uint8_t>(bits(v)); }
constexpr auto classes(std::initializer_list<E> v) { return static_cast<std::uint16_t>(bits(v)); }
constexpr auto kinds(std::initializer_list<K> v) { return static_cast<std::uint8_t>(bits(v)); }

constexpr std::uint16_t anyOperation = 0xFFFF;
constexpr std::uint8_t anyPurpose = 0xFF;
constexpr std::uint16_t anyClass = 0xFFFF;
constexpr std::uint8_t anyKind = 0xFF;
constexpr std::uint16_t calls = anyOperation & ~ops({O::TakeHandle});
constexpr std::uint16_t opens = ops({O::Walk, O::Open, O::OpenDevice});
constexpr std::uint16_t onOpenFiles = ops({O::Read, O::Write, O::Close, O::CloseWritten});
constexpr std::uint16_t noRoom = classes({E::NoSpace, E::SizeLimit, E::WrittenInPart});

// The first rule that matches decides. The device's own reports come first:
// they read the same for every file and every operation.
constexpr ErrorRule table[] = {
    {ops({O::TakeHandle}), anyPurpose, anyClass, anyKind, F::TooManyFiles},
    {calls, anyPurpose, classes({E::WriteProtected, E::Sharing}), anyKind, F::PermissionDenied},
    {calls, anyPurpose, classes({E::NoUnit}), anyKind, F::DeviceUnavailable},
    {calls, anyPurpose, classes({E::NotReady}), kinds({K::Stream}), F::DeviceTimeout},
    {calls, anyPurpose, classes({E::NotReady}), kinds({K::Disk}), F::DiskNotReady},
    {calls, anyPurpose, classes({E::MediumType}), kinds({K::Stream}), F::DeviceIoError},
    {calls, anyPurpose, classes({E::MediumType}), kinds({K::Disk}), F::DiskMediaError},
    {calls, anyPurpose, classes({E::HardwareIo}), anyKind, F::DeviceIoError},

    // Opening: a directory on the way that is missing is a missing path;
    // otherwise the purpose decides what a refusal means.
    {ops({O::Walk}), anyPurpose, classes({E::FileMissing, E::PathMissing}), anyKind, F::PathNotFound},
    {ops({O::OpenDevice}), anyPurpose, classes({E::FileMissing}), anyKind, F::DeviceUnavailable},
    {opens, anyPurpose, classes({E::PathMissing}), anyKind, F::PathNotFound},
    {opens, purposes({P::Configuration}), classes({E::FileMissing}), anyKind, F::FileNotFound},
    {opens, anyPurpose, classes({E::FileMissing, E::AccessDenied}), anyKind, F::PathFileAccessError},
    {opens, purposes({P::Configuration}), anyClass, anyKind, F::FileNotFound},
    {opens, purposes({P::UserFile}), anyClass, anyKind, F::PathFileAccessError},
    {opens, purposes({P::Bulletin}), anyClass, anyKind, F::TooManyFiles},

    // Creating: only a full disk or quota means that the directory cannot
    // take the entry; a file-size limit says nothing about creating.
    {ops({O::Create}), anyPurpose, classes({E::NoSpace}), anyKind, F::TooManyFiles},
    {ops({O::Create}), purposes({P::UserFile}), classes({E::FileMissing}), anyKind, F::FileNotFound},
    {ops({O::Create}), anyPurpose, classes({E::FileMissing}), anyKind, F::TooManyFiles},
    {ops({O::Create}), anyPurpose, classes({E::PathMissing}), anyKind, F::PathNotFound},
    {ops({O::Create}), anyPurpose, classes({E::AccessDenied}), anyKind, F::PathFileAccessError},
    {ops({O::Create}), purposes({P::UserFile}), anyClass, anyKind, F::PathFileAccessError},
    {ops({O::Create}), anyPurpose, anyClass, anyKind, F::TooManyFiles},

    // An open file: no room is a write taken in part, "Disk full" only while
    // writing; a stream reports every refusal as a device error.
    {onOpenFiles, anyPurpose, anyClass, kinds({K::Stream}), F::DeviceIoError},
    {ops({O::Write, O::CloseWritten}), anyPurpose, noRoom, kinds({K::Disk}), F::DiskFull},
    {onOpenFiles, anyPurpose, anyClass, kinds({K::Disk}), F::PathFileAccessError},
};

constexpr bool has(unsigned set, auto value) { return (set >> static_cast<unsigned>(value) & 1u) != 0; }

}  // namespace

const ErrorRule* ruleFor(Operation op, Purpose purpose, ErrnoClass c, FileKind kind) {
    for (const ErrorRule& rule : table)
        if (has(rule.operations, op) && has(rule.purposes, purpose) && has(rule.classes, c) && has(rule.kinds, kind))
            return &rule;
    return nullptr;
}

FailureCode failureFor(Operation op, Purpose purpose, ErrnoClass c, FileKind kind) {
    const ErrorRule* rule = ruleFor(op, purpose, c, kind);
    // Every case has a rule (the table's test shows it); a refusal is the
    // safe answer should one be missing.
    return rule != nullptr ? rule->code : FailureCode::PathFileAccessError;
}

}  // namespace brelna::host
