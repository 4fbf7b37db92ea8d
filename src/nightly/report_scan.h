// SPDX-License-Identifier: MIT
// Tells, from a run's standard output read piece by piece, whether brelna
// reported a failure (its exit status is 0 either way, so this is the only
// sign of a failed run), and reads its report channel the same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure.h"

namespace brelna::nightly {

// At most this many report lines are kept, and as many channel lines: the
// first ones; the rest are counted. A run of brelna writes one, or two.
constexpr std::size_t keptReportsLimit = 8;

// A line read piece by piece: its bytes so far, kept only up to the longest
// line the reader can use; a longer one is marked, not kept.
struct PartLine {
    std::string bytes;
    bool tooLong = false;
};

// A report is a line of its own: CR LF, one of the fixed failure messages,
// " in module BRELNA10 at address ", two groups of four upper-case
// hexadecimal digits joined by a colon, CR LF. Only such a whole line counts:
// a bulletin written to standard output (a bulletin prefix of SCRN:) holds no
// line of that form, and text that merely contains one is not a report.
struct ReportScan {
    PartLine line;               // the current line so far
    bool afterCrLf = false;      // the bytes before the current line end with CR LF
    bool reportSeen = false;
    std::vector<FatalError> failures;  // the failure of each report line kept, in order: its code and place
    std::size_t leftOut = 0;           // the report lines beyond keptReportsLimit
};

// Feeds the next piece of output; pieces may split lines anywhere.
void scanOutput(ReportScan& scan, std::string_view piece);

// The program's report channel, read piece by piece: each line of the
// channel's form, parsed. A line of another form, or one longer than any
// the program writes, is passed over.
struct ChannelScan {
    PartLine line;  // the current line so far
    std::vector<FatalError> reports;  // the first keptReportsLimit, the rest passed over
};

void scanChannel(ChannelScan& scan, std::string_view piece);

}  // namespace brelna::nightly
