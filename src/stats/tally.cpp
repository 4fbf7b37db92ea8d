#include "stats/tally.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "run/arithmetic.h"
#include "stats/numeric_value.h"
#include "stats/usual_date.h"

namespace brelna {

static_assert(otherSlot == 13, "the usual forms give 13 for the other slot");

int monthOf(const UserRecord& record) {
    // The usual forms give the same month as the general rules, faster.
    if (const int month = usualDateMonth(record.birthDate.data())) return month;
    // Rounded to single precision first, then compared exactly with 1..12.
    const float value =
        toSingle(numericValue(std::string_view(record.birthDate.data(), record.birthDate.size())));
    if (value >= 1.0f && value <= 12.0f && value == std::floor(value)) return static_cast<int>(value);
    return otherSlot;
}

void tallyRecord(TallyState& state, const UserRecord& record) {
    // Taken at the first record, not before: an empty user file never
    // evaluates the text, so a text that would fail cannot stop that run.
    if (!state.haveThreshold) {
        state.threshold = numericValue(state.excludeLevel);
        state.haveThreshold = true;
    }
    // The exact level against the unrounded threshold; an excluded record's
    // birth date is never looked at.
    if (static_cast<double>(record.level) >= state.threshold) {
        --state.tally.total;
        return;
    }
    ++state.tally.count[static_cast<std::size_t>(monthOf(record))];
}

namespace {

// tallyRecord over a batch of records in order, with the same effect. The
// records whose birth date is in a usual form are counted in one pass
// without branches (half the records are excluded, in no order, and a
// mispredicted branch costs more than the whole decision). A counted record
// in any other form is set aside and decided by the general rules after
// that pass, in record order. Only those can fail, so the first of them
// that fails stops the run just as it would one record at a time: every
// record before it has been read, and nothing counted is used once the run
// stops.
void tallyBatch(TallyState& state, std::span<const UserRecord> records) {
    if (!state.haveThreshold && !records.empty()) {
        tallyRecord(state, records[0]);
        records = records.subspan(1);
    }
    while (!records.empty()) {
        const std::span<const UserRecord> part = records.first(std::min(records.size(), recordBatch));
        records = records.subspan(part.size());
        // [0] the excluded records and those set aside, [1..13] the months.
        // Four sets of counts in turn, so that records of one slot in a row
        // do not wait on each other's increment.
        std::array<std::array<std::int64_t, 14>, 4> seen{};
        std::array<std::uint32_t, recordBatch> setAside;
        std::size_t setAsideCount = 0;
        for (std::size_t k = 0; k < part.size(); ++k) {
            const UserRecord& r = part[k];
            const std::size_t counted = static_cast<double>(r.level) >= state.threshold ? 0 : 1;
            const auto month = static_cast<std::size_t>(usualDateMonth(r.birthDate.data()));
            ++seen[k % seen.size()][month * counted];
            setAside[setAsideCount] = static_cast<std::uint32_t>(k);
            setAsideCount += static_cast<std::size_t>(month == 0) & counted;
        }
        std::int64_t inSlotZero = 0;
        for (const auto& counts : seen) {
            inSlotZero += counts[0];
            for (std::size_t m = 1; m < counts.size(); ++m) state.tally.count[m] += counts[m];
        }
        state.tally.total -= inSlotZero - static_cast<std::int64_t>(setAsideCount);
        for (std::size_t i = 0; i < setAsideCount; ++i)
            ++state.tally.count[static_cast<std::size_t>(monthOf(part[setAside[i]]))];
    }
}

}  // namespace

void computeFigures(MonthTally& tally) {
    // A total of 0 makes the first division 0 / 0, which is "Overflow".
    const double total = static_cast<double>(tally.total);
    for (std::size_t m = 1; m <= 12; ++m)
        tally.percent[m] =
            toSingle(checkedDivide(static_cast<double>(tally.count[m]) * 100.0, total));

    tally.maxPercent = tally.percent[1];
    for (std::size_t m = 2; m <= 12; ++m)
        if (tally.percent[m] > tally.maxPercent) tally.maxPercent = tally.percent[m];

    tally.scale = toSingle(checkedDivide(tally.maxPercent, static_cast<double>(fullBar)));

    // The quotient stays in double precision: rounding it to single first
    // could lift a bar that falls just short of a whole cell.
    for (std::size_t m = 1; m <= 12; ++m)
        tally.barLength[m] =
            static_cast<int>(std::floor(checkedDivide(tally.percent[m], tally.scale)));
}

MonthTally tallyUsers(const ReportSettings& settings) {
    TallyState state;
    state.excludeLevel = settings.excludeLevel;
    UserFileReader reader;
    reader.open(settings.userPrefix);
    const std::uint32_t n = reader.recordCount();
    state.tally.total = n;
    // One pass, in record order; the records are read a batch at a time,
    // and each is handed on before any later one. On a failure the file
    // stays in the file layer's table, and the ending closes it.
    std::array<UserRecord, recordBatch> batch;
    for (std::uint32_t i = 1; i <= n;) {
        const std::size_t got = reader.readRecords(i, batch);
        tallyBatch(state, std::span<const UserRecord>(batch.data(), got));
        i += static_cast<std::uint32_t>(got);
    }
    // Closed before any figure is computed: no file is open meanwhile.
    reader.close();
    computeFigures(state.tally);
    return state.tally;
}

}  // namespace brelna
