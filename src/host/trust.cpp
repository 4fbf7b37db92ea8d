// SPDX-License-Identifier: MIT
#include "host/trust.h"

#include <unistd.h>

#include <cerrno>

#include "host/retry.h"

namespace brelna::host {
namespace {

bool asRoot() { return ::geteuid() == 0; }

}  // namespace

bool mayFollow(const struct stat& link) { return link.st_uid == ::geteuid() || link.st_uid == 0; }

bool mayTrust(const struct stat& st) {
    if (!asRoot()) return true;
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int trustOf(int fd) {
    if (!asRoot()) return 0;
    struct stat st {};
    if (retrying([&] { return ::fstat(fd, &st); }) != 0) return errno;
    return mayTrust(st) ? 0 : EACCES;
}

}  // namespace brelna::host
