// SPDX-License-Identifier: MIT
// Users and groups made for a test, as the system's tools make them, and
// removed when the test ends: the board's owner, a third user, a group they
// share. Each name holds the test process's number, so that tests running
// at the same time never share one.
#pragma once

#include <sys/types.h>

#include <string>

namespace brelna::test {

// A system user with a group of its own and the given supplementary groups
// (nogroup unless told otherwise); made is false (and the test failed) when
// useradd could not make it.
struct MadeUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    bool made = false;
    explicit MadeUser(const std::string& role = "own", const std::string& groups = "nogroup");
    ~MadeUser();
    MadeUser(const MadeUser&) = delete;
    MadeUser& operator=(const MadeUser&) = delete;
};

// A system group.
struct MadeGroup {
    std::string name;
    gid_t gid = 0;
    bool made = false;
    MadeGroup();
    ~MadeGroup();
    MadeGroup(const MadeGroup&) = delete;
    MadeGroup& operator=(const MadeGroup&) = delete;
};

}  // namespace brelna::test
