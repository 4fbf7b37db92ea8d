// Counting the users by birth month, and the figures the bulletin shows:
// plain functions of the records, with no file behind them.
#pragma once

#include <array>
#include <cstdint>
#include <source_location>
#include <string_view>

#include "stats/user_record.h"

namespace brelna {

constexpr int otherSlot = 13;
// The cells of the longest bar: the figures scale every month's bar to it,
// the width of the bulletin's bar column.
constexpr int longestBar = 38;

struct MonthTally {
    std::array<std::int64_t, 14> count{};  // [1..12] the months, [13] the other slot
    std::int64_t total = 0;                // records minus excluded records
    std::array<float, 13> percent{};       // [1..12], binary32
    float maxPercent = 0;
    float scale = 0;
    std::array<int, 13> barLength{};       // [1..12], 0 to 38
};

// The per-record decision, with the threshold taken at the first record.
struct TallyState {
    std::string_view excludeLevel;
    bool haveThreshold = false;
    double threshold = 0;
    MonthTally tally;
};

// Takes line 4's value as the threshold, unless it is taken already; a
// failure of the value raises at `where`, the statement that asked for it.
// A caller takes it at the first record, not before: an empty user file
// never evaluates the text, so a text that would fail cannot stop that run.
void takeThreshold(TallyState& state, std::source_location where = std::source_location::current());

// One record: excluded by level (total lowered), or counted by month. Takes
// the threshold first where the caller has not. A failure raises at `where`.
void tallyRecord(TallyState& state, const UserRecord& record,
                 std::source_location where = std::source_location::current());

// The month index 1..13 that a birth date counts under; a failure of its
// value raises at `where`.
int monthOf(const UserRecord& record, std::source_location where = std::source_location::current());

// percent, maxPercent, scale and barLength from count and total.
void computeFigures(MonthTally& tally);

}  // namespace brelna
