// SPDX-License-Identifier: MIT
#include "nightly/accounts.h"

#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <cerrno>

namespace brelna::nightly {

namespace {

// Calls a reentrant lookup with a buffer that grows while it is too small,
// and hands the entry found to `read`. The errno of a failed lookup, or 0;
// not found is 0 with no entry (some sources say ENOENT or ESRCH).
template <typename Entry, typename Lookup, typename Read>
int lookUp(Lookup lookup, Read read) {
    std::vector<char> buffer(4096);
    for (;;) {
        Entry entry{};
        Entry* found = nullptr;
        const int rc = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (std::size_t{1} << 24)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc == ENOENT || rc == ESRCH) return 0;
        if (rc != 0) return rc;
        if (found != nullptr) read(*found);
        return 0;
    }
}

int userLookUp(uid_t uid, const auto& read) {
    return lookUp<passwd>([uid](passwd* e, char* b, std::size_t n, passwd** f) { return getpwuid_r(uid, e, b, n, f); },
                          read);
}

// The supplementary groups of an account; false when there are more than a
// process can have.
bool groupsOf(const char* name, gid_t gid, std::vector<gid_t>& groups) {
    int room = 32;
    for (;;) {
        groups.resize(static_cast<std::size_t>(room));
        int count = room;
        if (getgrouplist(name, gid, groups.data(), &count) >= 0) {
            groups.resize(static_cast<std::size_t>(count));
            return true;
        }
        // count now says how many there are; grow at least twofold all the same.
        room = std::max(count, room * 2);
        if (room > 65536) return false;
    }
}

}  // namespace

AccountLookup accountOf(uid_t uid) {
    AccountLookup found;
    bool tooMany = false;
    found.error = userLookUp(uid, [&](const passwd& entry) {
        Account a;
        a.uid = uid;
        a.gid = entry.pw_gid;
        a.name = entry.pw_name != nullptr ? entry.pw_name : "";
        a.home = entry.pw_dir != nullptr ? entry.pw_dir : "";
        a.shell = entry.pw_shell != nullptr && entry.pw_shell[0] != '\0' ? entry.pw_shell : "/bin/sh";
        tooMany = !groupsOf(a.name.c_str(), a.gid, a.groups);
        found.account = std::move(a);
    });
    if (found.error != 0) {
        found.call = "getpwuid_r";
        found.account.reset();
    } else if (tooMany) {
        found.call = "getgrouplist";
        found.error = EINVAL;
        found.account.reset();
    }
    return found;
}

std::optional<std::string> userName(uid_t uid) {
    std::optional<std::string> name;
    userLookUp(uid, [&](const passwd& e) {
        if (e.pw_name != nullptr) name = e.pw_name;
    });
    return name;
}

std::optional<std::string> groupName(gid_t gid) {
    std::optional<std::string> name;
    lookUp<group>([gid](group* e, char* b, std::size_t n, group** f) { return getgrgid_r(gid, e, b, n, f); },
                  [&](const group& e) {
                      if (e.gr_name != nullptr) name = e.gr_name;
                  });
    return name;
}

std::string userText(uid_t uid) { return userName(uid).value_or("uid " + std::to_string(uid)); }

std::string groupText(gid_t gid) { return groupName(gid).value_or("gid " + std::to_string(gid)); }

}  // namespace brelna::nightly
