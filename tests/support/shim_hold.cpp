// SPDX-License-Identifier: MIT
#include "support/shim_hold.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "support/fault_run.h"

namespace brelna::test {

ShimHold::ShimHold() {
    int pair[2];
    // Close-on-exec on both ends: the program gets theirs only through RunOptions::inherited,
    // which clears the flag in the child.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) throw std::runtime_error("socketpair");
    ours = pair[0];
    theirs = pair[1];
}

ShimHold::~ShimHold() {
    if (ours >= 0) ::close(ours);
    if (theirs >= 0) ::close(theirs);
}

std::vector<std::string> ShimHold::environment(const std::string& op, long nth) const {
    std::vector<std::string> env = faultEnvironment({});
    env.push_back("BRELNA_FAULT_OP=" + op);
    env.push_back("BRELNA_FAULT_NTH=" + std::to_string(nth));
    // One descriptor serves both entries because a socket pair carries bytes both ways. Call this
    // before started(), which sets theirs to -1.
    env.push_back("BRELNA_FAULT_NOTIFY=" + std::to_string(theirs));
    env.push_back("BRELNA_FAULT_PAUSE=" + std::to_string(theirs));
    return env;
}

void ShimHold::started() {
    if (theirs >= 0) ::close(theirs);
    // Keeps the destructor from closing the same number again.
    theirs = -1;
}

bool ShimHold::reached(int deadlineSeconds) {
    pollfd p{ours, POLLIN, 0};
    if (::poll(&p, 1, deadlineSeconds * 1000) != 1) return false;
    char mark = 0;
    // A closed peer also wakes poll; read then returns 0, so the result is false.
    return ::read(ours, &mark, 1) == 1;
}

void ShimHold::release() {
    if (::write(ours, "g", 1) != 1) throw std::runtime_error("release the held program");
}

}  // namespace brelna::test
