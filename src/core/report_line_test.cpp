// SPDX-License-Identifier: MIT
#include "core/report_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

// Every allocation of this test program is counted, so that a test can
// show that the channel line's formatter makes none: the reporter writes it
// when memory has run out.
namespace {
// Checks the formatters and parsers of both failure lines against each other: a failure is
// written, compared with the exact text expected, read back and compared field by field, and lines
// slightly off the form must give none. The helpers concern and failure build the inputs. The
// replaced operator new feeds one counter for the whole program, which one test reads before and
// after formatting. The tests share nothing else, so their order does not matter.
std::atomic<long> allocations{0};
}  // namespace

// The replacements pair malloc with free, as the standard's own do.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    // Counted before malloc, so a failing request counts too. malloc(0) may return null, which
    // would pass for exhausted memory; asking for one byte avoids that. The default operator new[]
    // calls this one, so arrays are counted as well.
    ++allocations;
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace brelna {
namespace {

std::shared_ptr<const FileConcern> concern(Subject subject, std::uint8_t line, std::string text, std::string path,
                                           bool created = false) {
    auto f = std::make_shared<FileConcern>();
    f->subject = subject;
    f->configurationLine = line;
    f->lineText = std::move(text);
    f->path = std::move(path);
    f->createdByRun = created;
    return f;
}

// failureAt sets code and place; the rest is assigned here so that a case can state each field the
// channel line shows. A null file is written as file=none.
FatalError failure(FailureCode code, Place place, Action action, int error, std::uint32_t record,
                   std::shared_ptr<const FileConcern> file) {
    FatalError e = failureAt(code, place);
    e.action = action;
    e.systemError = error;
    e.record = record;
    e.file = std::move(file);
    return e;
}

// Each failure's line, exactly, and the failure it reads back to.
TEST(ChannelLine, EachFailureIsOneLineThatReadsBackToIt) {
    struct Case {
        const char* what;
        FatalError failure;
        std::string line;
    };
    // The zero byte needs a string of its own, since a literal converted to a string ends at its
    // first zero. The rest covers both edges of the printable range: space and \x7F lie just
    // outside and are escaped, ! and ~ lie just inside and stand as they are.
    const std::string all = std::string(1, '\0') + "\x01 \t\r\n\\\x7F\x80\xFF!~";
    // The errno 4000 has no name, so its line carries the number, and 4294967295 is the most a
    // 32-bit record holds.
    const Case cases[] = {
        {"the bulletin on a full disk",
         failure(FailureCode::DiskFull, {0x0A3C, 0x0107}, Action::Writing, ENOSPC, 0,
                 concern(Subject::Bulletin, 3, "BDAY", "/srv/bbs/BDAY.BBS")),
         "brelna-report code=61 address=0A3C:0107 file=bulletin action=writing path=/srv/bbs/BDAY.BBS line=3 "
         "named=BDAY error=ENOSPC record=0 created=no\n"},
        {"no file, no errno",
         failure(FailureCode::Overflow, {0, 0}, Action::Figures, 0, 0, nullptr),
         "brelna-report code=6 address=0000:0000 file=none action=figures path= line=0 named= error= record=0 "
         "created=no\n"},
        {"a birth date of record 7 of a created user file",
         failure(FailureCode::TypeMismatch, {0xFFFF, 0xABCD}, Action::Number, 0, 7,
                 concern(Subject::UserFile, 2, "data\\", "/b/DATA/USERS.DAT", true)),
         "brelna-report code=13 address=FFFF:ABCD file=user-file action=number path=/b/DATA/USERS.DAT line=2 "
         "named=data\\x5C error= record=7 created=yes\n"},
        {"BRELNA.CFG itself, line 0",
         failure(FailureCode::FileNotFound, {0x15E5, 0x0041}, Action::Opening, ENOENT, 0,
                 concern(Subject::Configuration, 0, "", "/b/BRELNA.CFG")),
         "brelna-report code=53 address=15E5:0041 file=configuration action=opening path=/b/BRELNA.CFG line=0 "
         "named= error=ENOENT record=0 created=no\n"},
        {"every byte that is escaped, in path and line",
         failure(FailureCode::BadFileName, {1, 2}, Action::Naming, 0, 0, concern(Subject::UserFile, 2, all, all)),
         "brelna-report code=64 address=0001:0002 file=user-file action=naming "
         "path=\\x00\\x01\\x20\\x09\\x0D\\x0A\\x5C\\x7F\\x80\\xFF!~ line=2 "
         "named=\\x00\\x01\\x20\\x09\\x0D\\x0A\\x5C\\x7F\\x80\\xFF!~ error= record=0 created=no\n"},
        {"an errno without a name, and the largest record",
         failure(FailureCode::DeviceIoError, {2, 3}, Action::Reading, 4000, 4294967295u,
                 concern(Subject::UserFile, 2, "", "/b/USERS.DAT")),
         "brelna-report code=57 address=0002:0003 file=user-file action=reading path=/b/USERS.DAT line=2 named= "
         "error=4000 record=4294967295 created=no\n"},
        {"a fault of the program with the bulletin left open",
         failure(FailureCode::InternalError, {9, 9}, Action::ProgramFault, 0, 0,
                 concern(Subject::Bulletin, 3, "BDAY", "/b/BDAY.BBS")),
         "brelna-report code=51 address=0009:0009 file=bulletin action=program-fault path=/b/BDAY.BBS line=3 "
         "named=BDAY error= record=0 created=no\n"},
        {"memory",
         failure(FailureCode::OutOfStringSpace, {4, 5}, Action::Memory, 0, 0, nullptr),
         "brelna-report code=14 address=0004:0005 file=none action=memory path= line=0 named= error= record=0 "
         "created=no\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string line = channelLine(c.failure);
        EXPECT_EQ(line, c.line);
        ASSERT_FALSE(line.empty());
        // parseChannel takes the line without its LF; the ASSERT above keeps size() - 1 from
        // wrapping on an empty line.
        const auto back = parseChannel(std::string_view(line).substr(0, line.size() - 1));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->code, c.failure.code);
        EXPECT_EQ(back->place.fileNumber, c.failure.place.fileNumber);
        EXPECT_EQ(back->place.line, c.failure.place.line);
        EXPECT_EQ(back->action, c.failure.action);
        EXPECT_EQ(back->systemError, c.failure.systemError);
        EXPECT_EQ(back->record, c.failure.record);
        // Both must have a file or both lack one. This has to stop the test when it fails, since
        // the lines below dereference both pointers.
        ASSERT_EQ(back->file == nullptr, c.failure.file == nullptr);
        if (back->file == nullptr) continue;
        EXPECT_EQ(back->file->subject, c.failure.file->subject);
        EXPECT_EQ(back->file->configurationLine, c.failure.file->configurationLine);
        EXPECT_EQ(back->file->lineText, c.failure.file->lineText);
        EXPECT_EQ(back->file->path, c.failure.file->path);
        EXPECT_EQ(back->file->createdByRun, c.failure.file->createdByRun);
    }
}

// A long path goes out in pieces of the fixed buffer, and still as one
// line; making it allocates nothing.
TEST(ChannelLine, ALongValueIsWrittenInPiecesWithoutAllocating) {
    // The byte 1B is escaped to four characters, so the path alone takes 20000, and at 256 a piece
    // the line needs at least 79 pieces.
    const std::string path(5000, '\x1B');
    const FatalError e = failure(FailureCode::PathNotFound, {1, 1}, Action::Opening, ENOTDIR, 0,
                                 concern(Subject::UserFile, 2, "x", path));
    std::size_t bytes = 0, largest = 0, count = 0;
    // Read after e is built, since building it allocates. The first callback just adds to local
    // numbers, so a rise in the counter would come from the formatter.
    const long before = allocations.load();
    writeChannelLine(e, [&](std::string_view piece) {
        bytes += piece.size();
        largest = std::max(largest, piece.size());
        ++count;
    });
    EXPECT_EQ(allocations.load(), before) << "the formatter allocated";
    EXPECT_EQ(bytes, channelLine(e).size());
    EXPECT_LE(largest, channelPieceSize);
    EXPECT_GT(count, 1u);
    // The second pass may allocate: it keeps the sizes and joins the pieces, to show that nothing
    // is lost or repeated wherever the cuts fall.
    std::vector<std::size_t> pieces;
    std::string line;
    writeChannelLine(e, [&](std::string_view piece) {
        pieces.push_back(piece.size());
        line += piece;
    });
    EXPECT_GT(pieces.size(), 1u);
    for (const std::size_t n : pieces) EXPECT_LE(n, channelPieceSize);
    EXPECT_EQ(line, channelLine(e));
    // The first LF is the last character, so the line holds exactly one.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    const auto back = parseChannel(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->file->path, path);
}

TEST(ChannelLine, EveryErrnoNameReadsBackToItsNumber) {
    for (int e = 1; e < 134; ++e) {
        const std::string_view name = errorName(e);
        if (name.empty()) continue;
        // errorOfName returns the lowest number with the name. On Linux EWOULDBLOCK and EAGAIN are
        // one number, so there the expected value is e itself.
        EXPECT_EQ(errorOfName(name), e == EWOULDBLOCK ? EAGAIN : e) << name;
    }
    EXPECT_EQ(errorName(ENOSPC), "ENOSPC");
    EXPECT_EQ(errorName(0), "");
    EXPECT_FALSE(errorOfName("ENOTHING").has_value());
}

// Lines that are not exactly the form: none is taken for a failure.
TEST(ChannelLine, ALineOfAnotherFormIsNone) {
    const std::string good =
        "brelna-report code=61 address=0A3C:0107 file=bulletin action=writing path=/b/BDAY.BBS line=3 named=BDAY "
        "error=ENOSPC record=0 created=no";
    // The refusals below rest on this: the unchanged line parses, so a changed one is refused for
    // its change.
    ASSERT_TRUE(parseChannel(good).has_value());
    // Replaces the first place where from stands in a copy of good. It must occur there: a failed
    // find gives npos, and replace then throws out_of_range.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // Each line departs from the form in one way. 256 is one over the largest configuration line
    // and 4294967296 one over the largest record. A path ending in \x2 leaves three characters
    // where an escape needs four, and so does BD\AY. The last two lines say file=none and yet
    // carry something of a file.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"another first word", with("brelna-report", "brelna-rep0rt")},
        {"a field missing", with(" record=0", "")},
        {"two fields swapped", with("line=3 named=BDAY", "named=BDAY line=3")},
        {"a field more", good + " more=1"},
        {"a space at the end", good + " "},
        {"two spaces", with(" file=", "  file=")},
        {"an LF left in", good + "\n"},
        {"a code the program has not", with("code=61", "code=60")},
        {"a code that is no number", with("code=61", "code=6x")},
        {"an empty code", with("code=61", "code=")},
        {"a lower-case address", with("0A3C", "0a3c")},
        {"a short address", with("0A3C:0107", "0A3C:107")},
        {"an unknown file", with("file=bulletin", "file=BULLETIN")},
        {"an unknown action", with("action=writing", "action=write")},
        {"a line too large", with("line=3", "line=256")},
        {"an unknown errno name", with("error=ENOSPC", "error=ENOSPACE")},
        {"errno 0", with("error=ENOSPC", "error=0")},
        {"a negative record", with("record=0", "record=-1")},
        {"a record too large", with("record=0", "record=4294967296")},
        {"created maybe", with("created=no", "created=maybe")},
        {"a lower-case escape", with("path=/b/BDAY.BBS", "path=/b/BDAY\\x2e")},
        {"a cut escape", with("path=/b/BDAY.BBS", "path=/b/BDAY\\x2")},
        {"a backslash alone", with("named=BDAY", "named=BD\\AY")},
        {"a control byte unescaped", with("named=BDAY", "named=BD\tAY")},
        {"no equals sign", with("created=no", "createdno")},
        {"a key misspelt", with("path=", "paht=")},
        {"no file, and yet a path", "brelna-report code=6 address=0000:0000 file=none action=figures path=/x line=0 "
                                    "named= error= record=0 created=no"},
        {"no file, and yet created", "brelna-report code=6 address=0000:0000 file=none action=figures path= line=0 "
                                     "named= error= record=0 created=yes"},
    };
    for (const auto& [what, line] : cases) EXPECT_FALSE(parseChannel(line).has_value()) << what << ": " << line;
}

// The escaping alone: printable ASCII but the backslash stands, everything
// else is \xNN, and back.
TEST(ChannelLine, TheEscapingOfAValue) {
    // The backslash is itself escaped, so a \x that stands in the original bytes cannot be taken
    // for an escape on the way back. The zero byte is given with its length, as the literal alone
    // would read as empty.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"BDAY", "BDAY"},
        {"C:\\BBS\\", "C:\\x5CBBS\\x5C"},
        {"two words", "two\\x20words"},
        {"\x1B[2K", "\\x1B[2K"},
        {"caf\xC3\xA9", "caf\\xC3\\xA9"},
        {std::string("\0", 1), "\\x00"},
        {"!\"#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~", "!\"#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~"},
    };
    for (const auto& [bytes, value] : cases) {
        EXPECT_EQ(escapedValue(bytes), value);
        EXPECT_EQ(unescapedValue(value), bytes) << value;
    }
    // Each byte value once, on its own, including those above 0x7F, where a plain char may be
    // negative.
    for (int c = 0; c < 256; ++c) {
        const std::string one(1, static_cast<char>(c));
        EXPECT_EQ(unescapedValue(escapedValue(one)), one) << c;
        // A bare space would end the field for parseChannel, and a bare LF would break the line in
        // two.
        EXPECT_EQ(escapedValue(one).find_first_of(" \r\n"), std::string::npos) << c;
    }
}

