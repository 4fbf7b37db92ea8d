// SPDX-License-Identifier: MIT
#include "core/report_line.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace brelna {

// Turns a failure into its two text forms and back: the report line with message and address, and
// the channel line of key=value fields. Writing goes through reportText or the header's
// writeChannelLine, which the string-returning functions wrap. Reading is strict: parseReport and
// parseChannel give a whole failure or none. Writer and reader share the word functions, the errno
// names and the failure messages, so a spelling changed there changes for both. The functions keep
// no state between calls.
const char* const moduleName = "BRELNA10";

namespace {

// Has to stay letter for letter what reportText puts between message and address, module name
// included, or parseReport would refuse the lines written here.
constexpr std::string_view middle = " in module BRELNA10 at address ";
constexpr std::size_t addressLength = 9;  // XXXX:XXXX

// Upper-case hexadecimal digits, as many as the text has.
std::optional<unsigned> hexValue(std::string_view t) {
    // An empty text gives 0, so the callers fix the length first: four digits in an address, two
    // in an escape. That also keeps v from overflowing. 5C becomes 5 * 16 + 12 = 92.
    unsigned v = 0;
    for (const char c : t) {
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<unsigned>(d);
    }
    return v;
}

// Four upper-case hexadecimal digits.
std::optional<std::uint16_t> hex4(std::string_view t) {
    if (t.size() != 4) return std::nullopt;
    const auto v = hexValue(t);
    if (!v) return std::nullopt;
    return static_cast<std::uint16_t>(*v);
}

std::optional<Place> parseAddress(std::string_view address) {
    // The size is tested first, which keeps index 4 and both substr calls in range. 0A3C:0107
    // splits into 0A3C and 0107.
    if (address.size() != addressLength || address[4] != ':') return std::nullopt;
    const auto block = hex4(address.substr(0, 4));
    const auto position = hex4(address.substr(5));
    if (!block || !position) return std::nullopt;
    return Place{*block, *position};
}

// A decimal number of at most max, digits only.
std::optional<std::uint64_t> decimal(std::string_view t, std::uint64_t max) {
    // Nineteen digits keep v below 10^19, which 64 bits hold, so it cannot wrap before it is
    // compared with max. Leading zeros pass: 007 reads as 7.
    if (t.empty() || t.size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v > max) return std::nullopt;
    return v;
}

// parseChannel finds a word by trying the entries of these two tables, so a subject or action left
// out here could be written but not read back.
constexpr Subject subjects[] = {Subject::None, Subject::Configuration, Subject::UserFile, Subject::Bulletin};
constexpr Action actions[] = {Action::None,    Action::Naming,  Action::Opening, Action::Creating,
                              Action::Reading, Action::Writing, Action::Closing, Action::Number,
                              Action::Figures, Action::Memory,  Action::ProgramFault};

// The highest errno the names are looked for among.
constexpr int lastErrno = 4095;

}  // namespace

ReportText reportText(const FatalError& error) {
    ReportText text;
    const std::string_view message = messageText(error.code);
    const std::array<char, 9> address = addressOf(error.place);
    const int n = std::snprintf(text.bytes.data(), text.bytes.size(), "\r\n%.*s in module %s at address %.*s\r\n",
                                static_cast<int>(message.size()), message.data(), moduleName,
                                static_cast<int>(address.size()), address.data());
    // snprintf returns the length the whole line would have had, even when it was cut. The min
    // holds size to the 95 characters really stored, and a negative n gives an empty line.
    text.size = n > 0 ? std::min(static_cast<std::size_t>(n), text.bytes.size() - 1) : 0;
    return text;
}

std::string reportLine(const FatalError& error) { return std::string(reportText(error).view()); }

std::optional<FatalError> parseReport(std::string_view text) {
    const auto at = text.find(middle);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view message = text.substr(0, at);
    // Everything after the middle has to be the address, so a CR LF left at the end makes it too
    // long and the text is refused.
    const auto place = parseAddress(text.substr(at + middle.size()));
    if (!place) return std::nullopt;
    // The messages are the program's own table of them, so that the two cannot differ.
    for (const FailureCode code : failureCodes())
        if (messageText(code) == message) return failureAt(code, *place);
    return std::nullopt;
}

bool isReportText(std::string_view text) { return parseReport(text).has_value(); }

std::size_t longestReportText() {
    std::size_t n = 0;
    for (const FailureCode code : failureCodes()) n = std::max(n, messageText(code).size());
    // For Disk full the sum is 9 + 31 + 9 = 49.
    return n + middle.size() + addressLength;
}

std::string_view subjectWord(Subject subject) {
    switch (subject) {
    case Subject::None: return "none";
    case Subject::Configuration: return "configuration";
    case Subject::UserFile: return "user-file";
    case Subject::Bulletin: return "bulletin";
    }
    // Reached by a value outside the enumerators, so that the field still gets a word parseChannel
    // knows.
    return "none";
}

std::string_view actionWord(Action action) {
    switch (action) {
    case Action::None: return "none";
    case Action::Naming: return "naming";
    case Action::Opening: return "opening";
    case Action::Creating: return "creating";
    case Action::Reading: return "reading";
    case Action::Writing: return "writing";
    case Action::Closing: return "closing";
    case Action::Number: return "number";
    case Action::Figures: return "figures";
    case Action::Memory: return "memory";
    case Action::ProgramFault: return "program-fault";
    }
    return "none";
}

std::string_view errorName(int error) {
    // The C library's own table of names: it allocates nothing.
    const char* name = error > 0 ? strerrorname_np(error) : nullptr;
    return name != nullptr ? std::string_view(name) : std::string_view();
}

