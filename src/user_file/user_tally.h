// SPDX-License-Identifier: MIT
// The user-statistics stage: the user file scanned and tallied, and the
// figures completed.
#pragma once

#include "config/settings.h"
#include "stats/tally.h"
#include "user_file/user_file_reader.h"

namespace brelna {

// Scans the user file and completes the figures.
MonthTally tallyUsers(const Settings& settings);

// Records 1 .. N of an open reader into the state, with the effect of
// tallyRecord on each in record order: record 1 alone first (it takes the
// threshold), then the others on `threads` threads. A failure is raised at
// the lowest record that fails, as one record after another would: a birth
// date's with the reader's file and its record, at one statement of this
// stage for every record; line 4's with the state's excludeLevelLine, at
// another.
void tallyScan(TallyState& state, UserFileReader& reader, unsigned threads);

}  // namespace brelna
