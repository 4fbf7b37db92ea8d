// SPDX-License-Identifier: MIT
#include "support/report_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "core/failure.h"
#include "support/files.h"

namespace brelna::test {
namespace {

// The blanks at both ends belong to the separator, so the message and the place on either side
// come out without them.
constexpr std::string_view fixedWords = " in module BRELNA10 at address ";

bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// XXXX:XXXX
bool isPlace(std::string_view text) {
    // The length is tested first, which keeps text[4] in range. "0BAD:01F4" passes; "0bad:01F4"
    // does not, as lower case is refused.
    if (text.size() != 9 || text[4] != ':') return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i != 4 && !isUpperHex(text[i])) return false;
    return true;
}

// One of the messages the program shows: the text of a failure code it has.
bool isFailureMessage(std::string_view text) {
    // The whole text must equal a known message, so other output that happens to contain the fixed
    // words is not taken for a report.
    for (const FailureCode code : failureCodes())
        if (messageText(code) == text) return true;
    return false;
}

// Where each report line of output starts and how long its text is.
struct Found {
    // An offset into the searched output, just past the opening CR LF; the size leaves out the
    // closing one.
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
        // Text that no CR LF closes is not a line yet, so a report cut off in the middle is not
        // counted.
        if (end == std::string_view::npos) break;
        // A lone LF inside is no line of the program's.
        const std::string_view text = output.substr(start, end - start);
        if (text.find('\n') == std::string_view::npos)
            if (auto line = parseReportLine(text)) found.push_back({start, text.size(), *line});
        // The closing CR LF is used again as the opening of the next line. In "\r\nA\r\nB\r\n", A
        // starts at 2 and ends at 3, then the search resumes at 3 and finds B at 5.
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
    // No report gives "", the same as for the place below; where several were printed, the first
    // one counts.
    const auto lines = reportLines(output);
    return lines.empty() ? "" : lines.front().message;
}

std::string reportedPlace(std::string_view output) {
    const auto lines = reportLines(output);
    return lines.empty() ? "" : lines.front().place;
}

// Stricter than the search above: each report needs a CR LF of its own on both sides. With A and B
// as reports, "\r\nA\r\n\r\nB\r\n" passes, but "\r\nA\r\nB\r\n" fails at B, because A has used up
// the CR LF between them. Empty text is false, so a run that printed nothing does not pass.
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
    // The result begins with the CR LF that closes the last report. It is a view into output,
    // which must outlive it.
    return output.substr(found.back().start + found.back().size);
}

}  // namespace brelna::test

namespace brelna::test {
namespace {

// Turns "a\x20b" into "a b". Blanks, control bytes and bytes above 0x7E are accepted only in
// escaped form, and so is the backslash itself, as \x5C; anything else gives no value.
std::optional<std::string> unescaped(std::string_view value) {
    std::string bytes;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\\') {
            // The length test comes first, so an escape cut short at the end is refused without
            // reading past it.
            if (i + 4 > value.size() || value[i + 1] != 'x' || !isUpperHex(value[i + 2]) || !isUpperHex(value[i + 3]))
                return std::nullopt;
            const auto digit = [](char h) { return h <= '9' ? h - '0' : h - 'A' + 10; };
            // For \x4E this is 4 * 16 + 14 = 78, the letter N.
            bytes += static_cast<char>(digit(value[i + 2]) * 16 + digit(value[i + 3]));
            // Skips three of the escape's four characters; the loop's own step takes the fourth.
            i += 3;
        } else if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) {
            return std::nullopt;
        } else {
            bytes += c;
        }
    }
    return bytes;
}

}  // namespace

std::optional<ChannelLine> parseChannelLine(std::string_view text) {
    constexpr std::string_view first = "brelna-report ";
    if (!text.starts_with(first)) return std::nullopt;
    text.remove_prefix(first.size());
    ChannelLine line;
    struct Field {
        const char* key;
        std::string ChannelLine::*value;
    };
    // The order here is the order the line must have: a field that is missing, swapped or unknown
    // makes the whole line invalid.
    const Field fields[] = {{"code", &ChannelLine::code},     {"address", &ChannelLine::address},
                            {"file", &ChannelLine::file},     {"action", &ChannelLine::action},
                            {"path", &ChannelLine::path},     {"line", &ChannelLine::line},
                            {"named", &ChannelLine::named},   {"error", &ChannelLine::error},
                            {"record", &ChannelLine::record}, {"created", &ChannelLine::created}};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        const std::size_t space = text.find(' ');
        // A blank must follow every field but the last. Too few fields, an extra one, or a blank
        // at the end of the line are all refused here. Splitting on blanks works because values
        // carry theirs escaped.
        if ((space == std::string_view::npos) != (i + 1 == std::size(fields))) return std::nullopt;
        const std::string_view field = text.substr(0, space);
        const std::string key = std::string(fields[i].key) + "=";
        if (!field.starts_with(key)) return std::nullopt;
        // Nothing after the "=" is a valid empty value, distinct from a failed decoding.
        const auto value = unescaped(field.substr(key.size()));
        if (!value) return std::nullopt;
        line.*fields[i].value = *value;
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    }
    return line;
}

std::vector<std::string> channelTexts(std::string_view bytes, bool& complete) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    for (std::size_t end; (end = bytes.find('\n', begin)) != std::string_view::npos; begin = end + 1)
        lines.emplace_back(bytes.substr(begin, end - begin));
    // After the loop begin is one past the last LF. "a\nb" gives "a" and "b" with complete false,
    // "a\n" gives "a" with complete true, and no bytes at all give no lines with complete true.
    complete = begin == bytes.size();
    if (!complete) lines.emplace_back(bytes.substr(begin));
    return lines;
}

}  // namespace brelna::test

namespace brelna::test {

// The file lies beside the directory, not in it: "/tmp/b" gives "/tmp/b.channel". A listing or
// comparison of the directory therefore does not show it.
ChannelFile::ChannelFile(const std::string& dir) : path(dir + ".channel") {
    // O_CLOEXEC closes the descriptor in any program started, so a run has to be handed it
    // explicitly through give.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot make the channel's file " + path);
}

ChannelFile::~ChannelFile() {
    if (fd >= 0) ::close(fd);
    std::remove(path.c_str());
}

void ChannelFile::give(RunOptions& options) const {
    // The variable tells the run the number and the inherited list names the descriptor to pass
    // on; both are needed. This object must live until the run has ended, since its destructor
    // closes the descriptor.
    options.environment.push_back("BRELNA_REPORT_FD=" + std::to_string(fd));
    options.inherited.push_back(fd);
}

// Opens the file afresh by its path, because fd is for writing only; each call therefore reads
// from the first byte.
std::string ChannelFile::bytes() const { return readFile(path); }

}  // namespace brelna::test
