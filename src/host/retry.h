// The one way the file layer makes a call again that a signal interrupted:
// an interruption is no answer.
#pragma once

#include <cerrno>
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

}  // namespace brelna::host
