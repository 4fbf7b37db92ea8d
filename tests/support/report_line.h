// SPDX-License-Identifier: MIT
// The report line of a failed run, read back from the output: CR LF,
// "<message> in module BRELNA10 at address XXXX:XXXX", CR LF, with one of
// the program's failure messages and the place as two groups of four
// upper-case hexadecimal digits. The program's own report-line module
// (core/report_line.h), which its reporter writes with and the wrapper reads
// with, is checked to agree with this on every line the reporter makes and
// on lines that are not reports.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/run.h"

namespace brelna::test {

struct ReportLine {
    std::string message;  // "Disk full"
    std::string place;    // "0A3C:0107"
};

// The text of one line (without its CR LF) read as a report: the message,
// the fixed words, the place; none when it is not exactly that.
std::optional<ReportLine> parseReportLine(std::string_view text);

// Every report line of an output, in order: a line of its own, with CR LF
// before and after it.
std::vector<ReportLine> reportLines(std::string_view output);

// Every report line's message, in order.
std::vector<std::string> reportedMessages(std::string_view output);
// The message of the first report line, or "" when there is none.
std::string reportedMessage(std::string_view output);
// The place ("XXXX:XXXX") of the first report line, or "" when there is none.
std::string reportedPlace(std::string_view output);

// Whether text is one or more report lines and nothing else: each a CR LF,
// its text and a CR LF.
bool onlyReportLines(std::string_view text);

// What follows the last report line of an output (its CR LF not included),
// so that a test can see what the run wrote after it; the whole output
// when there is none.
std::string_view afterLastReport(std::string_view output);

}  // namespace brelna::test

namespace brelna::test {

// One line of the report channel (BRELNA_REPORT_FD), read independently of
// the program's own module: "brelna-report", then each field as key=value
// in this order, one space apart; every value unescaped (\xNN is the byte
// NN, upper-case hexadecimal; the other bytes are printable ASCII other
// than the backslash).
struct ChannelLine {
    std::string code, address, file, action, path, line, named, error, record, created;
};

// The text of one channel line (without its LF); none when it is not
// exactly that form.
std::optional<ChannelLine> parseChannelLine(std::string_view text);

// Every line of a channel's bytes, each without its LF; complete is false
// when the bytes do not end with a LF (a line cut short).
std::vector<std::string> channelTexts(std::string_view bytes, bool& complete);

// A report channel for a run: a file beside the board's directory (dir +
// ".channel"), open for writing on a descriptor that the run inherits and
// that its BRELNA_REPORT_FD names; read back once the run is over, removed
// at the end. A file, not a pipe, so that no run waits on a full channel.
struct ChannelFile {
    std::string path;
    int fd = -1;
    explicit ChannelFile(const std::string& dir);
    ~ChannelFile();
    ChannelFile(const ChannelFile&) = delete;
    ChannelFile& operator=(const ChannelFile&) = delete;
    // The environment entry and the inherited descriptor, added to options.
    void give(RunOptions& options) const;
    std::string bytes() const;
};

}  // namespace brelna::test
