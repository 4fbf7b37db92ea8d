// SPDX-License-Identifier: MIT
#include "support/made_user.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/run.h"

namespace brelna::test {

// Process 4321 with role "own" makes "brelna-own-4321", so two users alive in one process need
// different roles. Failures are recorded with ADD_FAILURE, as gtest's fatal assertions cannot be
// used in a constructor.
MadeUser::MadeUser(const std::string& role, const std::string& groups)
    : name("brelna-" + role + "-" + std::to_string(getpid())) {
    RunResult added = runWith("/", {.program = "/usr/sbin/useradd",
                                    .args = {"--system", "--no-create-home", "--user-group", "--groups", groups,
                                             "--shell", "/usr/sbin/nologin", name}});
    // Set before the lookup below, so that the destructor removes the account even when no entry
    // is found for it.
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
    // The entry lies in storage that a later getpwnam may overwrite, so the numbers are copied out
    // at once.
    uid = entry->pw_uid;
    gid = entry->pw_gid;
}

MadeUser::~MadeUser() {
    if (made) runWith("/", {.program = "/usr/sbin/userdel", .args = {name}});
}

// The name has no role part, so one process can hold only one such group at a time.
MadeGroup::MadeGroup() : name("brelna-shr-" + std::to_string(getpid())) {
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

MadeGroup::~MadeGroup() {
    if (made) runWith("/", {.program = "/usr/sbin/groupdel", .args = {name}});
}

}  // namespace brelna::test
