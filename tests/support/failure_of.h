// SPDX-License-Identifier: MIT
// The failure a call raises, for the unit tests of every layer. Header-only.
#pragma once

#include <optional>

#include "core/failure.h"

namespace brelna::test {

// The code of the failure that action raised, or none when it returned.
template <class Action>
std::optional<FailureCode> failureOf(Action&& action) {
    try {
        action();
    } catch (const FatalError& e) {
        return e.code;
    }
    return std::nullopt;
}

}  // namespace brelna::test
