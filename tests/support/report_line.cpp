#include "support/report_line.h"

#include "core/failure.h"

namespace brelna::test {
namespace {

constexpr std::string_view fixedWords = " in module BRELNA10 at address ";

bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// XXXX:XXXX
bool isPlace(std::string_view text) {
    if (text.size() != 9 || text[4] != ':') return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i != 4 && !isUpperHex(text[i])) return false;
    return true;
}

// One of the messages the program shows: the text of a failure code it has.
bool isFailureMessage(std::string_view text) {
    for (const FailureCode code : failureCodes())
        if (messageText(code) == text) return true;
    return false;
}

// Where each report line of output starts and how long its text is.
struct Found {
    std::size_t start = 0;
    std::size_t size = 0;
    ReportLine line;
};

std::vector<Found> find(std::string_view output) {
    std::vector<Found> found;
    // Each line is the text between one CR LF and the next.
    std::size_t start = output.find("\r\n");
    while (start != std::string_view::npos) {
        start += 2;
        const std::size_t end = output.find("\r\n", start);
        if (end == std::string_view::npos) break;
        // A lone LF inside is no line of the program's.
        const std::string_view text = output.substr(start, end - start);
        if (text.find('\n') == std::string_view::npos)
            if (auto line = parseReportLine(text)) found.push_back({start, text.size(), *line});
        start = end;
    }
    return found;
}

}  // namespace

std::optional<ReportLine> parseReportLine(std::string_view text) {
    const std::size_t words = text.find(fixedWords);
    if (words == std::string_view::npos) return std::nullopt;
    const std::string_view message = text.substr(0, words);
    const std::string_view place = text.substr(words + fixedWords.size());
    if (!isFailureMessage(message) || !isPlace(place)) return std::nullopt;
    return ReportLine{std::string(message), std::string(place)};
}

std::vector<ReportLine> reportLines(std::string_view output) {
    std::vector<ReportLine> lines;
    for (Found& f : find(output)) lines.push_back(std::move(f.line));
    return lines;
}

std::vector<std::string> reportedMessages(std::string_view output) {
    std::vector<std::string> messages;
    for (ReportLine& line : reportLines(output)) messages.push_back(std::move(line.message));
    return messages;
}

std::string reportedMessage(std::string_view output) {
    const auto lines = reportLines(output);
    return lines.empty() ? "" : lines.front().message;
}

std::string reportedPlace(std::string_view output) {
    const auto lines = reportLines(output);
    return lines.empty() ? "" : lines.front().place;
}

bool onlyReportLines(std::string_view text) {
    if (text.empty()) return false;
    while (!text.empty()) {
        if (!text.starts_with("\r\n")) return false;
        text.remove_prefix(2);
        const std::size_t end = text.find("\r\n");
        if (end == std::string_view::npos || !parseReportLine(text.substr(0, end))) return false;
        text.remove_prefix(end + 2);
    }
    return true;
}

std::string_view afterLastReport(std::string_view output) {
    const auto found = find(output);
    if (found.empty()) return output;
    return output.substr(found.back().start + found.back().size);
}

}  // namespace brelna::test
