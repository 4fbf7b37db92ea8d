// SPDX-License-Identifier: MIT
// libFuzzer entry: every input goes through the target's property check.
#include "format_percent.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    brelna::fuzz::format_percent::check(data, size);
    return 0;
}
