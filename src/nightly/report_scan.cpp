#include "nightly/report_scan.h"

#include <array>

namespace brelna::nightly {

namespace {

// The messages brelna shows, as its reporter writes them.
constexpr std::array<std::string_view, 20> messages = {
    "Overflow",           "Division by zero",  "Type mismatch",          "Out of string space",
    "Device timeout",     "Device fault",      "Out of paper",           "File not found",
    "Device I/O error",   "Disk full",         "Input past end of file", "Bad file name",
    "Too many files",     "Device unavailable", "Permission denied",     "Disk not ready",
    "Disk-media error",   "Path/File access error", "Path not found",  "Internal error",
};

constexpr std::string_view middle = " in module BRELNA10 at address ";
constexpr std::size_t addressLength = 9;  // XXXX:XXXX

constexpr std::size_t longestReport() {
    std::size_t longest = 0;
    for (std::string_view m : messages) longest = m.size() > longest ? m.size() : longest;
    return longest + middle.size() + addressLength + 1;  // and its CR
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
    for (std::string_view m : messages) {
        if (text.size() == m.size() + middle.size() + addressLength && text.starts_with(m) &&
            text.substr(m.size(), middle.size()) == middle)
            return isAddress(text.substr(m.size() + middle.size()));
    }
    return false;
}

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
