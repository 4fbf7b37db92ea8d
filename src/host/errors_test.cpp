// SPDX-License-Identifier: MIT
#include "host/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

namespace brelna::host {
namespace {

// The messages the program can show. That the tables of docs/messages.md and
// docs/scheduling.md give each of them a row is the check docs_messages (cmake/check_docs_messages.cmake).
std::set<std::string> programMessages() {
    std::set<std::string> messages;
    for (const FailureCode code : failureCodes()) messages.insert(std::string(messageText(code)));
    return messages;
}

constexpr int writtenInPart = -1;  // a write taken only in part: no errno

ErrnoClass classOf(int error) { return error == writtenInPart ? ErrnoClass::WrittenInPart : errnoClassOf(error); }

// Whatever an open file meets, a rule of the common table decides, and its
// message is one docs/messages.md tells the user about. (Opening and creating
// fall to each file's own rules where the common table is silent: the tests
// of each stage show that every case of those has a rule too.)
TEST(ErrorTable, EveryCaseOfAnOpenFileHasARuleWithADocumentedMessage) {
    const std::set<std::string> messages = programMessages();
    for (const Operation op : {Operation::TakeHandle, Operation::Read, Operation::Write, Operation::Close,
                               Operation::CloseWritten})
        for (int c = 0; c <= static_cast<int>(ErrnoClass::Other); ++c)
            for (int kind = 0; kind <= static_cast<int>(FileKind::Stream); ++kind) {
                const ErrorRule* rule = ruleFor(op, static_cast<ErrnoClass>(c), static_cast<FileKind>(kind), {});
                ASSERT_NE(rule, nullptr) << static_cast<int>(op) << " " << c << " " << kind;
                EXPECT_EQ(messages.count(std::string(messageText(rule->code))), 1u) << messageText(rule->code);
            }
}

// The table of messages (docs/messages.md), row by row, as the calls that give them,
// where the rule is common to every file (each file's own rows are tested
// with its stage).
TEST(ErrorTable, TheDocumentedCases) {
    struct Case {
        const char* what;
        Operation op;
        int error;
        FileKind kind;
        const char* message;
    };
    using O = Operation;
    constexpr FileKind disk = FileKind::Disk;
    constexpr FileKind stream = FileKind::Stream;
    const Case cases[] = {
        {"a directory of the name missing", O::Walk, ENOENT, disk, "Path not found"},
        {"a part of the name no directory", O::Walk, ENOTDIR, disk, "Path not found"},
        {"a file below a plain file", O::Open, ENOTDIR, disk, "Path not found"},
        {"a directory below a plain file when creating", O::Create, ENOTDIR, disk, "Path not found"},
        {"another program's lock on the file", O::Open, EWOULDBLOCK, disk, "Permission denied"},
        {"a record lock over the bytes written", O::Write, EWOULDBLOCK, disk, "Permission denied"},
        {"a read-only file system", O::Open, EROFS, disk, "Permission denied"},
        {"a read-only file system when creating", O::Create, EROFS, disk, "Permission denied"},
        {"no free slot of the open files", O::TakeHandle, EMFILE, disk, "Too many files"},
        {"the disk full at a write", O::Write, ENOSPC, disk, "Disk full"},
        {"a file-size limit at a write", O::Write, EFBIG, disk, "Disk full"},
        {"a write taken in part", O::Write, writtenInPart, disk, "Disk full"},
        {"the disk full at the last close", O::CloseWritten, EDQUOT, disk, "Disk full"},
        {"no room is no answer to a read", O::Read, ENOSPC, disk, "Path/File access error"},
        {"a device that is not there", O::OpenDevice, ENOENT, stream, "Device unavailable"},
        {"a device without its unit", O::OpenDevice, ENXIO, stream, "Device unavailable"},
        {"a device's write refused", O::Write, ENOSPC, stream, "Device I/O error"},
        {"an I/O error reading", O::Read, EIO, disk, "Device I/O error"},
        {"no medium in the drive", O::Read, ENOMEDIUM, disk, "Disk not ready"},
        {"no medium in the device", O::Write, ENOMEDIUM, stream, "Device timeout"},
        {"a medium of unknown type", O::Read, EMEDIUMTYPE, disk, "Disk-media error"},
    };
    const std::set<std::string> messages = programMessages();
    for (const Case& c : cases) {
        EXPECT_EQ(messageText(failureFor(c.op, classOf(c.error), c.kind, {})), c.message) << c.what;
        EXPECT_EQ(messages.count(c.message), 1u) << c.what << ": not in the table of messages";
    }
}

// A medium of a type not recognised is "Disk-media error" on a disk only: a
// character device that reports one gives "Device I/O error", whatever file
// it stands for (a device named as the bulletin, a character device as
// BRELNA.CFG or as the user file) and at whichever call it reports it. The
// common table decides it before any file's own rules.
TEST(ErrorTable, AnUnknownMediumOnACharacterDeviceIsADeviceIoError) {
    using O = Operation;
    ASSERT_EQ(errnoClassOf(EMEDIUMTYPE), ErrnoClass::MediumType);
    // A file's rules that would say otherwise for every case.
    constexpr ErrorRule otherwise[] = {{0xFFFF, anyClass, anyKind, FailureCode::TooManyFiles}};
    for (const O op : {O::OpenDevice, O::Open, O::Read, O::Write, O::Close, O::CloseWritten}) {
        EXPECT_EQ(messageText(failureFor(op, ErrnoClass::MediumType, FileKind::Stream, otherwise)),
                  "Device I/O error")
            << "operation " << static_cast<int>(op);
    }
    for (const O op : {O::Walk, O::Open, O::Create, O::Read, O::Write, O::Close, O::CloseWritten}) {
        EXPECT_EQ(messageText(failureFor(op, ErrnoClass::MediumType, FileKind::Disk, otherwise)),
                  "Disk-media error")
            << "operation " << static_cast<int>(op);
    }
}

// The device's own reports keep an open file open for the reporter; any other
// refusal does not.
TEST(ErrorTable, HardwareReports) {
    for (int error : {EIO, EROFS, EWOULDBLOCK, ETXTBSY, ENOMEDIUM, EMEDIUMTYPE, ENXIO, ENODEV})
        EXPECT_TRUE(isDeviceReport(errnoClassOf(error))) << error;
    for (int error : {ENOSPC, EFBIG, EPIPE, EACCES, ENOENT, EMFILE, EINVAL})
        EXPECT_FALSE(isDeviceReport(errnoClassOf(error))) << error;
}

}  // namespace
}  // namespace brelna::host
