// SPDX-License-Identifier: MIT
// Users and groups as the wrapper names them to the operator: by the name of
// their account, and by number only where no account has that number.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace brelna::nightly {

// The name of the passwd (group) entry of that number, or none: also when
// the lookup itself fails, since a message then does with the number.
std::optional<std::string> userName(uid_t uid);
std::optional<std::string> groupName(gid_t gid);

// "bbs", or "uid 1001" where there is no account.
std::string userText(uid_t uid);
// "staff", or "gid 1001" where there is no group of that number.
std::string groupText(gid_t gid);

}  // namespace brelna::nightly
