// SPDX-License-Identifier: MIT
// Counting the users by birth month, and the figures the bulletin shows:
// plain functions of the records, with no file behind them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string_view>

#include "core/failure.h"
#include "stats/user_record.h"
#include "stats/usual_date.h"

namespace brelna {

// The slots a record is counted in: the records left out by their level,
// the twelve months, and the other slot, for a birth date that gives no
// month from 1 to 12. A MonthTally keeps its excludedSlot at 0: a record
// left out lowers its total instead.
constexpr std::size_t excludedSlot = 0;
constexpr std::size_t monthCount = 12;  // slots 1 .. 12
constexpr int otherSlot = 13;
constexpr std::size_t slotCount = 14;

// The one type of counts: the records counted in each slot.
using SlotCounts = std::array<std::int64_t, slotCount>;

// The cells of the longest bar: the figures scale every month's bar to it,
// the width of the bulletin's bar column.
constexpr int longestBar = 38;

struct MonthTally {
    SlotCounts count{};                           // [1..12] the months, [otherSlot] the other slot
    std::int64_t total = 0;                       // records minus excluded records
    std::array<float, monthCount + 1> percent{};  // [1..12], binary32
    float maxPercent = 0;
    float scale = 0;
    std::array<int, monthCount + 1> barLength{};  // [1..12], 0 to 38
};

// ---- The per-record decision ------------------------------------------------
//
// A record is left out when its level is at or above the threshold (the
// exact level against the unrounded threshold), else counted under the month
// of its birth date. Written once, in two steps, so that a block of records
// can take the first step for every record without a branch (half the
// records are left out, in no order, and a mispredicted branch costs more
// than the whole decision), and only the few that need it take the second.

// The first step: whether the record is counted (its level is below the
// threshold), and the month of its birth date where it is in a usual form,
// 0 where the general rules must decide. Looks at no value, so it cannot
// fail; a record that is not counted is excluded whatever its birth date.
struct FirstStep {
    std::size_t counted = 0;  // 1 or 0, so that it can select by multiplication
    std::size_t month = 0;    // 1 .. 12, otherSlot, or 0
};

inline FirstStep firstStep(double threshold, std::int16_t level, const char* birthDate) {
    return {static_cast<double>(level) >= threshold ? 0u : 1u, static_cast<std::size_t>(usualDateMonth(birthDate))};
}

// The second step, for a counted record whose month is 0: the month 1 .. 12
// or otherSlot by the general rules, or the failure of the birth date's
// value, as a value.
struct MonthResult {
    int month = 0;
    std::optional<FailureCode> failure;
};
MonthResult generalMonth(const char* birthDate);

// A record as a failure of its birth date names it: the user file and the
// record's number from 1; null and 0 where they are not known.
struct RecordOf {
    std::shared_ptr<const FileConcern> file;
    std::uint32_t number = 0;
};

// The failure of a birth date's value, placed at `where`.
FatalError birthDateFailure(FailureCode code, const RecordOf& record, std::source_location where);

// ---- One record after another ---------------------------------------------

// The decision's state, with the threshold taken at the first record.
struct TallyState {
    std::string_view excludeLevel;
    // Line 4 as a failure of its value names it; null where not known.
    std::shared_ptr<const FileConcern> excludeLevelLine;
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
void tallyRecord(TallyState& state, const UserRecord& record, const RecordOf& of = {},
                 std::source_location where = std::source_location::current());

// ---- A block of records, on a thread of a scan -----------------------------

// What every record of a scan is decided by, and what the failure of a
// birth date concerns.
struct RecordDecision {
    double threshold = 0;
    std::shared_ptr<const FileConcern> file;  // the user file; null where not known
    std::source_location where;               // the statement that decides the records
};

// Decides records first .. first + count - 1 (recordSize bytes each, one
// after the other, as the file holds them) into counts, as tallyRecord
// decides each, in record order. Stops at the first record whose birth date
// fails and gives that failure, its record set; the counts are of no use
// then. Throws nothing: it runs on the threads of a scan.
std::optional<FatalError> tallyBlock(const RecordDecision& decision, SlotCounts& counts, std::uint32_t first,
                                     const char* records, std::size_t count);

// Adds counts made apart (by a thread of a scan) to the tally.
void addCounts(MonthTally& tally, const SlotCounts& counts);

// percent, maxPercent, scale and barLength from count and total. A failure
// concerns `counted`, the file the counts come from.
void computeFigures(MonthTally& tally, const std::shared_ptr<const FileConcern>& counted = {});

}  // namespace brelna
