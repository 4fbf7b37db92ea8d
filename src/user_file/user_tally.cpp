// SPDX-License-Identifier: MIT
#include "user_file/user_tally.h"

#include <algorithm>
#include <array>
#include <memory>

namespace brelna {

namespace {

// Each thread's counts on a line of its own, so that threads do not share one.
struct alignas(64) ThreadCounts {
    SlotCounts count{};
};

struct ScanCounts {
    RecordDecision decision;
    std::array<ThreadCounts, host::maxScanThreads> perThread;
};

// Line 4 as a failure of its value names it.
std::shared_ptr<const FileConcern> excludeLevelLine(const Settings& settings) {
    auto line = std::make_shared<FileConcern>();
    line->subject = Subject::Configuration;
    line->configurationLine = 4;
    line->lineText = settings.excludeLevel;
    if (settings.configuration) line->path = settings.configuration->path;
    return line;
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
    tallyRecord(state, first, {reader.file, 1}, decided);
    if (n == 1) return;
    ScanCounts counts;
    counts.decision = {state.threshold, reader.file, decided};
    reader.scan(2, std::min(threads, host::maxScanThreads),
                [&counts](unsigned thread, std::uint32_t firstRecord, const char* records, std::size_t count) {
                    return tallyBlock(counts.decision, counts.perThread[thread].count, firstRecord, records, count);
                });
    for (const ThreadCounts& c : counts.perThread) addCounts(state.tally, c.count);
}

MonthTally tallyUsers(const Settings& settings) {
    TallyState state;
    state.excludeLevel = settings.excludeLevel;
    // Made before any value is taken, so that raising allocates nothing.
    state.excludeLevelLine = excludeLevelLine(settings);
    UserFileReader reader;
    reader.open(settings.userPrefix);
    const std::uint32_t n = reader.recordCount();
    state.tally.total = n;
    // On a failure the file stays in the file layer's table, and the reporter
    // closes it (unless a failed read has given it up already).
    tallyScan(state, reader, host::scanThreadsFor(static_cast<std::int64_t>(n) * recordSize));
    // Closed before any figure is computed: no file is open meanwhile.
    reader.close();
    // The figures are the user file's: a failure of them concerns it.
    computeFigures(state.tally, reader.file);
    return state.tally;
}

}  // namespace brelna
