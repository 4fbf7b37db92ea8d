// SPDX-License-Identifier: MIT
// The numeric value of any text against the slow exact reference: the same
// failure, or bit for bit the same double.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "reference_numeric.h"
#include "core/failure.h"
#include "stats/numeric_value.h"

namespace brelna::fuzz::numeric_value {

// A failure hides the value, which means nothing then. Otherwise 17 significant digits and the hex
// form keep apart two doubles that differ only in the last bit.
inline std::string describe(std::optional<FailureCode> failure, double value) {
    if (failure) return std::string(messageText(*failure));
    char text[64];
    std::snprintf(text, sizeof text, "%.17g (%a)", value, value);
    return text;
}

// Empty input is tested too, as an empty text. Only FatalError counts as a failure to compare;
// another exception type would leave this function.
inline void check(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const NumericOutcome expected = referenceNumericValue(text);
    std::optional<FailureCode> failure;
    double value = 0;
    try {
        value = numericValue(text);
    } catch (const FatalError& e) {
        failure = e.code;
    }
    // Values count only when neither side failed. Comparing bits catches a wrong zero sign: for
    // "-0" the reference gives +0, and a -0 would pass under ==.
    const bool same = failure == expected.failure &&
                      (failure || std::bit_cast<std::uint64_t>(value) == std::bit_cast<std::uint64_t>(expected.value));
    expect(same, [&] {
        return "numericValue(\"" + shown(std::string(text)) + "\") gave " + describe(failure, value) +
               ", the reference " + describe(expected.failure, expected.value);
    });
}

}  // namespace brelna::fuzz::numeric_value
