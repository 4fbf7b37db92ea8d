// SPDX-License-Identifier: MIT
// The tally of the user file a block at a time on several threads, against
// the tally of one record after another: the same counts for every size
// around the blocks and the threads, and, with failures placed at chosen
// records (a birth date that fails, a record lock of another process), the
// same failure at the same place as the one-thread scan and as one record
// after another: the lowest record's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure.h"
#include "host/open_files.h"
#include "host/record_scan.h"
#include "config/settings.h"
#include "user_file/user_tally.h"
#include "user_file/user_file_reader.h"
#include "support/lock_holder.h"
#include "support/user_record.h"
#include "support/working_directory.h"

namespace brelna {
namespace {

using namespace std::string_view_literals;

constexpr std::size_t recordBytes = test::userRecordBytes;
constexpr std::size_t blockRecords = host::scanBlockBytes / recordBytes;

using test::LockHolder;

class UserFileScanTest : public test::WorkingDirectoryTest {
protected:
    static void writeFile(const std::string& bytes) { WorkingDirectoryTest::writeFile("USERS.DAT", bytes); }
};

// Birth dates that the scan meets: the usual forms and unusual texts, none
// of which fails.
constexpr std::string_view birthDates[] = {
    "03/15/70 "sv, "12-25-70\0"sv, "1/5/70   "sv, "11/30/99 "sv, "07-04-76 "sv, "13/01/70 "sv,
    "00/00/00 "sv, "  /  /   "sv, "\0\0\0\0\0\0\0\0\0"sv, "1 2/05/70"sv, "05.12.70 "sv,
    "-3/15/70 "sv, "1E1/01/70"sv, "2.0000001"sv, "12%      "sv, "&H9      "sv, " 6/01/70 "sv,
};

// A user file of `records` records full of noise around the two fields,
// levels below and above 100, and `tail` bytes of a partial record.
std::string userFile(std::size_t records, std::size_t tail, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string bytes(records * recordBytes + tail, '\0');
    for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
    for (std::size_t i = 0; i < records; ++i) {
        char* r = bytes.data() + i * recordBytes;
        const std::string_view date = birthDates[rng() % std::size(birthDates)];
        test::putUser(r, date, static_cast<std::int16_t>(rng() % 200));
    }
    return bytes;
}

// Makes record n (from 1) counted, with this birth date.
void setRecord(std::string& bytes, std::size_t n, std::string_view birthDate) {
    test::putUser(test::recordIn(bytes, n), birthDate, 1);
}

UserRecord recordIn(std::string_view bytes, std::size_t n) {
    std::array<char, recordBytes> r{};
    const std::size_t at = (n - 1) * recordBytes;
    if (at < bytes.size()) bytes.substr(at, recordBytes).copy(r.data(), recordBytes);
    return decodeUserRecord(r.data());
}

// The user file as its failures name it, for the reader and the reference.
const std::shared_ptr<FileConcern>& theUserFile() {
    static const auto file = std::make_shared<FileConcern>(FileConcern{Subject::UserFile, 2, "", "/board/USERS.DAT"});
    return file;
}

struct Outcome {
    std::optional<FatalError> failure;
    MonthTally tally;
};

// One record after another, with tallyRecord, the threshold 100: the
// reference. A record in `locked` fails as a refused read there, at
// `lockPlace`; a birth date fails at `decidedPlace`, where the stage
// decides every record.
Outcome tallyOneByOne(std::string_view bytes, std::size_t records, std::size_t locked = 0,
                      Place lockPlace = {}, Place decidedPlace = {}) {
    TallyState state;
    state.excludeLevel = "100";
    state.tally.total = static_cast<std::int64_t>(records);
    try {
        for (std::size_t n = 1; n <= records; ++n) {
            const auto number = static_cast<std::uint32_t>(n);
            if (n == locked) {
                FatalError refused = failureAt(FailureCode::PermissionDenied, lockPlace);
                refused.record = number;
                return {refused, state.tally};
            }
            tallyRecord(state, recordIn(bytes, n), {theUserFile(), number});
        }
    } catch (FatalError e) {
        e.place = decidedPlace;
        return {e, state.tally};
    }
    return {std::nullopt, state.tally};
}

// tallyScan on the file as it stands, on `threads` threads.
Outcome tallyOnThreads(unsigned threads) {
    UserFileReader reader;
    reader.open("");
    reader.file = theUserFile();
    TallyState state;
    state.excludeLevel = "100";
    state.tally.total = reader.recordCount();
    Outcome o;
    try {
        tallyScan(state, reader, threads);
    } catch (const FatalError& e) {
        o.failure = e;
    }
    o.tally = state.tally;
    while (host::anyOpen()) host::closeFirstOpen();
    return o;
}

void expectSameCounts(const MonthTally& got, const MonthTally& expected) {
    EXPECT_EQ(got.total, expected.total);
    for (std::size_t m = 1; m <= 13; ++m) EXPECT_EQ(got.count[m], expected.count[m]) << "month " << m;
}

void expectSameFailure(const std::optional<FatalError>& got, const std::optional<FatalError>& expected) {
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (!got) return;
    EXPECT_EQ(messageText(got->code), messageText(expected->code));
    EXPECT_EQ(got->place.fileNumber, expected->place.fileNumber);
    EXPECT_EQ(got->place.line, expected->place.line);
    EXPECT_EQ(got->record, expected->record);
    // A birth date's failure names the reader's file, as the reference's does.
    if (expected->action == Action::Number) {
        EXPECT_EQ(got->action, Action::Number);
        EXPECT_EQ(got->file, expected->file);
    }
}

TEST_F(UserFileScanTest, GivesTheTallyOfOneRecordAtATime) {
    constexpr std::size_t threaded = 8 * blockRecords;  // every thread takes a block
    const std::size_t sizes[] = {0, 1, 2, 3, blockRecords - 1, blockRecords, blockRecords + 1,
                                 blockRecords + 2, threaded, threaded + 1, 3 * threaded + 17};
    for (const std::size_t records : sizes) {
        for (const std::size_t tail : {std::size_t{0}, std::size_t{500}}) {
            const std::string bytes = userFile(records, tail, records * 7 + tail);
            writeFile(bytes);
            const Outcome expected = tallyOneByOne(bytes, records);
            for (const unsigned threads : {1u, 3u, 8u}) {
                SCOPED_TRACE(std::to_string(records) + " records and " + std::to_string(tail) + " bytes on " +
                             std::to_string(threads) + " threads");
                const Outcome got = tallyOnThreads(threads);
                ASSERT_FALSE(got.failure);
                expectSameCounts(got.tally, expected.tally);
            }
        }
    }
    // The whole stage, with the figures.
    const std::string bytes = userFile(threaded + 5, 0, 1);
    writeFile(bytes);
    Settings settings;
    settings.excludeLevel = "100";
    expectSameCounts(tallyUsers(settings), tallyOneByOne(bytes, threaded + 5).tally);
    EXPECT_FALSE(host::anyOpen());
}

// A threshold that is no whole number, over a file read on several threads:
// every record on every thread is compared with the threshold as line 4
// gives it, unrounded. Each case names, worked out by hand, the lowest
// level that the threshold leaves out; the file has that level, the one
// below it and two more around it in every block, at its first and last
// records too, and the counts are worked out from the levels and months
// written, not by the tally.
TEST_F(UserFileScanTest, AThresholdThatIsNoWholeNumberOnEveryThread) {
    struct Case {
        const char* excludeLevel;
        int lowestExcluded;
    };
    const Case cases[] = {
        {"10.5", 11},
        {"100.5", 101},
        {"163.31", 164},     // rounded to the nearest whole number: 163
        {"100.4", 101},      // rounded to the nearest: 100
        {"99.9999999", 100}, // cut to a whole number: 99
        {"100.000001", 101}, // rounded to single precision: 100
        {"-100.5", -100},    // rounded down: -101
        {"-0.5", 0},         // rounded away from zero: -1
        {"32767.5", 32768},  // nobody left out
    };
    // 20 blocks and a few records: above the size from which the stage reads
    // on threads; blocks end between the records of one pattern.
    constexpr std::size_t records = 20 * blockRecords + 7;
    static_assert(records * recordBytes >= static_cast<std::size_t>(host::threadedScanBytes));
    const char* const dates[12] = {"01/02/70 ", "02/03/71 ", "03/04/72 ", "04/05/73 ", "05/06/74 ", "06/07/75 ",
                                   "07/08/76 ", "08/09/77 ", "09/10/78 ", "10/11/79 ", "11/12/80 ", "12/13/81 "};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("threshold ") + c.excludeLevel);
        std::string bytes(records * recordBytes, ' ');
        MonthTally expected;
        expected.total = static_cast<std::int64_t>(records);
        for (std::size_t i = 0; i < records; ++i) {
            // Levels lowestExcluded - 2 .. + 1 in turn, the months in another
            // turn, so that each level meets every month.
            const int level = std::clamp(c.lowestExcluded - 2 + static_cast<int>(i % 4), -32768, 32767);
            const std::size_t month = (i / 4 + i) % 12 + 1;
            char* r = bytes.data() + i * recordBytes;
            test::putUser(r, dates[month - 1], static_cast<std::int16_t>(level));
            if (level >= c.lowestExcluded) {
                --expected.total;
            } else {
                ++expected.count[month];
            }
        }
        ASSERT_GT(expected.total, 0);
        writeFile(bytes);
        // On as many threads as the stage itself takes, and on eight.
        Settings settings;
        settings.excludeLevel = c.excludeLevel;
        expectSameCounts(tallyUsers(settings), expected);
        UserFileReader reader;
        reader.open("");
        TallyState state;
        state.excludeLevel = c.excludeLevel;
        state.tally.total = reader.recordCount();
        tallyScan(state, reader, 8);
        reader.close();
        expectSameCounts(state.tally, expected);
    }
}

