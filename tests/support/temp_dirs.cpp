// SPDX-License-Identifier: MIT
#include "support/temp_dirs.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

namespace brelna::test {
namespace {

// The first directory from "/" to dir (dir included) that cannot be looked
// at or whose status `refused` refuses, or "" when there is none.
template <class Refused>
std::string firstOnTheWay(const std::string& dir, Refused refused) {
    for (std::size_t end = 1; end <= dir.size(); ++end) {
        if (end != dir.size() && dir[end] != '/') continue;
        const std::string prefix = dir.substr(0, end);
        struct stat st {};
        if (::stat(prefix.c_str(), &st) != 0 || refused(st)) return prefix;
    }
    return "";
}

// The first directory from "/" to dir (dir included) that a run as root
// may not trust, or "" when there is none.
std::string untrustedOnTheWay(const std::string& dir) {
    return firstOnTheWay(dir, [](const struct stat& st) {
        return st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    });
}

// The first directory from "/" to dir (dir included) that other users
// cannot pass through (no search bit for others), or "" when there is none.
std::string closedOnTheWay(const std::string& dir) {
    return firstOnTheWay(dir, [](const struct stat& st) { return (st.st_mode & S_IXOTH) == 0; });
}

// Makes base (mode 0755) unless it is there; false when it cannot be made.
bool madeBase(const std::string& base) {
    if (::mkdir(base.c_str(), 0755) != 0 && errno != EEXIST) return false;
    // Whatever the umask made of it, and a base left by an earlier run.
    return ::chmod(base.c_str(), 0755) == 0;
}

// As root, a build tree below a directory that root does not trust (a
// checkout under /tmp) or that other users cannot pass through (a checkout
// in a home of mode 0700, as root's is) gives its place to /run, which only
// root can write and everybody can pass through: the second users the tests
// act as must reach their boards.
std::string makeBase() {
    const std::string base = BRELNA_TEST_TMP;
    const std::string above = base.substr(0, base.rfind('/'));
    if (::geteuid() == 0 && (!untrustedOnTheWay(above).empty() || !closedOnTheWay(above).empty())) {
        const std::string fallback = "/run/brelna-tests";
        const std::string parent = fallback.substr(0, fallback.rfind('/'));
        if (!untrustedOnTheWay(parent).empty() || !closedOnTheWay(parent).empty() || !madeBase(fallback) ||
            !untrustedOnTheWay(fallback).empty())
            throw std::runtime_error("the tests run as root need a directory that only root can change and every "
                                     "user can pass through; " +
                                     base + " is below one that is not, and " + fallback +
                                     " cannot be used either");
        return fallback;
    }
    if (!madeBase(base)) throw std::runtime_error("cannot make the tests' base directory " + base);
    if (::geteuid() == 0) {
        const std::string bad = untrustedOnTheWay(base);
        if (!bad.empty())
            throw std::runtime_error("the tests run as root need every directory from / to " + base +
                                     " owned by root and writable by no one else; " + bad + " is not");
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

TempDir::TempDir(std::string_view prefix) : path(freshDirectory(prefix)) {}

TempDir::~TempDir() {
    std::error_code ec;
    // Give back write permission where a test took it, so that removal works.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
}

}  // namespace brelna::test
