// SPDX-License-Identifier: MIT
// The numeric value of the number at the start of a text, as a double; 0 when
// there is none. Raises "Overflow" for a value beyond double precision and
// "Type mismatch" for a type suffix that the value does not fit.
//
// A number is a decimal (digits, a point, an exponent after E or D) or, after
// "&", octal digits ("&" or "&O") or hex digits ("&H"); a "%" or "&" after it
// asks for a 16- or 32-bit whole number. Where those forms say nothing, this
// module chooses:
// - A decimal whose value (of its first 18 significant digits) is at or above
//   the largest finite double is "Overflow", also where it would round down to
//   that double. Every other result is the nearest double, ties to even.
// - A zero result is always +0, also for "-0" or a negative value too small
//   for a subnormal.
// - Digits after "&" worth 2^32 or more are "Overflow", raised after the type
//   suffix check ("%" and "&" after them are "Type mismatch").
#pragma once

#include <optional>
#include <source_location>
#include <string_view>

#include "core/failure.h"

namespace brelna {

// The value, or the failure the text meets, as a value: raises nothing, for
// a thread of a scan and for callers that add what the failure concerns.
struct NumberResult {
    double value = 0;
    std::optional<FailureCode> failure;  // "Overflow" or "Type mismatch"
};

NumberResult tryNumericValue(std::string_view text);

// A failure of a number at `where`, the statement that asked for the value;
// it concerns no file yet.
FatalError numberFailure(FailureCode code, std::source_location where);

// The value; a failure raises at `where`, the statement that asked for it.
double numericValue(std::string_view text, std::source_location where = std::source_location::current());

}  // namespace brelna
