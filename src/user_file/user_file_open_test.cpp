// SPDX-License-Identifier: MIT
#include "user_file/user_file_open.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/error_rules.h"

namespace brelna {
namespace {

using host::FileKind;
using O = host::Operation;

// What a refused walk, open or create of the user file gives, beyond the
// rules common to every file.
TEST(UserFileRules, ARefusalOfTheUserFile) {
    const test::RefusalCase cases[] = {
        {"a missing user file that cannot be opened", O::Open, ENOENT, FileKind::Disk, "Path/File access error"},
        {"no free file handle", O::Open, EMFILE, FileKind::Disk, "Path/File access error"},
        {"a directory that is full", O::Create, ENOSPC, FileKind::Disk, "Too many files"},
        {"a file-size limit creating the user file", O::Create, EFBIG, FileKind::Disk, "Path/File access error"},
        {"its directory gone while creating it", O::Create, ENOENT, FileKind::Disk, "File not found"},
        {"a directory that may not be written", O::Create, EACCES, FileKind::Disk, "Path/File access error"},
    };
    test::expectMessages(userFileRules(), cases);
    test::expectEveryCaseHasARule(userFileRules(), {O::Walk, O::Open, O::OpenDevice, O::Create});
}

}  // namespace
}  // namespace brelna
