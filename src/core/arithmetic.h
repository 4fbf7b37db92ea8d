// SPDX-License-Identifier: MIT
// The arithmetic rule as explicit checks: an invalid operation (0/0 among
// them) or a result beyond its format is "Overflow"; a non-zero number divided
// by zero is "Division by zero". Underflow and inexact results pass.
#pragma once

#include <cmath>
#include <limits>
#include <memory>
#include <source_location>

#include "core/failure.h"

namespace brelna {

// A failed check at `where`: the figures are the only arithmetic of a run.
// It concerns the file whose counts they are (`counted`, the user file), so
// that a report can say which file gave no figures, and whether the run
// created it.
[[noreturn]] inline void raiseFigures(FailureCode code, std::source_location where,
                                      const std::shared_ptr<const FileConcern>& counted = {}) {
    reraise(failureAt(code, placeOf(where), Action::Figures, counted));
}

// a / b in double precision.
inline double checkedDivide(double a, double b, const std::shared_ptr<const FileConcern>& counted = {},
                            std::source_location where = std::source_location::current()) {
    if (b == 0.0) {
        if (a == 0.0 || std::isnan(a)) raiseFigures(FailureCode::Overflow, where, counted);
        raiseFigures(FailureCode::DivisionByZero, where, counted);
    }
    const double q = a / b;
    if (!std::isfinite(q)) raiseFigures(FailureCode::Overflow, where, counted);
    return q;
}

// Whether a value overflows when stored in single precision. Halfway
// between the largest binary32 and 2^128 a tie goes to the even 2^128, which
// is beyond the format.
inline bool beyondSingle(double x) {
    constexpr double firstOverflow = 0x1.ffffffp127;
    return std::isnan(x) || std::fabs(x) >= firstOverflow;
}

// A value stored in single precision: rounded to nearest binary32, ties to
// even; beyond the binary32 range it overflows. Checked before the
// conversion, which is undefined outside the range.
inline float toSingle(double x, std::source_location where = std::source_location::current()) {
    if (beyondSingle(x)) raiseFigures(FailureCode::Overflow, where);
    return static_cast<float>(x);
}

}  // namespace brelna
