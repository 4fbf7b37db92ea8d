#include "support/temp_dirs.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace brelna::test {
namespace {

// The first directory from "/" to dir (dir included) that a run as root
// may not trust, or "" when there is none.
std::string untrustedOnTheWay(const std::string& dir) {
    for (std::size_t end = 1; end <= dir.size(); ++end) {
        if (end != dir.size() && dir[end] != '/') continue;
        const std::string prefix = dir.substr(0, end);
        struct stat st {};
        if (::stat(prefix.c_str(), &st) != 0 || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return prefix;
    }
    return "";
}

std::string makeBase() {
    const std::string base = BRELNA_TEST_TMP;
    if (::mkdir(base.c_str(), 0755) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot make the tests' base directory " + base);
    // Whatever the umask made of it, and a base left by an earlier run.
    if (::chmod(base.c_str(), 0755) != 0) throw std::runtime_error("cannot set the mode of " + base);
    if (::geteuid() == 0) {
        const std::string bad = untrustedOnTheWay(base);
        if (!bad.empty())
            throw std::runtime_error("the tests run as root need every directory from / to " + base +
                                     " owned by root and writable by no one else; " + bad +
                                     " is not (build the tree elsewhere)");
    }
    return base;
}

}  // namespace

std::string freshDirectory(std::string_view prefix) {
    static const std::string base = makeBase();
    std::string pattern = base + "/" + std::string(prefix) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed under " + base);
    return pattern;
}

}  // namespace brelna::test
