#include "user_file/user_tally.h"

#include <algorithm>
#include <array>

#include "stats/block_tally.h"

namespace brelna {

namespace {

struct ScanCounts {
    double threshold = 0;
    std::source_location decided;
    std::array<BlockCounts, host::maxScanThreads> perThread;
};

std::optional<RecordFailure> decideBlock(void* context, unsigned thread, std::uint32_t first,
                                         const char* records, std::size_t count) {
    auto& c = *static_cast<ScanCounts*>(context);
    return tallyBlock(c.threshold, c.perThread.at(thread), first, records, count, c.decided);
}

}  // namespace

void tallyScan(TallyState& state, UserFileReader& reader, unsigned threads) {
    const std::uint32_t n = reader.recordCount();
    if (n == 0) return;
    // The first record alone, first: the threshold is taken at it, before
    // any other record is read. A failure of line 4's value is placed here.
    const UserRecord first = reader.readRecord(1);
    takeThreshold(state);
    // Every record is decided at this one statement, whichever way it was
    // read: a failure of a birth date's value is placed here, apart from
    // line 4's, and the same on any number of threads.
    const std::source_location decided = std::source_location::current();
    tallyRecord(state, first, decided);
    if (n == 1) return;
    ScanCounts counts;
    counts.threshold = state.threshold;
    counts.decided = decided;
    reader.scan(2, std::min(threads, host::maxScanThreads), decideBlock, &counts);
    for (const BlockCounts& c : counts.perThread) {
        state.tally.total -= c.excluded;
        for (std::size_t m = 1; m <= 13; ++m) state.tally.count[m] += c.count[m];
    }
}

MonthTally tallyUsers(const Settings& settings) {
    TallyState state;
    state.excludeLevel = settings.excludeLevel;
    UserFileReader reader;
    reader.open(settings.userPrefix);
    const std::uint32_t n = reader.recordCount();
    state.tally.total = n;
    // On a failure the file stays in the file layer's table, and the reporter
    // closes it (unless a failed read has given it up already).
    tallyScan(state, reader, host::scanThreadsFor(static_cast<std::int64_t>(n) * recordSize));
    // Closed before any figure is computed: no file is open meanwhile.
    reader.close();
    computeFigures(state.tally);
    return state.tally;
}

}  // namespace brelna
