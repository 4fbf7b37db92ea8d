// SPDX-License-Identifier: MIT
// libFuzzer entry: every input goes through the target's property check.
#include "numeric_value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    brelna::fuzz::numeric_value::check(data, size);
    return 0;
}
