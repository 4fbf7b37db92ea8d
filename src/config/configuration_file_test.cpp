// SPDX-License-Identifier: MIT
#include "config/configuration_file.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/error_rules.h"

namespace brelna {
namespace {

using host::FileKind;
using O = host::Operation;

// What a refused walk or open of BRELNA.CFG gives, beyond the rules common
// to every file.
TEST(ConfigurationRules, ARefusalOfBrelnaCfg) {
    const test::RefusalCase cases[] = {
        {"BRELNA.CFG missing", O::Open, ENOENT, FileKind::Disk, "File not found"},
        {"BRELNA.CFG a directory, or forbidden", O::Open, EACCES, FileKind::Disk, "Path/File access error"},
        {"a link another user planted on the way", O::Walk, EACCES, FileKind::Disk, "Path/File access error"},
        {"no free file handle", O::Open, EMFILE, FileKind::Disk, "File not found"},
        {"a device name that refuses reading", O::OpenDevice, EACCES, FileKind::Stream, "Path/File access error"},
    };
    test::expectMessages(configurationRules(), cases);
    test::expectEveryCaseHasARule(configurationRules(), {O::Walk, O::Open, O::OpenDevice});
}

}  // namespace
}  // namespace brelna
