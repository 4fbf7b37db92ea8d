// Tells, from a run's standard output read piece by piece, whether brelna
// reported a failure. Its exit status is 0 either way, so this is the only
// sign of a failed run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure.h"

namespace brelna::nightly {

// A report is a line of its own: CR LF, one of the fixed failure messages,
// " in module BRELNA10 at address ", two groups of four upper-case
// hexadecimal digits joined by a colon, CR LF. Only such a whole line counts:
// a bulletin written to standard output (a bulletin prefix of SCRN:) holds no
// line of that form, and text that merely contains one is not a report.
struct ReportScan {
    std::string line;            // the current line so far (kept only up to a report's length)
    bool lineTooLong = false;    // the current line is longer than any report
    bool afterCrLf = false;      // the bytes before the current line end with CR LF
    bool reportSeen = false;
    std::vector<std::string> reports;  // the text of each report line, in order, without CR LF
};

// Feeds the next piece of output; pieces may split lines anywhere.
void scanOutput(ReportScan& scan, std::string_view piece);

// The failure of a report line's text ("Disk full in module BRELNA10 at
// address 0A3C:0107"), or none when it is no report.
std::optional<FatalError> parseReport(std::string_view text);

// Whether one line (without its CR LF) is the text of a report.
bool isReportText(std::string_view text);

}  // namespace brelna::nightly