// The report line's own formatter and parser: the line the reporter writes
// reads back to its code and place, and nothing else does.
TEST(ReportLine, ReadsBackToItsCodeAndPlace) {
    for (const FailureCode code : failureCodes()) {
        const std::string line = reportLine(failureAt(code, {0x0A3C, 0x0107}));
        // A line too long for the 96-byte buffer would be cut by reportText and lose its closing
        // CR LF, so this also shows that every message fits.
        ASSERT_TRUE(line.starts_with("\r\n") && line.ends_with("\r\n"));
        EXPECT_LE(line.size() - 4, longestReportText());
        // Steps over the leading CR LF and drops the closing one: of the 53 characters for Disk
        // full, 49 are left.
        const auto back = parseReport(std::string_view(line).substr(2, line.size() - 4));
        ASSERT_TRUE(back.has_value()) << line;
        EXPECT_EQ(back->code, code);
        EXPECT_EQ(back->place.fileNumber, 0x0A3C);
        EXPECT_EQ(back->place.line, 0x0107);
    }
    EXPECT_EQ(reportLine(failureAt(FailureCode::DiskFull, {0x0A3C, 0x0107})),
              "\r\nDisk full in module BRELNA10 at address 0A3C:0107\r\n");
    // Each text is one character off: a letter is missing from the message, G is no hexadecimal
    // digit, and a hyphen stands where the colon belongs.
    for (const char* no : {"Disk ful in module BRELNA10 at address 0A3C:0107",
                           "Disk full in module BRELNA10 at address 0A3C:01G7",
                           "Disk full in module BRELNA10 at address 0A3C-0107"})
        EXPECT_FALSE(parseReport(no).has_value()) << no;
}

}  // namespace
}  // namespace brelna