std::optional<int> errorOfName(std::string_view name) {
    // errorName gives an empty name to numbers without one, so an empty argument would otherwise
    // match the first such number.
    if (name.empty()) return std::nullopt;
    for (int e = 1; e <= lastErrno; ++e)
        if (errorName(e) == name) return e;
    return std::nullopt;
}

std::array<char, 9> addressOf(Place place) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::array<char, 9> a{};
    for (int i = 0; i < 4; ++i) {
        // Shifts of 12, 8, 4 and 0 take the digits from the highest down: 0x0A3C gives 0, A, 3, C.
        // The line's digits go to indexes 5 to 8, leaving index 4 for the colon.
        a[static_cast<std::size_t>(i)] = hex[(place.fileNumber >> (12 - 4 * i)) & 0xF];
        a[static_cast<std::size_t>(5 + i)] = hex[(place.line >> (12 - 4 * i)) & 0xF];
    }
    a[4] = ':';
    return a;
}

std::string channelLine(const FatalError& error) {
    std::string line;
    writeChannelLine(error, [&](std::string_view piece) { line += piece; });
    return line;
}

std::string escapedValue(std::string_view bytes) {
    std::string value;
    auto put = [&](std::string_view piece) { value += piece; };
    ChannelPieces<decltype(put)> pieces{put};
    pieces.addEscaped(bytes);
    // The last bytes, up to a full buffer, wait in pieces until this flush; without it a short
    // value would come out empty.
    pieces.flush();
    return value;
}

std::optional<std::string> unescapedValue(std::string_view value) {
    std::string bytes;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c < 0x21 || c > 0x7E) return std::nullopt;
        if (c != '\\') {
            bytes += value[i];
            continue;
        }
        // \xNN, two upper-case hexadecimal digits.
        if (value.size() - i < 4 || value[i + 1] != 'x') return std::nullopt;
        const auto byte = hexValue(value.substr(i + 2, 2));
        if (!byte) return std::nullopt;
        bytes += static_cast<char>(*byte);
        // Three here and one from the loop step over the escape. In data\x5C the backslash is at
        // index 4 of 8, so exactly the four characters needed are left.
        i += 3;
    }
    return bytes;
}

// Works in two passes: the loop cuts the line into one value per key, as views into the caller's
// text, and the rest checks and converts each value.
std::optional<FatalError> parseChannel(std::string_view line) {
    constexpr std::string_view first = "brelna-report";
    constexpr std::string_view keys[] = {"code", "address", "file",  "action", "path",
                                         "line", "named",   "error", "record", "created"};
    if (!line.starts_with(first)) return std::nullopt;
    line.remove_prefix(first.size());
    std::string_view values[std::size(keys)];
    for (std::size_t k = 0; k < std::size(keys); ++k) {
        if (!line.starts_with(' ')) return std::nullopt;
        line.remove_prefix(1);
        // For the last field find gives npos, which the min turns into the rest of the line.
        const std::size_t end = std::min(line.find(' '), line.size());
        const std::string_view field = line.substr(0, end);
        line.remove_prefix(end);
        const std::size_t equals = field.find('=');
        // The first equals sign ends the key, so a value may hold more of them. Comparing with
        // keys[k] fixes the order and refuses a missing or repeated field. Two spaces in a row
        // give an empty field, which has no equals sign.
        if (equals == std::string_view::npos || field.substr(0, equals) != keys[k]) return std::nullopt;
        values[k] = field.substr(equals + 1);
    }
    if (!line.empty()) return std::nullopt;

    const auto code = decimal(values[0], 255);
    if (!code) return std::nullopt;
    const auto known = std::find(failureCodes().begin(), failureCodes().end(), static_cast<FailureCode>(*code));
    if (known == failureCodes().end()) return std::nullopt;
    const auto place = parseAddress(values[1]);
    if (!place) return std::nullopt;
    FatalError e = failureAt(*known, *place);

    const auto subject = std::find_if(std::begin(subjects), std::end(subjects),
                                      [&](Subject s) { return subjectWord(s) == values[2]; });
    const auto action =
        std::find_if(std::begin(actions), std::end(actions), [&](Action a) { return actionWord(a) == values[3]; });
    if (subject == std::end(subjects) || action == std::end(actions)) return std::nullopt;
    e.action = *action;

    const auto path = unescapedValue(values[4]);
    const auto configurationLine = decimal(values[5], 255);
    const auto named = unescapedValue(values[6]);
    if (!path || !configurationLine || !named) return std::nullopt;

    if (!values[7].empty()) {
        // Digits are tried first, then a name, the two ways writeChannelLine writes an errno. For
        // errno 0 it leaves the field empty, so a written 0 is refused below.
        if (const auto number = decimal(values[7], 1u << 30)) {
            e.systemError = static_cast<int>(*number);
        } else if (const auto errorNamed = errorOfName(values[7])) {
            e.systemError = *errorNamed;
        } else {
            return std::nullopt;
        }
        if (e.systemError == 0) return std::nullopt;
    }
    const auto record = decimal(values[8], UINT32_MAX);
    if (!record) return std::nullopt;
    e.record = static_cast<std::uint32_t>(*record);
    if (values[9] != "yes" && values[9] != "no") return std::nullopt;
    const bool created = values[9] == "yes";

    if (*subject == Subject::None) {
        // A line of no file has nothing of one.
        if (!path->empty() || !named->empty() || *configurationLine != 0 || created) return std::nullopt;
        return e;
    }
    auto file = std::make_shared<FileConcern>();
    file->subject = *subject;
    file->configurationLine = static_cast<std::uint8_t>(*configurationLine);
    file->lineText = *named;
    file->path = *path;
    file->createdByRun = created;
    e.file = std::move(file);
    return e;
}

}  // namespace brelna