TEST_F(UserFileScanTest, TheFailureOfTheLowestRecordWinsAtItsOwnPlace) {
    constexpr std::size_t records = 20 * blockRecords + 3;
    constexpr std::size_t midBlock = 9 * blockRecords + 60;
    // Where a refused read of the user file is placed: where reading one
    // record is.
    const Place readPlace = [&] {
        writeFile(userFile(1, 0, 1));
        const LockHolder lock("USERS.DAT", "fcntl-wr", 0, 1);
        UserFileReader reader;
        reader.open("");
        try {
            reader.readRecord(1);
        } catch (const FatalError& e) {
            return e.place;
        }
        ADD_FAILURE() << "the locked record was read";
        return Place{};
    }();
    // Where a birth date's failure is placed: where the stage decides the
    // first record.
    const Place decidedPlace = [&] {
        std::string bytes = userFile(1, 0, 1);
        setRecord(bytes, 1, "1.5%     ");
        writeFile(bytes);
        const Outcome o = tallyOnThreads(1);
        EXPECT_TRUE(o.failure);
        return o.failure ? o.failure->place : Place{};
    }();
    struct Failing {
        std::size_t record;
        std::string_view birthDate;
    };
    struct Case {
        const char* name;
        std::vector<Failing> months;  // counted records whose birth date fails
        std::size_t locked = 0;      // a write lock of another process over this record
    };
    const Case cases[] = {
        {"a failing month at the first record", {{1, "1.5%     "}}},
        {"at the first record of the threads' scan", {{2, "1.5%     "}}},
        {"at a block's last and first records", {{blockRecords * 4 + 1, "1E39     "}, {blockRecords * 4, "1.5%     "}}},
        {"an overflow before a type mismatch", {{midBlock + 900, "1.5%     "}, {midBlock, "1E39     "}}},
        {"a failing month at the last record", {{records, "9E999    "}}},
        {"a lock in the middle of a block", {}, midBlock},
        {"a lock after a failing month in another block", {{2 * blockRecords + 7, "1.5%     "}}, midBlock},
        {"a lock after a failing month in its block", {{midBlock - 3, "1.5%     "}}, midBlock},
        {"a lock before a failing month in its block", {{midBlock + 3, "1.5%     "}}, midBlock},
        {"a lock at the first record", {{5, "1.5%     "}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = userFile(records, 0, 11);
        for (const Failing& f : c.months) setRecord(bytes, f.record, f.birthDate);
        writeFile(bytes);
        std::optional<LockHolder> lock;
        if (c.locked != 0) lock.emplace("USERS.DAT", "fcntl-wr", (c.locked - 1) * recordBytes + 500, 1);
        const Outcome expected = tallyOneByOne(bytes, records, c.locked, readPlace, decidedPlace);
        ASSERT_TRUE(expected.failure);
        const Outcome one = tallyOnThreads(1);
        expectSameFailure(one.failure, expected.failure);
        for (int repeat = 0; repeat < 3; ++repeat) expectSameFailure(tallyOnThreads(8).failure, expected.failure);
    }
}

// A failure of a number is placed at the statement of the stage that asked
// for the value, not inside the numeric value: line 4 and a birth date at
// two statements of the stage, the same statement for a birth date on the
// first record, on a later one and on any number of threads.
TEST_F(UserFileScanTest, LineFourAndABirthDateFailAtTheStagesOwnStatements) {
    constexpr std::uint16_t stage = fileNumberOf("user_tally.cpp");
    constexpr std::size_t records = 20 * blockRecords + 3;  // read on threads
    const auto failureOfRun = [&](const char* excludeLevel, std::size_t failingRecord, unsigned threads) {
        std::string bytes = userFile(records, 0, 5);
        if (failingRecord != 0) setRecord(bytes, failingRecord, "1.5%     ");
        writeFile(bytes);
        UserFileReader reader;
        reader.open("");
        reader.file = theUserFile();
        TallyState state;
        state.excludeLevel = excludeLevel;
        state.tally.total = reader.recordCount();
        std::optional<FatalError> failure;
        try {
            tallyScan(state, reader, threads);
        } catch (const FatalError& e) {
            failure = e;
        }
        while (host::anyOpen()) host::closeFirstOpen();
        return failure;
    };
    const std::optional<FatalError> lineFour = failureOfRun("1.5%", 0, 8);
    ASSERT_TRUE(lineFour);
    EXPECT_EQ(lineFour->code, FailureCode::TypeMismatch);
    EXPECT_EQ(lineFour->place.fileNumber, stage);
    for (const std::size_t record : {std::size_t{1}, std::size_t{2}, 9 * blockRecords + 60}) {
        for (const unsigned threads : {1u, 8u}) {
            SCOPED_TRACE("a birth date at record " + std::to_string(record) + " on " + std::to_string(threads) +
                         " threads");
            const std::optional<FatalError> birthDate = failureOfRun("100", record, threads);
            ASSERT_TRUE(birthDate);
            EXPECT_EQ(birthDate->code, FailureCode::TypeMismatch);
            EXPECT_EQ(birthDate->place.fileNumber, stage);
            EXPECT_NE(birthDate->place.line, lineFour->place.line);
            // It concerns the user file's record.
            EXPECT_EQ(birthDate->action, Action::Number);
            EXPECT_EQ(birthDate->file, theUserFile());
            EXPECT_EQ(birthDate->record, record);
        }
    }
    // Both give the same place at every record.
    EXPECT_EQ(failureOfRun("100", 1, 1)->place.line, failureOfRun("100", records, 8)->place.line);

    // The whole stage: line 4's failure concerns line 4 of BRELNA.CFG, its
    // text and the file's path, at the statement of the stage as above.
    writeFile(userFile(records, 0, 5));
    Settings settings;
    settings.excludeLevel = "1.5%";
    settings.configuration =
        std::make_shared<const FileConcern>(FileConcern{Subject::Configuration, 0, "", "/board/BRELNA.CFG"});
    std::optional<FatalError> staged;
    try {
        tallyUsers(settings);
    } catch (const FatalError& e) {
        staged = e;
    }
    while (host::anyOpen()) host::closeFirstOpen();
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->code, FailureCode::TypeMismatch);
    EXPECT_EQ(staged->place.fileNumber, lineFour->place.fileNumber);
    EXPECT_EQ(staged->place.line, lineFour->place.line);
    EXPECT_EQ(staged->action, Action::Number);
    EXPECT_EQ(staged->record, 0u);
    ASSERT_NE(staged->file, nullptr);
    EXPECT_EQ(staged->file->subject, Subject::Configuration);
    EXPECT_EQ(staged->file->configurationLine, 4);
    EXPECT_EQ(staged->file->lineText, "1.5%");
    EXPECT_EQ(staged->file->path, "/board/BRELNA.CFG");
}

}  // namespace
}  // namespace brelna
