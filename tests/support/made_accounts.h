// SPDX-License-Identifier: MIT
// The users and groups that a test run as root makes on the machine (with
// useradd and groupadd), each removed when it goes. Not run as root, none
// is made (made stays false) and nothing fails: the test that holds one
// skips before it uses it, which a failure here would turn into a failure.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/run.h"

namespace brelna::test {

// A system user made for the test, with a group of its own and the given
// supplementary groups (nogroup unless told otherwise), removed at the end.
struct MadeUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    bool made = false;
    explicit MadeUser(const std::string& role = "own", const std::string& groups = "nogroup")
        : name("brelna-" + role + "-" + std::to_string(getpid())) {
        if (geteuid() != 0) return;
        RunResult added = runWith("/", {.program = "/usr/sbin/useradd",
                                        .args = {"--system", "--no-create-home", "--user-group", "--groups", groups,
                                                 "--shell", "/usr/sbin/nologin", name}});
        made = added.status == 0;
        if (!made) {
            ADD_FAILURE() << "useradd " << name << ": " << added.errors;
            return;
        }
        const passwd* entry = getpwnam(name.c_str());
        if (entry == nullptr) {
            ADD_FAILURE() << "no passwd entry for " << name;
            return;
        }
        uid = entry->pw_uid;
        gid = entry->pw_gid;
    }
    ~MadeUser() {
        if (made) runWith("/", {.program = "/usr/sbin/userdel", .args = {name}});
    }
    MadeUser(const MadeUser&) = delete;
    MadeUser& operator=(const MadeUser&) = delete;
};

// A system group made for the test, removed at the end.
struct MadeGroup {
    std::string name = "brelna-shr-" + std::to_string(getpid());
    gid_t gid = 0;
    bool made = false;
    MadeGroup() {
        if (geteuid() != 0) return;
        RunResult added = runWith("/", {.program = "/usr/sbin/groupadd", .args = {"--system", name}});
        made = added.status == 0;
        if (!made) {
            ADD_FAILURE() << "groupadd " << name << ": " << added.errors;
            return;
        }
        const group* entry = getgrnam(name.c_str());
        if (entry == nullptr) {
            ADD_FAILURE() << "no group entry for " << name;
            return;
        }
        gid = entry->gr_gid;
    }
    ~MadeGroup() {
        if (made) runWith("/", {.program = "/usr/sbin/groupdel", .args = {name}});
    }
    MadeGroup(const MadeGroup&) = delete;
    MadeGroup& operator=(const MadeGroup&) = delete;
};

}  // namespace brelna::test
