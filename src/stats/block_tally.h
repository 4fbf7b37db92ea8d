// The per-record decision over a block of whole user records, in their
// bytes as the file holds them: what tallyRecord does to each record, for a
// scan that decides blocks on several threads, each into its own counts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/failure.h"

namespace brelna {

// What one thread has counted: [1..13] as MonthTally's count, and the
// records excluded by their level. A line of its own, so that threads do
// not share one.
struct alignas(64) BlockCounts {
    std::array<std::int64_t, 14> count{};
    std::int64_t excluded = 0;
};

// Decides records first .. first + count - 1 (recordSize bytes each, one
// after the other) against the threshold, in record order: excluded, or
// counted under monthOf. Stops at the first record whose month fails and
// gives that failure, placed at `where`; the counts are of no use then.
// Throws nothing.
std::optional<RecordFailure> tallyBlock(double threshold, BlockCounts& counts, std::uint32_t first,
                                        const char* records, std::size_t count, std::source_location where);

}  // namespace brelna
