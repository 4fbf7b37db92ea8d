// SPDX-License-Identifier: MIT
// The one way the file layer makes a call again that a signal interrupted:
// an interruption is no answer. Beside it, the one loop that writes all of
// a text to a descriptor outside the table of open files (standard output,
// the report channel, the wrapper's and the viewer's output).
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>
#include <utility>

namespace brelna::host {

// Calls `call` until it gives something other than `failed` with EINTR.
template <class Call, class Result = decltype(std::declval<Call>()())>
Result retrying(Call call, Result failed = Result(-1)) {
    for (;;) {
        const Result result = call();
        if (result != failed || errno != EINTR) return result;
    }
}

// Writes all of bytes to fd, each write made again for what the one before
// did not take. False when a write fails or takes nothing; errno then says
// why (ENOSPC when nothing was taken).
inline bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = retrying([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (n == 0) errno = ENOSPC;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace brelna::host
