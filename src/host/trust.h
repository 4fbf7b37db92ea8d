// SPDX-License-Identifier: MIT
// What a run may trust: the one place that decides whose links it follows,
// and which directories and which configuration file may decide where it
// reads and writes.
//
// A link is followed only when its owner is the user the program runs as,
// or root: no other user can choose where a name leads.
//
// A run as root trusts only what only root can change. A directory that it
// walks through, opens in or creates in, and the configuration file (which
// decides every other name), must be owned by root and writable by no one
// else: no group or other write bit, so a sticky world-writable directory
// such as /tmp is refused too. Otherwise a user who can write there could
// swap in a directory, a link or a configuration of her own and make root
// overwrite any file of the machine. A run as any other user can reach only
// what the kernel lets that user reach, and trusts every directory.
#pragma once

#include <sys/stat.h>

namespace brelna::host {

// Whether a link with status `link` (from the link itself) may be followed.
bool mayFollow(const struct stat& link);

// Whether the run may trust a directory or the configuration file with
// status `st`, taken from its own open descriptor.
bool mayTrust(const struct stat& st);

// mayTrust for an open descriptor: 0, EACCES, or the errno of the look at
// it. A run that trusts every directory does not look.
int trustOf(int fd);

}  // namespace brelna::host
