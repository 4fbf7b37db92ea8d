#include "host/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

namespace brelna::host {
namespace {

// The messages the program can show. That the README's tables give each of
// them a row is the check readme_messages (cmake/check_readme_messages.cmake).
std::set<std::string> programMessages() {
    std::set<std::string> messages;
    for (const FailureCode code : failureCodes()) messages.insert(std::string(messageText(code)));
    return messages;
}

constexpr int writtenInPart = -1;  // a write taken only in part: no errno

ErrnoClass classOf(int error) { return error == writtenInPart ? ErrnoClass::WrittenInPart : errnoClassOf(error); }

// Whatever is refused, some rule decides, and its message is one of the
// program's, each of which the README tells the user about.
TEST(ErrorTable, EveryCaseHasARuleWithAMessageOfTheReadme) {
    const std::set<std::string> messages = programMessages();
    for (int op = 0; op <= static_cast<int>(Operation::CloseWritten); ++op)
        for (int purpose = 0; purpose <= static_cast<int>(Purpose::Bulletin); ++purpose)
            for (int c = 0; c <= static_cast<int>(ErrnoClass::Other); ++c)
                for (int kind = 0; kind <= static_cast<int>(FileKind::Stream); ++kind) {
                    const ErrorRule* rule = ruleFor(static_cast<Operation>(op), static_cast<Purpose>(purpose),
                                                    static_cast<ErrnoClass>(c), static_cast<FileKind>(kind));
                    ASSERT_NE(rule, nullptr) << op << " " << purpose << " " << c << " " << kind;
                    EXPECT_EQ(messages.count(std::string(messageText(rule->code))), 1u)
                        << messageText(rule->code);
                }
}

// The README's table of messages, row by row, as the calls that give them.
TEST(ErrorTable, TheReadmeCases) {
    struct Case {
        const char* what;
        Operation op;
        Purpose purpose;
        int error;
        FileKind kind;
        const char* message;
    };
    using O = Operation;
    using P = Purpose;
    constexpr FileKind disk = FileKind::Disk;
    constexpr FileKind stream = FileKind::Stream;
    const Case cases[] = {
        {"BRELNA.CFG missing", O::Open, P::Configuration, ENOENT, disk, "File not found"},
        {"a directory of the bulletin's name missing", O::Walk, P::Bulletin, ENOENT, disk, "Path not found"},
        {"a part of the user file's name no directory", O::Walk, P::UserFile, ENOTDIR, disk, "Path not found"},
        {"a file below a plain file", O::Open, P::Configuration, ENOTDIR, disk, "Path not found"},
        {"another program's lock on the user file", O::Open, P::UserFile, EWOULDBLOCK, disk, "Permission denied"},
        {"a record lock over the bulletin's bytes", O::Write, P::Bulletin, EWOULDBLOCK, disk, "Permission denied"},
        {"a read-only file system", O::Open, P::Bulletin, EROFS, disk, "Permission denied"},
        {"a read-only bulletin", O::Open, P::Bulletin, EACCES, disk, "Path/File access error"},
        {"a directory where the bulletin should be", O::Open, P::Bulletin, EISDIR, disk, "Path/File access error"},
        {"a link another user planted on the way", O::Walk, P::Bulletin, EACCES, disk, "Path/File access error"},
        {"a missing user file that cannot be opened", O::Open, P::UserFile, ENOENT, disk, "Path/File access error"},
        {"a directory that is full", O::Create, P::Bulletin, ENOSPC, disk, "Too many files"},
        {"no free file handle for the bulletin", O::Open, P::Bulletin, EMFILE, disk, "Too many files"},
        {"no free slot of the open files", O::TakeHandle, P::Configuration, EMFILE, disk, "Too many files"},
        {"a file-size limit creating the bulletin", O::Create, P::Bulletin, EFBIG, disk, "Too many files"},
        {"a file-size limit creating the user file", O::Create, P::UserFile, EFBIG, disk, "Path/File access error"},
        {"the disk full at a write", O::Write, P::Bulletin, ENOSPC, disk, "Disk full"},
        {"a file-size limit at a write", O::Write, P::Bulletin, EFBIG, disk, "Disk full"},
        {"a write taken in part", O::Write, P::Bulletin, writtenInPart, disk, "Disk full"},
        {"the disk full at the last close", O::CloseWritten, P::Bulletin, EDQUOT, disk, "Disk full"},
        {"no room is no answer to a read", O::Read, P::UserFile, ENOSPC, disk, "Path/File access error"},
        {"a device that is not there", O::OpenDevice, P::Bulletin, ENOENT, stream, "Device unavailable"},
        {"a device without its unit", O::OpenDevice, P::Bulletin, ENXIO, stream, "Device unavailable"},
        {"a device's write refused", O::Write, P::Bulletin, ENOSPC, stream, "Device I/O error"},
        {"an I/O error reading", O::Read, P::UserFile, EIO, disk, "Device I/O error"},
        {"no medium in the drive", O::Read, P::UserFile, ENOMEDIUM, disk, "Disk not ready"},
        {"no medium in the device", O::Write, P::Bulletin, ENOMEDIUM, stream, "Device timeout"},
        {"a medium of unknown type", O::Read, P::UserFile, EMEDIUMTYPE, disk, "Disk-media error"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(messageText(failureFor(c.op, c.purpose, classOf(c.error), c.kind)), c.message) << c.what;
}

// A medium of a type not recognised is "Disk-media error" on a disk only: a
// character device that reports one gives "Device I/O error", whatever it
// was opened for (a device named as the bulletin, a character device as
// BRELNA.CFG or as the user file) and at whichever call it reports it.
TEST(ErrorTable, AnUnknownMediumOnACharacterDeviceIsADeviceIoError) {
    using O = Operation;
    ASSERT_EQ(errnoClassOf(EMEDIUMTYPE), ErrnoClass::MediumType);
    for (const Purpose purpose : {Purpose::Configuration, Purpose::UserFile, Purpose::Bulletin}) {
        for (const Operation op : {O::OpenDevice, O::Open, O::Read, O::Write, O::Close, O::CloseWritten}) {
            EXPECT_EQ(messageText(failureFor(op, purpose, ErrnoClass::MediumType, FileKind::Stream)),
                      "Device I/O error")
                << "operation " << static_cast<int>(op) << ", purpose " << static_cast<int>(purpose);
        }
        for (const Operation op : {O::Walk, O::Open, O::Create, O::Read, O::Write, O::Close, O::CloseWritten}) {
            EXPECT_EQ(messageText(failureFor(op, purpose, ErrnoClass::MediumType, FileKind::Disk)),
                      "Disk-media error")
                << "operation " << static_cast<int>(op) << ", purpose " << static_cast<int>(purpose);
        }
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
