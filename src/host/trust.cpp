// SPDX-License-Identifier: MIT
#include "host/trust.h"

#include <unistd.h>

namespace brelna::host {

TrustRule runRule() { return {.checks = ::geteuid() == 0, .beside = 0, .refusesSticky = false}; }

TrustRule ownerRule(uid_t owner) { return {.checks = true, .beside = owner, .refusesSticky = true}; }

bool mayFollow(const struct stat& link) { return link.st_uid == ::geteuid() || link.st_uid == 0; }

bool mayTrust(const struct stat& st, const TrustRule& rule) {
    if (!rule.checks) return true;
    // With beside 0 both comparisons are the same, which leaves root alone.
    if (st.st_uid != 0 && st.st_uid != rule.beside) return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    // Group or other write is already refused here, so this decides cases like root's directory of
    // mode 1755: runRule accepts it, ownerRule does not.
    return !(rule.refusesSticky && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0);
}

}  // namespace brelna::host
