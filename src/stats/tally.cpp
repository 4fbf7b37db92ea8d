#include "stats/tally.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/arithmetic.h"
#include "stats/numeric_value.h"
#include "stats/usual_date.h"

namespace brelna {

static_assert(otherSlot == 13, "the usual forms give 13 for the other slot");

int monthOf(const UserRecord& record, std::source_location where) {
    // The usual forms give the same month as the general rules, faster.
    if (const int month = usualDateMonth(record.birthDate.data())) return month;
    // Rounded to single precision first, then compared exactly with 1..12.
    const float value =
        toSingle(numericValue(std::string_view(record.birthDate.data(), record.birthDate.size()), where), where);
    if (value >= 1.0f && value <= 12.0f && value == std::floor(value)) return static_cast<int>(value);
    return otherSlot;
}

void takeThreshold(TallyState& state, std::source_location where) {
    if (state.haveThreshold) return;
    state.threshold = numericValue(state.excludeLevel, where);
    state.haveThreshold = true;
}

void tallyRecord(TallyState& state, const UserRecord& record, std::source_location where) {
    takeThreshold(state, where);
    // The exact level against the unrounded threshold; an excluded record's
    // birth date is never looked at.
    if (static_cast<double>(record.level) >= state.threshold) {
        --state.tally.total;
        return;
    }
    ++state.tally.count[static_cast<std::size_t>(monthOf(record, where))];
}

void computeFigures(MonthTally& tally) {
    // A total of 0 makes the first division 0 / 0, which is "Overflow".
    const double total = static_cast<double>(tally.total);
    for (std::size_t m = 1; m <= 12; ++m)
        tally.percent[m] =
            toSingle(checkedDivide(static_cast<double>(tally.count[m]) * 100.0, total));

    tally.maxPercent = tally.percent[1];
    for (std::size_t m = 2; m <= 12; ++m)
        if (tally.percent[m] > tally.maxPercent) tally.maxPercent = tally.percent[m];

    tally.scale = toSingle(checkedDivide(tally.maxPercent, static_cast<double>(longestBar)));

    // The quotient stays in double precision: rounding it to single first
    // could lift a bar that falls just short of a whole cell.
    for (std::size_t m = 1; m <= 12; ++m)
        tally.barLength[m] =
            static_cast<int>(std::floor(checkedDivide(tally.percent[m], tally.scale)));
}

}  // namespace brelna
