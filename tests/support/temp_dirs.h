// SPDX-License-Identifier: MIT
// Fresh directories for tests, all made in one way: under the base tmp/ at
// the top of the build tree, not under $TMPDIR. A run as root trusts only
// directories that root owns and no one else can write, and a name that
// starts at the root (or climbs out of the board) walks through every
// directory from "/": a base under the sticky /tmp would refuse every such
// name. So the base is owned by the user the tests run as, mode 0755, and as
// root every directory from "/" to it must pass that rule. The second users
// that tests act as must reach their boards too, so as root every directory
// on the way must also let others pass. A build tree below a directory that
// breaks either rule (a checkout under /tmp, or in a home of mode 0700) uses
// /run/brelna-tests instead.
#pragma once

#include <string>
#include <string_view>

namespace brelna::test {

// A new empty directory (mode 0700) named after prefix and a random suffix,
// under the base. It is the caller's to remove; TempDir does that itself.
std::string freshDirectory(std::string_view prefix);

// A fresh directory (freshDirectory) for one test, removed with everything
// in it when the TempDir ends, even where the test took away permissions.
struct TempDir {
    std::string path;
    explicit TempDir(std::string_view prefix = "brelna");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string at(std::string_view name) const { return path + "/" + std::string(name); }
};

}  // namespace brelna::test
