#include "stats/block_tally.h"

#include <algorithm>

#include "stats/tally.h"
#include "stats/user_record.h"
#include "stats/usual_date.h"

namespace brelna {

namespace {

constexpr std::size_t partRecords = 256;
constexpr auto recordBytes = static_cast<std::size_t>(recordSize);

}  // namespace

// The records whose birth date is in a usual form are counted in one pass
// without branches (half the records are excluded, in no order, and a
// mispredicted branch costs more than the whole decision). A counted record
// in any other form is set aside and decided by the general rules after
// that pass, in record order. Only those can fail, so the first of them
// that fails is the first record of the block that fails.
std::optional<RecordFailure> tallyBlock(double threshold, BlockCounts& counts, std::uint32_t first,
                                        const char* records, std::size_t count, std::source_location where) {
    for (std::size_t done = 0; done < count;) {
        const std::size_t part = std::min(count - done, partRecords);
        const char* base = records + done * recordBytes;
        // [0] the excluded records and those set aside, [1..13] the months.
        // Four sets of counts in turn, so that records of one slot in a row
        // do not wait on each other's increment.
        std::array<std::array<std::int64_t, 14>, 4> seen{};
        std::array<std::uint32_t, partRecords> setAside;
        std::size_t setAsideCount = 0;
        for (std::size_t k = 0; k < part; ++k) {
            const char* r = base + k * recordBytes;
            const std::size_t counted = static_cast<double>(levelOf(r)) >= threshold ? 0 : 1;
            const auto month = static_cast<std::size_t>(usualDateMonth(r + birthDateOffset));
            ++seen[k % seen.size()][month * counted];
            setAside[setAsideCount] = static_cast<std::uint32_t>(k);
            setAsideCount += static_cast<std::size_t>(month == 0) & counted;
        }
        std::int64_t inSlotZero = 0;
        for (const auto& c : seen) {
            inSlotZero += c[0];
            for (std::size_t m = 1; m < c.size(); ++m) counts.count[m] += c[m];
        }
        counts.excluded += inSlotZero - static_cast<std::int64_t>(setAsideCount);
        for (std::size_t i = 0; i < setAsideCount; ++i) {
            const std::size_t k = setAside[i];
            // A failure stays on this thread as a value: the scan raises the
            // lowest one on the thread that started it.
            try {
                ++counts.count[static_cast<std::size_t>(monthOf(decodeUserRecord(base + k * recordBytes), where))];
            } catch (const FatalError& e) {
                return RecordFailure{static_cast<std::uint32_t>(first + done + k), e};
            }
        }
        done += part;
    }
    return std::nullopt;
}

}  // namespace brelna
