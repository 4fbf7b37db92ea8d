// SPDX-License-Identifier: MIT
#include "user_file/user_file_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "core/failure.h"
#include "host/open_files.h"
#include "config/settings.h"
#include "user_file/user_tally.h"
#include "support/user_record.h"
#include "support/working_directory.h"

namespace brelna {
namespace {

namespace fs = std::filesystem;

using test::failureOf;

// Each test runs in a fresh working directory of its own; the reader names
// the user file relative to it.
class UserFileTest : public test::WorkingDirectoryTest {};

// A record full of noise, so that a field read one byte off shows.
std::string record(std::string_view birthDate, unsigned char low, unsigned char high) {
    // The level's low byte comes first: 0x00, 0x80 gives -32768 and 5, 0 gives 5.
    return test::userRecord({std::string(birthDate), test::levelOfBytes(low, high)}, '\xAA');
}

// The length is taken from the array and not from a terminator, so zero bytes inside a birth date
// stay in the text and can be compared.
std::string text(const UserRecord& r) { return std::string(r.birthDate.data(), r.birthDate.size()); }

TEST_F(UserFileTest, CountsOnlyWholeRecords) {
    // The count is the length divided by 1024, rounded down: 1023 bytes give no record, 2047 give
    // one and 3072 give exactly three.
    const std::pair<std::size_t, std::uint32_t> cases[] = {
        {0, 0}, {1023, 0}, {1024, 1}, {2047, 1}, {3072, 3},
    };
    for (const auto& [length, records] : cases) {
        writeFile("USERS.DAT", std::string(length, 'x'));
        UserFileReader reader;
        reader.open("");
        EXPECT_EQ(reader.recordCount(), records) << length << " bytes";
        // The reader declares no destructor that closes its file, so the close is explicit before
        // the next case writes the file anew.
        reader.close();
    }
}

TEST_F(UserFileTest, ALengthBeyondThirtyOneBitsGivesTheMostRecords) {
    // The most records a user file holds, as the README states it.
    constexpr std::uint32_t most = 2'097'151;
    // The lengths step over the signed 32-bit limit: 2,097,151 records end 1024 bytes short of
    // 2^31, and from 2^31 bytes on the count stays at that value instead of growing or turning
    // negative.
    const std::pair<std::uintmax_t, std::uint32_t> cases[] = {
        {std::uintmax_t{2'097'150} * 1024, 2'097'150},
        {std::uintmax_t{most} * 1024, most},
        {std::uintmax_t{2'097'152} * 1024, most},  // 2 GiB
        {std::uintmax_t{2'097'152} * 1024 + 10 * 1024, most},
    };
    for (const auto& [length, records] : cases) {
        writeFile("USERS.DAT", "");
        std::error_code failed;
        // The error code form does not throw when the file system refuses the size, so the test
        // can skip instead of failing.
        fs::resize_file("USERS.DAT", length, failed);  // sparse: no space taken
        if (failed) GTEST_SKIP() << "no file of 2 GiB here: " << failed.message();
        UserFileReader reader;
        reader.open("");
        EXPECT_EQ(reader.recordCount(), records) << length << " bytes";
        reader.close();
    }
}

TEST_F(UserFileTest, ReadsTheTwoFieldsOfEachRecord) {
    const std::string zeros(test::birthDateBytes, '\0');
    // The 1000 bytes at the end make the file 4072 bytes long, still three whole records. The
    // levels sit at the edges of a signed 16-bit value, where a swapped byte order or a lost sign
    // would show.
    writeFile("USERS.DAT", record("03/15/70 ", 0xFF, 0xFF) + record(zeros, 0x00, 0x80) +
                               record("12-25-70\xFF", 0xFF, 0x7F) + std::string(1000, 'x'));
    UserFileReader reader;
    reader.open("");
    ASSERT_EQ(reader.recordCount(), 3u);

    const UserRecord first = reader.readRecord(1);
    EXPECT_EQ(text(first), "03/15/70 ");
    EXPECT_EQ(first.level, -1);
    const UserRecord second = reader.readRecord(2);
    EXPECT_EQ(text(second), zeros);  // never shortened at a zero byte
    EXPECT_EQ(second.level, -32768);
    const UserRecord third = reader.readRecord(3);
    EXPECT_EQ(text(third), "12-25-70\xFF");
    EXPECT_EQ(third.level, 32767);
    reader.close();
}

TEST_F(UserFileTest, PutsThePrefixInFrontOfTheNameAsItStands) {
    // The two files differ in record count and level, so the results tell which one was opened:
    // the prefix with its backslash reaches the file inside the directory, the bare prefix runs
    // into the name and gives BBSUSERS.DAT.
    fs::create_directory("BBS");
    writeFile("BBS/USERS.DAT", record("01/01/01 ", 1, 0));
    writeFile("BBSUSERS.DAT", record("02/02/02 ", 2, 0) + record("02/02/02 ", 2, 0));
    UserFileReader inDirectory;
    inDirectory.open("BBS\\");
    EXPECT_EQ(inDirectory.recordCount(), 1u);
    EXPECT_EQ(inDirectory.readRecord(1).level, 1);
    inDirectory.close();
    UserFileReader joined;
    joined.open("BBS");
    EXPECT_EQ(joined.recordCount(), 2u);
    EXPECT_EQ(joined.readRecord(2).level, 2);
    joined.close();
}

TEST_F(UserFileTest, AMissingFileIsCreatedEmpty) {
    UserFileReader reader;
    reader.open("");
    EXPECT_EQ(reader.recordCount(), 0u);
    reader.close();
    // The file made by opening outlives the reader: closing does not remove it.
    EXPECT_TRUE(fs::exists("USERS.DAT"));
    EXPECT_EQ(fs::file_size("USERS.DAT"), 0u);
}

TEST_F(UserFileTest, BytesCutOffAfterOpeningReadAsZero) {
    writeFile("USERS.DAT", record("03/15/70 ", 5, 0) + record("11/22/33 ", 7, 0));
    UserFileReader reader;
    reader.open("");
    ASSERT_EQ(reader.recordCount(), 2u);
    // Record 2 loses the end of its birth date and its level.
    fs::resize_file("USERS.DAT", test::userRecordBytes + test::birthDateAt + 5);
    // The count fixed at opening is still 2, so record 2 remains a valid request. Only the first
    // five bytes of its birth date are left in the file, and readRecord fills the rest of its
    // buffer with zeros.
    const UserRecord cut = reader.readRecord(2);
    // The length 9 is given because the text holds zero bytes; without it the string would end
    // after "11/22".
    EXPECT_EQ(text(cut), std::string("11/22\0\0\0\0", 9));
    EXPECT_EQ(cut.level, 0);
    // With nothing left in the file, a read at offset 0 gets no bytes. That is no failure: the
    // whole record reads as zeros.
    fs::resize_file("USERS.DAT", 0);
    const UserRecord gone = reader.readRecord(1);
    EXPECT_EQ(text(gone), std::string(9, '\0'));
    EXPECT_EQ(gone.level, 0);
    reader.close();
}

TEST_F(UserFileTest, ClosingTwiceDoesNothing) {
    writeFile("USERS.DAT", record("03/15/70 ", 5, 0));
    UserFileReader reader;
    reader.open("");
    EXPECT_TRUE(host::anyOpen());
    reader.close();
    EXPECT_FALSE(host::anyOpen());
    EXPECT_EQ(failureOf([&] { reader.close(); }), std::nullopt);
}

TEST_F(UserFileTest, TallyUsersScansTheFileAndClosesItBeforeTheFigures) {
    // Four whole records start the total at 4. The third has level 10, equal to the threshold, and
    // is left out, which brings the total to 3; its birth date, 1E39, would overflow if it were
    // evaluated, so the test also shows that a record left out never has its date taken.
    writeFile("USERS.DAT", record("03/15/70 ", 5, 0) + record("03/01/70 ", 9, 0) +
                               record("1E39     ", 10, 0) + record("12/12/12 ", 0, 0) +
                               std::string(1023, 'x'));
    Settings settings;
    settings.excludeLevel = "10";
    const MonthTally tally = tallyUsers(settings);
    EXPECT_FALSE(host::anyOpen());
    EXPECT_EQ(tally.total, 3);
    EXPECT_EQ(tally.count[3], 2);
    EXPECT_EQ(tally.count[12], 1);
    // Two of three users are 200/3 percent, and this is the single-precision value nearest to it.
    EXPECT_EQ(tally.percent[3], 66.6666641f);
    EXPECT_EQ(tally.barLength[3], 37);
    EXPECT_EQ(tally.barLength[12], 18);

    // A failing figure finds the user file already closed.
    writeFile("USERS.DAT", record("13/01/70 ", 0, 0));
    // This birth date passes the scan; the overflow comes from computeFigures, which tallyUsers
    // calls after closing the reader.
    EXPECT_EQ(failureOf([&] { tallyUsers(settings); }), FailureCode::Overflow);
    EXPECT_FALSE(host::anyOpen());
}

TEST_F(UserFileTest, TheThresholdTextFailsOnlyWhenThereIsARecord) {
    Settings settings;
    settings.excludeLevel = "12.5%";
    writeFile("USERS.DAT", std::string(1023, 'x'));  // no whole record
    // With no record, tallyScan returns before it takes the threshold, so the bad text goes
    // unnoticed and the failure comes from the figures, with a total of 0.
    EXPECT_EQ(failureOf([&] { tallyUsers(settings); }), FailureCode::Overflow);  // at the percentages
    writeFile("USERS.DAT", record("03/15/70 ", 0, 0));
    // One record is enough for takeThreshold to run, and its failure ends the stage before any
    // figure is computed.
    EXPECT_EQ(failureOf([&] { tallyUsers(settings); }), FailureCode::TypeMismatch);
}

}  // namespace
}  // namespace brelna
