// SPDX-License-Identifier: MIT
// libFuzzer entry: every input goes through the target's property check.
#include "tally.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    brelna::fuzz::tally::check(data, size);
    return 0;
}
