// SPDX-License-Identifier: MIT
#include "nightly/report_scan.h"

#include <climits>

#include "config/settings.h"
#include "core/failure.h"
#include "core/report_line.h"

namespace brelna::nightly {

namespace {

// Feeds a piece to the line, handing each line ended by a LF (without it) to
// `whole` with whether it was longer than `longest`.
template <class Whole>
void splitLines(PartLine& line, std::string_view piece, std::size_t longest, Whole&& whole) {
    for (char c : piece) {
        if (c != '\n') {
            if (line.bytes.size() < longest)
                line.bytes += c;
            else
                line.tooLong = true;
            continue;
        }
        whole(std::string_view(line.bytes), line.tooLong);
        line.bytes.clear();
        line.tooLong = false;
    }
}

}  // namespace

void scanOutput(ReportScan& scan, std::string_view piece) {
    // A line longer than a report, with its CR, is none and is not kept.
    static const std::size_t longest = longestReportText() + 1;
    splitLines(scan.line, piece, longest, [&](std::string_view line, bool tooLong) {
        const bool endsInCr = !line.empty() && line.back() == '\r';
        if (scan.afterCrLf && endsInCr && !tooLong) {
            if (auto failure = parseReport(line.substr(0, line.size() - 1))) {
                scan.reportSeen = true;
                if (scan.failures.size() < keptReportsLimit) scan.failures.push_back(std::move(*failure));
                else ++scan.leftOut;
            }
        }
        scan.afterCrLf = endsInCr;
    });
}

void scanChannel(ChannelScan& scan, std::string_view piece) {
    // The longest line the program writes: the text of a configuration
    // line and a path at their longest, each byte escaped in four, and room
    // for the rest. The path is a name the walk found (below PATH_MAX) or,
    // for a name that has no host path, the line's text with the file's
    // name after it.
    constexpr std::size_t longestPath = maxTextLength + PATH_MAX;
    constexpr std::size_t longest = 4 * (maxTextLength + longestPath) + 512;
    splitLines(scan.line, piece, longest, [&](std::string_view line, bool tooLong) {
        if (!tooLong && scan.reports.size() < keptReportsLimit)
            if (auto failure = parseChannel(line)) scan.reports.push_back(std::move(*failure));
    });
}

}  // namespace brelna::nightly
