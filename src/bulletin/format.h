// SPDX-License-Identifier: MIT
// How each piece of the bulletin is spelled.
#pragma once

#include <cstdint>
#include <string>

namespace brelna {

// A user count through the pattern "######".
std::string formatCount(std::int64_t count);
// A percentage (binary32) through the pattern "###.##".
std::string formatPercent(float percent);
// n bytes of value code.
std::string repeatChar(unsigned char code, std::size_t n);
std::string blanks(std::size_t n);

}  // namespace brelna
