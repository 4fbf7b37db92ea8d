// SPDX-License-Identifier: MIT
// A word of a command that a hint or a refusal gives the operator to type.
#pragma once

#include <string>
#include <string_view>

namespace brelna::nightly {

// The text as a shell takes it for one word: as it stands where it holds
// only the plain characters of a path, else in single quotes; its control
// bytes escaped, as in every line the wrapper writes.
std::string shellWord(std::string_view text);

}  // namespace brelna::nightly
