#include "nightly/report_scan.h"

#include <algorithm>
#include <vector>

#include "core/failure.h"

namespace brelna::nightly {

namespace {

constexpr std::string_view middle = " in module BRELNA10 at address ";
constexpr std::size_t addressLength = 9;  // XXXX:XXXX

// The messages brelna shows: the program's own table of them, so that the
// two cannot differ. A number that is no code gets the text "Unprintable
// error", which no run reports.
struct Messages {
    std::vector<std::string_view> list;
    std::size_t longestReport = 0;  // a report line with its CR, but not its LF
};

const Messages& messages() {
    static const Messages known = [] {
        Messages m;
        for (int code = 0; code <= 255; ++code) {
            const std::string_view text = messageText(static_cast<FailureCode>(code));
            if (text == "Unprintable error") continue;
            m.list.push_back(text);
            m.longestReport = std::max(m.longestReport, text.size() + middle.size() + addressLength + 1);
        }
        return m;
    }();
    return known;
}

bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

bool isAddress(std::string_view text) {
    if (text.size() != addressLength || text[4] != ':') return false;
    for (std::size_t i = 0; i < addressLength; ++i)
        if (i != 4 && !isUpperHex(text[i])) return false;
    return true;
}

}  // namespace

bool isReportText(std::string_view text) {
    for (std::string_view m : messages().list) {
        if (text.size() == m.size() + middle.size() + addressLength && text.starts_with(m) &&
            text.substr(m.size(), middle.size()) == middle)
            return isAddress(text.substr(m.size() + middle.size()));
    }
    return false;
}

void scanOutput(ReportScan& scan, std::string_view piece) {
    for (char c : piece) {
        if (c != '\n') {
            if (scan.line.size() < messages().longestReport)
                scan.line += c;
            else
                scan.lineTooLong = true;
            continue;
        }
        const bool endsInCr = !scan.line.empty() && scan.line.back() == '\r';
        if (scan.afterCrLf && endsInCr && !scan.lineTooLong) {
            const std::string_view text = std::string_view(scan.line).substr(0, scan.line.size() - 1);
            if (isReportText(text)) {
                scan.reportSeen = true;
                scan.reports.emplace_back(text);
            }
        }
        scan.afterCrLf = endsInCr;
        scan.line.clear();
        scan.lineTooLong = false;
    }
}

}  // namespace brelna::nightly
