// SPDX-License-Identifier: MIT
#include "nightly/report_scan.h"

#include <gtest/gtest.h>

#include <string>

#include "core/failure.h"
#include "core/report_line.h"

namespace brelna::nightly {
namespace {

bool seenIn(std::string_view output) {
    ReportScan scan;
    scanOutput(scan, output);
    return scan.reportSeen;
}

const std::string banner = "Brelna v1.0\r\nBirth-month bulletin\r\n";

// The text of each report line the scan found, without its CR LF.
std::vector<std::string> textsOf(const ReportScan& scan) {
    std::vector<std::string> texts;
    for (const FatalError& failure : scan.failures) {
        const std::string line = reportLine(failure);
        texts.push_back(line.substr(2, line.size() - 4));
    }
    return texts;
}

// Which lines are reports, every line the reporter makes and no other, is
// one table with the tests' own reader: report_line_agreement_test.cpp.

// A report line holds no CR but the one of its CR LF: a CR anywhere else in
// the line, even where a blank stands or right before the final CR LF, makes
// it another line. A CR that ends the output before the report's own CR LF
// (a half-written bulletin line) is no part of the report line.
TEST(ReportScan, NoCarriageReturnInsideTheLine) {
    const std::string report = "Disk full in module BRELNA10 at address 0A3C:0107";
    struct Case {
        const char* what;
        std::string line;  // between the CR LF before it and the CR LF after it
    };
    const Case cases[] = {
        {"a CR for a blank in the message", "Disk\rfull in module BRELNA10 at address 0A3C:0107"},
        {"a CR for the blank after the message", "Disk full\rin module BRELNA10 at address 0A3C:0107"},
        {"a CR for a blank in the middle", "Disk full in\rmodule BRELNA10 at address 0A3C:0107"},
        {"a CR inside the message", "Disk\r full in module BRELNA10 at address 0A3C:0107"},
        {"a CR inside the address", "Disk full in module BRELNA10 at address 0A3C:\r0107"},
        {"a CR before the final CR LF", report + "\r"},
        {"two CRs before the final CR LF", report + "\r\r"},
        {"a CR and text after the report", report + "\rmore"},
        {"a CR at the line's start", "\r" + report},
        {"a CR and text before the report", "x\r" + report},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(isReportText(c.line));
        const std::string output = banner + "\r\n" + c.line + "\r\n";
        EXPECT_FALSE(seenIn(output));
        for (std::size_t size : {1u, 2u, 5u}) {
            ReportScan scan;
            for (std::size_t at = 0; at < output.size(); at += size)
                scanOutput(scan, std::string_view(output).substr(at, size));
            EXPECT_FALSE(scan.reportSeen) << "pieces of " << size;
            EXPECT_TRUE(scan.failures.empty());
        }
    }
    // The report after output that ends in a CR of its own.
    ReportScan scan;
    scanOutput(scan, banner + "@X1F\xDB\r" + "\r\n" + report + "\r\n");
    EXPECT_EQ(textsOf(scan), std::vector<std::string>{report});
}

// The explanation needs each report, in order, and nothing else.
TEST(ReportScan, EachReportIsKeptInOrder) {
    const std::string first = "Disk full in module BRELNA10 at address 0A3C:0107";
    const std::string second = "Device I/O error in module BRELNA10 at address 7E11:0021";
    ReportScan scan;
    scanOutput(scan, banner + "\r\n" + first + "\r\nx" + second + "\r\n\r\n" + second + "\r\n");
    EXPECT_EQ(textsOf(scan), (std::vector<std::string>{first, second}));
}

// The bulletin written to standard output (prefix SCRN:) is not a report,
// and a report after it is found however the output arrives.
TEST(ReportScan, PiecesSplitAnywhere) {
    std::string bulletin = "@X0F@MOREOFF@@BREAKON@@CLS@\r\n";
    for (int i = 0; i < 16; ++i) bulletin += "@X08\xDB\xDB\xDB@X1F\xB3   Jan   \xB3\xB3    13 \xB3\xB3   5.60 \xDF\xDF\xDF\r\n";
    const std::string failed = banner + bulletin + "\r\nDisk full in module BRELNA10 at address 0A3C:0107\r\n";
    for (const auto& [output, seen] : {std::pair{banner + bulletin, false}, std::pair{failed, true}}) {
        for (std::size_t size : {1u, 2u, 3u, 7u, 64u, 4096u}) {
            ReportScan scan;
            for (std::size_t at = 0; at < output.size(); at += size)
                scanOutput(scan, std::string_view(output).substr(at, size));
            EXPECT_EQ(scan.reportSeen, seen) << "pieces of " << size;
        }
    }
}

}  // namespace
}  // namespace brelna::nightly
