// SPDX-License-Identifier: MIT
#include "stats/tally.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/arithmetic.h"
#include "stats/numeric_value.h"

namespace brelna {

static_assert(otherSlot == 13, "the usual forms give 13 for the other slot");

MonthResult generalMonth(const char* birthDate) {
    const NumberResult r = tryNumericValue(std::string_view(birthDate, birthDateSize));
    if (r.failure) return {0, r.failure};
    // Rounded to single precision first, then compared exactly with 1..12.
    if (beyondSingle(r.value)) return {0, FailureCode::Overflow};
    const auto value = static_cast<float>(r.value);
    if (value >= 1.0f && value <= 12.0f && value == std::floor(value)) return {static_cast<int>(value), std::nullopt};
    return {otherSlot, std::nullopt};
}

FatalError birthDateFailure(FailureCode code, const RecordOf& record, std::source_location where) {
    FatalError e = numberFailure(code, where);
    e.file = record.file;
    e.record = record.number;
    return e;
}

void takeThreshold(TallyState& state, std::source_location where) {
    if (state.haveThreshold) return;
    const NumberResult r = tryNumericValue(state.excludeLevel);
    if (r.failure) {
        FatalError e = numberFailure(*r.failure, where);
        e.file = state.excludeLevelLine;
        reraise(e);
    }
    state.threshold = r.value;
    state.haveThreshold = true;
}

void tallyRecord(TallyState& state, const UserRecord& record, const RecordOf& of, std::source_location where) {
    takeThreshold(state, where);
    const FirstStep step = firstStep(state.threshold, record.level, record.birthDate.data());
    if (step.counted == 0) {
        --state.tally.total;
        return;
    }
    std::size_t slot = step.month;
    if (slot == 0) {
        const MonthResult m = generalMonth(record.birthDate.data());
        if (m.failure) reraise(birthDateFailure(*m.failure, of, where));
        slot = static_cast<std::size_t>(m.month);
    }
    ++state.tally.count[slot];
}

namespace {

constexpr std::size_t partRecords = 256;
constexpr auto recordBytes = static_cast<std::size_t>(recordSize);

}  // namespace

// The first step for every record of a part, counted in one pass without
// a branch; the counted records that the general rules must decide are set
// aside and decided after that pass, in record order. Only those can fail,
// so the first of them that fails is the first record of the block that
// fails.
std::optional<FatalError> tallyBlock(const RecordDecision& decision, SlotCounts& counts, std::uint32_t first,
                                     const char* records, std::size_t count) {
    for (std::size_t done = 0; done < count;) {
        const std::size_t part = std::min(count - done, partRecords);
        const char* base = records + done * recordBytes;
        // [0] the excluded records and those set aside, the other slots as
        // counts has them. Four sets of counts in turn, so that records of
        // one slot in a row do not wait on each other's increment.
        std::array<SlotCounts, 4> seen{};
        std::array<std::uint32_t, partRecords> setAside;
        std::size_t setAsideCount = 0;
        for (std::size_t k = 0; k < part; ++k) {
            const char* r = base + k * recordBytes;
            const FirstStep step = firstStep(decision.threshold, levelOf(r), r + birthDateOffset);
            ++seen[k % seen.size()][step.month * step.counted];
            setAside[setAsideCount] = static_cast<std::uint32_t>(k);
            setAsideCount += static_cast<std::size_t>(step.month == 0) & step.counted;
        }
        std::int64_t inSlotZero = 0;
        for (const SlotCounts& c : seen) {
            inSlotZero += c[0];
            for (std::size_t s = excludedSlot + 1; s < slotCount; ++s) counts[s] += c[s];
        }
        counts[excludedSlot] += inSlotZero - static_cast<std::int64_t>(setAsideCount);
        for (std::size_t i = 0; i < setAsideCount; ++i) {
            const std::size_t k = setAside[i];
            const MonthResult m = generalMonth(base + k * recordBytes + birthDateOffset);
            if (m.failure)
                return birthDateFailure(*m.failure, {decision.file, static_cast<std::uint32_t>(first + done + k)},
                                        decision.where);
            ++counts[static_cast<std::size_t>(m.month)];
        }
        done += part;
    }
    return std::nullopt;
}

void addCounts(MonthTally& tally, const SlotCounts& counts) {
    tally.total -= counts[excludedSlot];
    for (std::size_t s = excludedSlot + 1; s < slotCount; ++s) tally.count[s] += counts[s];
}

void computeFigures(MonthTally& tally, const std::shared_ptr<const FileConcern>& counted) {
    // A total of 0 makes the first division 0 / 0, which is "Overflow".
    const double total = static_cast<double>(tally.total);
    for (std::size_t m = 1; m <= monthCount; ++m)
        tally.percent[m] =
            toSingle(checkedDivide(static_cast<double>(tally.count[m]) * 100.0, total, counted));

    tally.maxPercent = tally.percent[1];
    for (std::size_t m = 2; m <= monthCount; ++m)
        if (tally.percent[m] > tally.maxPercent) tally.maxPercent = tally.percent[m];

    tally.scale = toSingle(checkedDivide(tally.maxPercent, static_cast<double>(longestBar), counted));

    // The quotient stays in double precision: rounding it to single first
    // could lift a bar that falls just short of a whole cell.
    for (std::size_t m = 1; m <= monthCount; ++m)
        tally.barLength[m] =
            static_cast<int>(std::floor(checkedDivide(tally.percent[m], tally.scale, counted)));
}

}  // namespace brelna
