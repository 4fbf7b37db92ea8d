#include "nightly/report_scan.h"

#include <algorithm>
#include <cstdint>

#include "core/failure.h"

namespace brelna::nightly {

namespace {

constexpr std::string_view middle = " in module BRELNA10 at address ";
constexpr std::size_t addressLength = 9;  // XXXX:XXXX

// The longest report line, with its CR but not its LF: a longer line is
// no report and is not kept.
std::size_t longestReport() {
    static const std::size_t longest = [] {
        std::size_t n = 0;
        for (const FailureCode code : failureCodes()) n = std::max(n, messageText(code).size());
        return n + middle.size() + addressLength + 1;
    }();
    return longest;
}

// Four upper-case hexadecimal digits.
std::optional<std::uint16_t> hex4(std::string_view t) {
    if (t.size() != 4) return std::nullopt;
    unsigned v = 0;
    for (const char c : t) {
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<unsigned>(d);
    }
    return static_cast<std::uint16_t>(v);
}

}  // namespace

std::optional<FatalError> parseReport(std::string_view text) {
    const auto at = text.find(middle);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view message = text.substr(0, at);
    const std::string_view address = text.substr(at + middle.size());
    if (address.size() != addressLength || address[4] != ':') return std::nullopt;
    const auto block = hex4(address.substr(0, 4));
    const auto position = hex4(address.substr(5));
    if (!block || !position) return std::nullopt;
    // The messages are the program's own table of them, so that the two cannot differ.
    for (const FailureCode code : failureCodes())
        if (messageText(code) == message) return failureAt(code, Place{*block, *position});
    return std::nullopt;
}

bool isReportText(std::string_view text) { return parseReport(text).has_value(); }

void scanOutput(ReportScan& scan, std::string_view piece) {
    for (char c : piece) {
        if (c != '\n') {
            if (scan.line.size() < longestReport())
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
