// SPDX-License-Identifier: MIT
// The tests read report lines back with their own parser (support/
// report_line.h), the wrapper with the core's module that the reporter
// writes them with (core/report_line.h), through its scan of the output:
// both must take the same lines for reports, every line the reporter makes
// and no other. One table of outputs drives both: the reports each reader
// finds, and whether the scan says a report was seen.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/failure.h"
#include "core/report_line.h"
#include "nightly/report_scan.h"
#include "support/report_line.h"
#include "support/text.h"

namespace brelna::nightly {
namespace {

// Puts one text through both readers and compares what comes out: recognised turns the scan's
// failures back into text with reportLine, parsed rebuilds the wording from the fields of the
// tests' parser, and seenIn looks at the scan's flag alone. The report tests go through the
// reporter's own lines and then a table of near misses. The last test does the like for channel
// lines, first those the formatter makes, then altered ones that both parsers must refuse.
const std::string banner = "Brelna v1.0\r\nBirth-month census for the board's bulletin\r\n";

// The text of each report line the recogniser found, without its CR LF.
std::vector<std::string> recognised(std::string_view output) {
    ReportScan scan;
    scanOutput(scan, output);
    std::vector<std::string> texts;
    for (const FatalError& failure : scan.failures) {
        const std::string line = reportLine(failure);
        // reportLine puts CR LF on both sides of the text. Starting at 2 drops the pair in front,
        // and a length shorter by 4 drops the pair behind too: a line of 52 bytes gives 48 of
        // text.
        texts.push_back(line.substr(2, line.size() - 4));
    }
    return texts;
}

bool seenIn(std::string_view output) {
    // scanOutput gathers its findings in the scan from piece to piece, so each output needs a new
    // one, or an earlier report would still count as seen.
    ReportScan scan;
    scanOutput(scan, output);
    return scan.reportSeen;
}

std::vector<std::string> parsed(std::string_view output) {
    std::vector<std::string> texts;
    for (const test::ReportLine& line : test::reportLines(output))
        texts.push_back(line.message + " in module BRELNA10 at address " + line.place);
    // The module is put back as a constant, so these strings cannot show that a line named another
    // one; the case for that rests on the number of reports.
    return texts;
}

TEST(ReportLineAgreement, EveryLineOfTheReporter) {
    int codes = 0;
    for (int code = 1; code <= 255; ++code) {
        const auto failure = static_cast<FailureCode>(code);
        // Codes that have no message of their own share this text and are passed over. The count
        // after the loop keeps the skip honest: were every code passed over, no check in the body
        // would run.
        if (messageText(failure) == "Unprintable error") continue;
        ++codes;
        // The first place shows that zeros are padded, 0000:0000, and the last that all four
        // digits of each half are kept in upper case, FFFF:ABCD.
        for (const Place place : {Place{0, 0}, Place{0x15E5, 0x0041}, Place{0xFFFF, 0xABCD}}) {
            const std::string line = reportLine(failureAt(failure, place));
            const std::string text = line.substr(2, line.size() - 4);  // without the CR LF around it
            const auto read = test::parseReportLine(text);
            // Has to end the test on failure, because read is dereferenced below.
            ASSERT_TRUE(read.has_value()) << test::shown(line);
            EXPECT_EQ(read->message, messageText(failure));
            char address[16];
            // The address expected is formatted here and not cut out of the line, so that a change
            // in the reporter's format is noticed instead of being compared with itself.
            std::snprintf(address, sizeof address, "%04X:%04X", static_cast<unsigned>(place.fileNumber),
                          static_cast<unsigned>(place.line));
            EXPECT_EQ(read->place, address);
            EXPECT_TRUE(isReportText(text)) << test::shown(line);
            EXPECT_TRUE(seenIn(banner + line)) << test::shown(line);
            EXPECT_EQ(parsed(banner + line), recognised(banner + line)) << test::shown(line);
            // The comparison above would also hold for two empty lists; this one asks for exactly
            // one report with the right text.
            EXPECT_EQ(parsed(banner + line), std::vector<std::string>{text});
        }
    }
    EXPECT_EQ(codes, 20);
}

TEST(ReportLineAgreement, LinesThatAreNoReports) {
    const std::string report = "File not found in module BRELNA10 at address 15E5:0041";
    struct Case {
        const char* what;
        std::string output;
        std::size_t reports;
    };
    // A report counts only as a whole line with CR LF directly on both sides. One CR LF may serve
    // two reports, ending the first and opening the second, which is why the adjacent pair gives
    // 2. What stands on earlier lines does not matter, but anything else on the report's own line
    // does, even where its tail would be a complete report.
    const Case cases[] = {
        {"a good run: the banner alone", banner, 0},
        {"nothing at all", "", 0},
        {"the report after the banner", banner + "\r\n" + report + "\r\n", 1},
        {"a second report while closing", banner + "\r\n" + report + "\r\n\r\n" + report + "\r\n", 2},
        {"two reports on adjacent lines", banner + "\r\n" + report + "\r\n" + report + "\r\n", 2},
        {"after a half-written bulletin line", banner + "@X1F\xDB\xDB\r\n" + report + "\r\n", 1},
        {"no line end after it", banner + "\r\n" + report, 0},
        {"LF alone after it", banner + "\r\n" + report + "\n", 0},
        {"LF alone before it", banner + "\n" + report + "\r\n", 0},
        {"a CR alone in front", banner + "\r\n\r" + report + "\r\n", 0},
        {"at the very start, without CR LF before it", report + "\r\n", 0},
        {"text in front on its line", banner + "\r\nx" + report + "\r\n", 0},
        {"text after it on its line", banner + "\r\n" + report + " \r\n", 0},
        {"lower-case address", banner + "\r\nFile not found in module BRELNA10 at address 15e5:0041\r\n", 0},
        {"short address", banner + "\r\nFile not found in module BRELNA10 at address 15E5:041\r\n", 0},
        {"long address", banner + "\r\nFile not found in module BRELNA10 at address 15E5:00411\r\n", 0},
        {"no colon", banner + "\r\nFile not found in module BRELNA10 at address 15E5.0041\r\n", 0},
        {"another module", banner + "\r\nFile not found in module BRELNA11 at address 15E5:0041\r\n", 0},
        {"the words twice", banner + "\r\nDisk full in module BRELNA10 at address " + report + "\r\n", 0},
        {"a message the program never shows", banner + "\r\nFile found in module BRELNA10 at address 15E5:0041\r\n",
         0},
        {"no message", banner + "\r\n in module BRELNA10 at address 15E5:0041\r\n", 0},
        {"the message alone", banner + "\r\nDisk full\r\n", 0},
        {"a long line ending like a report", banner + "\r\n" + std::string(200, 'x') + report + "\r\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parsed(c.output), recognised(c.output));
        // Agreement alone would let through two readers that are wrong in the same way, so the
        // table gives the count as well. Checking it for one reader is enough once the lists are
        // equal.
        EXPECT_EQ(parsed(c.output).size(), c.reports);
        EXPECT_EQ(seenIn(c.output), c.reports > 0);
    }
}

// The tests' reader of channel lines (support/report_line.h) against the
// core's formatter and parser: every field of every line the formatter
// makes is read back the same, escaped bytes included, and a line either
// parser refuses the other refuses too.
TEST(ChannelLineAgreement, TheTestsReaderTakesWhatTheFormatterWritesAndRefusesWhatTheCoreRefuses) {
    // A failure to format, and beside it the text that each field should be read back as, written
    // out by hand.
    struct Made {
        const char* what;
        FatalError failure;
        test::ChannelLine fields;
    };
    // The strings come by value and are moved into the concern, which the failure then holds
    // through a shared pointer to const.
    const auto concern = [](Subject subject, std::uint8_t line, std::string text, std::string path, bool created) {
        return std::make_shared<const FileConcern>(FileConcern{subject, line, std::move(text), std::move(path), created});
    };
    FatalError none = failureAt(FailureCode::Overflow, Place{0x40B5, 0x77});
    none.action = Action::Figures;
    FatalError bulletin = failureAt(FailureCode::DiskFull, Place{0x0A3C, 0x107});
    bulletin.action = Action::Writing;
    bulletin.systemError = ENOSPC;
    // Spaces part the fields of a channel line, so the ones inside this path and name must come
    // back as part of the value, as must the backslashes, the bytes above 0x7F and the escape
    // character.
    bulletin.file = concern(Subject::Bulletin, 3, "C:\\BBS DATA\\BDAY", "/srv/bbs data/\xC3\xA9\x1B[2K.BBS", true);
    FatalError user = failureAt(FailureCode::TypeMismatch, Place{0x547D, 0x2B});
    user.action = Action::Number;
    // Too large for 16 bits: a record number cut to that width would come back as 4464.
    user.record = 70000;
    user.systemError = 4095;  // no name
    user.file = concern(Subject::UserFile, 2, "", "/b/USERS.DAT", false);
    // The values follow the order of ChannelLine's members, which is that of the fields on the
    // line. All are strings, so two in the wrong order still compile. The error is a name where
    // errno has one, the number in decimal where it has none, and empty for 0.
    const Made made[] = {
        {"no file", none, {"6", "40B5:0077", "none", "figures", "", "0", "", "", "0", "no"}},
        {"escaped bytes", bulletin,
         {"61", "0A3C:0107", "bulletin", "writing", "/srv/bbs data/\xC3\xA9\x1B[2K.BBS", "3", "C:\\BBS DATA\\BDAY",
          "ENOSPC", "0", "yes"}},
        {"an errno without a name", user,
         {"13", "547D:002B", "user-file", "number", "/b/USERS.DAT", "2", "", "4095", "70000", "no"}},
    };
    for (const Made& m : made) {
        SCOPED_TRACE(m.what);
        std::string line = channelLine(m.failure);
        ASSERT_TRUE(line.ends_with("\n"));
        // Both parsers are given the line without its LF; the check above makes sure that there is
        // one to take off.
        line.pop_back();
        const auto read = test::parseChannelLine(line);
        ASSERT_TRUE(read) << line;
        const auto& f = m.fields;
        EXPECT_EQ(read->code, f.code);
        EXPECT_EQ(read->address, f.address);
        EXPECT_EQ(read->file, f.file);
        EXPECT_EQ(read->action, f.action);
        EXPECT_EQ(read->path, f.path);
        EXPECT_EQ(read->line, f.line);
        EXPECT_EQ(read->named, f.named);
        EXPECT_EQ(read->error, f.error);
        EXPECT_EQ(read->record, f.record);
        EXPECT_EQ(read->created, f.created);
        // The core's parser is asked only whether it takes the line; the fields are compared
        // through the tests' reader.
        EXPECT_TRUE(parseChannel(line));
    }
    const std::string good = "brelna-report code=61 address=0A3C:0107 file=bulletin action=writing path=/b/BDAY.BBS "
                             "line=3 named=BDAY error=ENOSPC record=0 created=no";
    // Each is the good line with one change: the last three fields gone, code and address swapped,
    // an escape of one digit, an escape in lower case, two spaces between fields, a space at the
    // end, another first word.
    const std::string refused[] = {
        "brelna-report code=61 address=0A3C:0107 file=bulletin action=writing path=/b/BDAY.BBS line=3 named=BDAY",
        "brelna-report address=0A3C:0107 code=61 file=bulletin action=writing path=/b/BDAY.BBS line=3 named=BDAY "
        "error=ENOSPC record=0 created=no",
        "brelna-report code=61 address=0A3C:0107 file=bulletin action=writing path=/b/BDAY\\x2.BBS line=3 "
        "named=BDAY error=ENOSPC record=0 created=no",
        "brelna-report code=61 address=0A3C:0107 file=bulletin action=writing path=/b/BDAY\\x2e.BBS line=3 "
        "named=BDAY error=ENOSPC record=0 created=no",
        "brelna-report code=61 address=0A3C:0107 file=bulletin action=writing path=/b/BDAY.BBS  line=3 named=BDAY "
        "error=ENOSPC record=0 created=no",
        "brelna-report code=61 address=0A3C:0107 file=bulletin action=writing path=/b/BDAY.BBS line=3 named=BDAY "
        "error=ENOSPC record=0 created=no ",
        "brelna-reports code=61 address=0A3C:0107 file=bulletin action=writing path=/b/BDAY.BBS line=3 named=BDAY "
        "error=ENOSPC record=0 created=no",
    };
    // The unchanged line has to pass both parsers, or the refusals below could come from something
    // that all the lines share.
    EXPECT_TRUE(test::parseChannelLine(good));
    EXPECT_TRUE(parseChannel(good));
    for (const std::string& r : refused) {
        SCOPED_TRACE(r);
        EXPECT_FALSE(test::parseChannelLine(r));
        EXPECT_FALSE(parseChannel(r));
    }
}

}  // namespace
}  // namespace brelna::nightly
