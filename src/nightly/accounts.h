// SPDX-License-Identifier: MIT
// Users and groups as the wrapper knows them: the account a run is switched
// to, and the names it gives users and groups in its lines, by the name of
// their account, and by number only where no account has that number.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace brelna::nightly {

// A passwd entry, with the groups the account is in.
struct Account {
    uid_t uid = 0;
    gid_t gid = 0;              // its primary group
    std::vector<gid_t> groups;  // its supplementary groups, from the group database
    std::string name;
    std::string home;
    std::string shell;  // /bin/sh where the entry names none
};

// The account of that uid: none where there is no passwd entry; a lookup
// that fails is told by its errno (error), never taken for a missing entry.
struct AccountLookup {
    std::optional<Account> account;
    int error = 0;
    const char* call = nullptr;  // the call that failed
};
AccountLookup accountOf(uid_t uid);

// The name of the passwd (group) entry of that number, or none: also when
// the lookup itself fails, since a message then does with the number.
std::optional<std::string> userName(uid_t uid);
std::optional<std::string> groupName(gid_t gid);

// "bbs", or "uid 1001" where there is no account.
std::string userText(uid_t uid);
// "staff", or "gid 1001" where there is no group of that number.
std::string groupText(gid_t gid);

}  // namespace brelna::nightly
