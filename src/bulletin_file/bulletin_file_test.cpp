// SPDX-License-Identifier: MIT
#include "bulletin_file/bulletin_file.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/error_rules.h"

namespace brelna {
namespace {

using host::FileKind;
using O = host::Operation;

// What a refused walk, open or create of the bulletin gives, beyond the
// rules common to every file.
TEST(BulletinRules, ARefusalOfTheBulletin) {
    // Refusals of access must meet the access row of their own group, EACCES on Open and on Create
    // alike, while EMFILE, ENOSPC and EFBIG fall through to the row for anyClass. The order of the
    // rules decides this, so a general row moved up would change these messages.
    const test::RefusalCase cases[] = {
        {"a read-only bulletin", O::Open, EACCES, FileKind::Disk, "Path/File access error"},
        {"a directory where the bulletin should be", O::Open, EISDIR, FileKind::Disk, "Path/File access error"},
        {"a link another user planted on the way", O::Walk, EACCES, FileKind::Disk, "Path/File access error"},
        {"a directory that is full", O::Create, ENOSPC, FileKind::Disk, "Too many files"},
        {"no free file handle for the bulletin", O::Open, EMFILE, FileKind::Disk, "Too many files"},
        {"a file-size limit creating the bulletin", O::Create, EFBIG, FileKind::Disk, "Too many files"},
        {"a directory that may not be written", O::Create, EACCES, FileKind::Disk, "Path/File access error"},
    };
    test::expectMessages(bulletinRules(), cases);
    // These are the four kinds of call openBulletin can lead to. OpenDevice has no message case
    // above, so its coverage is checked here alone.
    test::expectEveryCaseHasARule(bulletinRules(), {O::Walk, O::Open, O::OpenDevice, O::Create});
}

}  // namespace
}  // namespace brelna
