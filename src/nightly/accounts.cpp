// SPDX-License-Identifier: MIT
#include "nightly/accounts.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <vector>

namespace brelna::nightly {

namespace {

// Calls a reentrant lookup with a buffer that grows while it is too small.
template <typename Entry, typename Lookup>
std::optional<std::string> nameBy(Lookup lookup, char* Entry::*name) {
    std::vector<char> buffer(4096);
    for (;;) {
        Entry entry{};
        Entry* found = nullptr;
        const int rc = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (std::size_t{1} << 24)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr || found->*name == nullptr) return std::nullopt;
        return std::string(found->*name);
    }
}

}  // namespace

std::optional<std::string> userName(uid_t uid) {
    return nameBy<passwd>(
        [uid](passwd* e, char* b, std::size_t n, passwd** f) { return getpwuid_r(uid, e, b, n, f); },
        &passwd::pw_name);
}

std::optional<std::string> groupName(gid_t gid) {
    return nameBy<group>([gid](group* e, char* b, std::size_t n, group** f) { return getgrgid_r(gid, e, b, n, f); },
                         &group::gr_name);
}

std::string userText(uid_t uid) { return userName(uid).value_or("uid " + std::to_string(uid)); }

std::string groupText(gid_t gid) { return groupName(gid).value_or("gid " + std::to_string(gid)); }

}  // namespace brelna::nightly
