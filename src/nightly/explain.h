// SPDX-License-Identifier: MIT
// What a failed run tells the operator on standard error: for each report
// line, the board's directory, the file concerned by its host path (or the
// configuration line that names it), what was being done, the message, and
// a hint for the common causes. What the failure concerns is what the
// program told on its report channel with the report line; a file is looked
// at only where a hint needs it (the lines of BRELNA.CFG, the rule that a
// run as root trusts, the owner, mode and size of the file), in the working
// directory, through the program's own walk and trust rule. A hint's
// command names only a file the wrapper found so itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/failure.h"

namespace brelna::nightly {

// One report line of the run, with the facts of its channel line.
struct Report {
    FatalError failure{};   // its code and place; with a channel line, what it concerns too
    bool withFacts = false;  // a channel line of the same code and place came with it
};

// Each report line's failure (its code and place), paired in order with the
// channel lines that came: a report line is paired with the next channel
// line when that one has its code and place.
std::vector<Report> reportsOf(const std::vector<FatalError>& reported, const std::vector<FatalError>& channel);

// The file a report concerns; Subject::None for none or no facts.
Subject subjectOf(const Report& report);

// Whether the reports show that the run ended before it wrote anything into
// the bulletin: each failed naming, opening or creating a file, reading
// one, on a number or the figures, or writing or closing the configuration
// or the user file. No report, a memory shortage, a fault of the program or
// a report without its facts could have come while the bulletin was written.
bool bulletinUnwritten(const std::vector<Report>& reports);

// The explanation of one report, in the board's directory; the
// configuration's lines are read only when the report needs them.
// ranAsRoot: the program ran as root, under the root-run rule.
std::string explainReport(const Report& report, const std::string& directory, bool ranAsRoot);

// The lines to write, one per report, each without its line end.
std::vector<std::string> explainReports(const std::vector<Report>& reports, bool ranAsRoot);

// A text for the journal: printable ASCII as it stands, any other byte as \xNN.
std::string shown(std::string_view text);

}  // namespace brelna::nightly
