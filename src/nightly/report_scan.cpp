#include "nightly/report_scan.h"

#include <climits>

#include "config/settings.h"
#include "core/failure.h"
#include "core/report_line.h"

namespace brelna::nightly {

void scanOutput(ReportScan& scan, std::string_view piece) {
    // A line longer than a report, with its CR, is none and is not kept.
    static const std::size_t longest = longestReportText() + 1;
    for (char c : piece) {
        if (c != '\n') {
            if (scan.line.size() < longest)
                scan.line += c;
            else
                scan.lineTooLong = true;
            continue;
        }
        const bool endsInCr = !scan.line.empty() && scan.line.back() == '\r';
        if (scan.afterCrLf && endsInCr && !scan.lineTooLong) {
            const std::string_view text = std::string_view(scan.line).substr(0, scan.line.size() - 1);
            if (auto failure = parseReport(text)) {
                scan.reportSeen = true;
                scan.failures.push_back(std::move(*failure));
            }
        }
        scan.afterCrLf = endsInCr;
        scan.line.clear();
        scan.lineTooLong = false;
    }
}

void scanChannel(ChannelScan& scan, std::string_view piece) {
    // The longest line the program writes: the text of a configuration
    // line and a path at their longest, each byte escaped in four, and room
    // for the rest. The path is a name the walk found (below PATH_MAX) or,
    // for a name that has no host path, the line's text with the file's
    // name after it.
    constexpr std::size_t longestPath = maxTextLength + PATH_MAX;
    constexpr std::size_t longest = 4 * (maxTextLength + longestPath) + 512;
    for (char c : piece) {
        if (c != '\n') {
            if (scan.line.size() < longest)
                scan.line += c;
            else
                scan.lineTooLong = true;
            continue;
        }
        if (!scan.lineTooLong)
            if (auto failure = parseChannel(scan.line)) scan.reports.push_back(std::move(*failure));
        scan.line.clear();
        scan.lineTooLong = false;
    }
}

}  // namespace brelna::nightly
