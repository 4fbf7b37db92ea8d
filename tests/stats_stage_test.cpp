// SPDX-License-Identifier: MIT
// The user-statistics stage on a real file system: how the user file is
// found, opened and read, which users count and under which month, and the
// failures of the stage, each of which leaves an existing bulletin alone.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/failure.h"
#include "support/board.h"

namespace brelna::test {
namespace {

const std::string olderBulletin = "an older bulletin, to be left as it is\r\n";

// A board with the given user file bytes and line 4, and an older bulletin.
void prepare(const TempDir& dir, const std::string& users, const std::string& excludeLevel = "100",
             const std::string& userPrefix = "") {
    writeFile(dir.at("BRELNA.CFG"), config(userPrefix, "BDAY", excludeLevel));
    writeFile(dir.at("USERS.DAT"), users);
    writeFile(dir.at("BDAY.BBS"), olderBulletin);
}

// A record whose level is given by its two bytes as they lie in the file.
std::string record(const std::string& birthDate, unsigned char low, unsigned char high) {
    return userRecord({birthDate, levelOfBytes(low, high)});
}

std::string februaryUser(std::int16_t level = 10) { return userFile({{"02/14/70", level}}); }

// The run completed, and the bulletin shows the given February count as the
// only counted users (so at 100 percent, with a full bar).
void expectFebruaryOnly(const TempDir& dir, const RunResult& r, const std::string& countField = "     1") {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, plainBanner());
    EXPECT_EQ(r.errors, "");
    const std::string bulletin = readFile(dir.at("BDAY.BBS"));
    EXPECT_EQ(bulletin.size(), 2181u);
    const std::vector<std::string> lines = splitLines(bulletin);
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines[4], bulletinRow(2, countField, "100.00", 38));
    EXPECT_EQ(lines[3], bulletinRow(1, "     0", "  0.00", 0));
}

// Cases that differ only in the bytes of the user file and in line 4.
struct DataCase {
    const char* name;
    std::string users;
    std::string excludeLevel;
    std::optional<std::string> message;  // none: the run completes with one February user
};

void checkDataCases(const std::vector<DataCase>& cases) {
    for (const DataCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        prepare(dir, c.users, c.excludeLevel);
        const std::vector<std::string> before = entries(dir.path);
        const RunResult r = run(dir.path);
        EXPECT_EQ(readFile(dir.at("USERS.DAT")), c.users);
        if (c.message) {
            expectStoppedWith(r, *c.message);
            EXPECT_EQ(readFile(dir.at("BDAY.BBS")), olderBulletin);
            EXPECT_EQ(entries(dir.path), before);
        } else {
            expectFebruaryOnly(dir, r);
        }
    }
}

TEST(UserFile, WholeRecordsOnly) {
    checkDataCases({
        {"empty", "", "100", "Overflow"},
        {"1023 bytes", std::string(1023, 'x'), "100", "Overflow"},
        // Line 4 is taken only at the first record: with none, its fault never shows.
        {"1023 bytes, line 4 that would fail", std::string(1023, '\0'), "1.5%", "Overflow"},
        // The partial second record would count in January if it were read.
        {"a record and 1023 bytes", februaryUser() + userFile({{"01/01/70", 10}}).substr(0, 1023), "100",
         std::nullopt},
    });
}

TEST(UserFile, LevelAgainstTheThreshold) {
    const auto at = [](unsigned char low, unsigned char high) { return record("02/14/70", low, high); };
    const std::optional<std::string> excluded = "Overflow";  // the only user left out: nobody counted
    const std::optional<std::string> counted = std::nullopt;
    checkDataCases({
        {"FF FF (-1) against 0", at(0xFF, 0xFF), "0", counted},
        {"FF FF (-1) against -1", at(0xFF, 0xFF), "-1", excluded},
        {"00 80 (-32768) against -32768", at(0x00, 0x80), "-32768", excluded},
        {"00 80 (-32768) against -32767", at(0x00, 0x80), "-32767", counted},
        {"FF 7F (32767) against 32767", at(0xFF, 0x7F), "32767", excluded},
        {"FF 7F (32767) against 32768", at(0xFF, 0x7F), "32768", counted},
        {"02 01 (258) against 259", at(0x02, 0x01), "259", counted},
        {"02 01 (258) against 258", at(0x02, 0x01), "258", excluded},
        {"99 against 100", at(99, 0), "100", counted},
        {"100 against 100", at(100, 0), "100", excluded},
        {"10 against 10.5", at(10, 0), "10.5", counted},
        {"11 against 10.5", at(11, 0), "10.5", excluded},
        // The threshold is compared as it is, not rounded to single precision (100).
        {"100 against 100.000001", at(100, 0), "100.000001", counted},
        {"0 against an empty line", at(0, 0), "", excluded},
        {"-1 against an empty line", at(0xFF, 0xFF), "", counted},
        {"0 against a word", at(0, 0), "level", excluded},
        {"-32768 against 32768", at(0x00, 0x80), "32768", counted},
    });
}

TEST(UserFile, NothingToShow) {
    checkDataCases({
        {"every user excluded",
         userFile({{"01/01/70", 100}, {"02/14/70", 5000}, {"03/15/70", 32767}}), "100", "Overflow"},
        {"line 4 of -32768 excludes everybody",
         userFile({{"01/01/70", -32768}, {"02/14/70", 0}, {"03/15/70", 32767}}), "-32768", "Overflow"},
        {"every counted user in the other slot",
         userFile({{"13/01/70", 10},
                   {"00/00/00", 10},
                   {std::string(9, '\0'), 10},
                   {"1.0000001", 10},
                   {"05.12.70", 10},
                   {"02/14/70", 100}}),
         "100", "Overflow"},
    });
}

TEST(UserFile, FaultyNumbers) {
    checkDataCases({
        {"counted 1E39", februaryUser() + userFile({{"1E39", 10}}), "100", "Overflow"},
        {"counted 9E999", februaryUser() + userFile({{"9E999", 10}}), "100", "Overflow"},
        {"counted 1.5%", februaryUser() + userFile({{"1.5%", 10}}), "100", "Type mismatch"},
        {"excluded 1E39", userFile({{"1E39", 100}}) + februaryUser(), "100", std::nullopt},
        {"excluded 9E999", userFile({{"9E999", 100}}) + februaryUser(), "100", std::nullopt},
        {"excluded 1.5%", userFile({{"1.5%", 200}}) + februaryUser(), "100", std::nullopt},
        {"line 4 of 1.5%", februaryUser(), "1.5%", "Type mismatch"},
        {"line 4 of 1E400", februaryUser(), "1E400", "Overflow"},
    });
}

// The same fault in line 4 and in a birth date: the same message, but each
// at its own statement of the user-statistics stage, which asked for the
// value, never at one inside the numeric value.
TEST(UserFile, LineFourAndABirthDateReportTheirOwnPlaces) {
    char stage[8];
    std::snprintf(stage, sizeof stage, "%04X:", static_cast<unsigned>(fileNumberOf("user_tally.cpp")));
    std::vector<std::string> places;
    for (const auto& [users, excludeLevel] : {std::pair{februaryUser(), "1.5%"},
                                              std::pair{februaryUser() + userFile({{"1.5%", 10}}), "100"}}) {
        TempDir dir;
        prepare(dir, users, excludeLevel);
        const RunResult r = run(dir.path);
        expectStoppedWith(r, "Type mismatch");
        places.push_back(reportedPlace(r.output));
        EXPECT_TRUE(places.back().starts_with(stage)) << places.back() << " is no statement of " << stage;
    }
    EXPECT_NE(places[0], places[1]);
}

TEST(UserFile, MissingFileIsCreatedEmpty) {
    struct Case {
        const char* name;
        const char* userPrefix;
        const char* directory;  // made beforehand; "" for none
        const char* created;    // relative to the board
    };
    const Case cases[] = {
        {"in the current directory", "", "", "USERS.DAT"},
        {"in a subdirectory named in lower case", "sub\\", "Sub", "Sub/USERS.DAT"},
        {"after a name prefix in lower case", "new", "", "NEWUSERS.DAT"},
        {"after a slash", "sub/", "SUB", "SUB/USERS.DAT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir.at("BRELNA.CFG"), config(c.userPrefix, "BDAY", "100"));
        writeFile(dir.at("BDAY.BBS"), olderBulletin);
        if (*c.directory) std::filesystem::create_directory(dir.at(c.directory));
        const std::filesystem::path created(c.created);
        const std::string where = created.has_parent_path() ? dir.at(created.parent_path().string()) : dir.path;
        std::vector<std::string> expected = entries(where);
        expected.push_back(created.filename().string());
        std::sort(expected.begin(), expected.end());

        expectStoppedWith(run(dir.path), "Overflow");
        ASSERT_TRUE(exists(dir.at(c.created)));
        EXPECT_EQ(std::filesystem::file_size(dir.at(c.created)), 0u);
        EXPECT_EQ(entries(where), expected);
        EXPECT_EQ(readFile(dir.at("BDAY.BBS")), olderBulletin);
    }
}

TEST(UserFile, MissingDirectoryCreatesNothing) {
    for (const char* prefix : {"NODIR\\", "nodir\\deeper\\", "NODIR/", "BRELNA.CFG\\"}) {
        SCOPED_TRACE(prefix);
        TempDir dir;
        writeFile(dir.at("BRELNA.CFG"), config(prefix, "BDAY", "100"));
        writeFile(dir.at("BDAY.BBS"), olderBulletin);
        const std::vector<std::string> before = entries(dir.path);
        expectStoppedWith(run(dir.path), "Path not found");
        EXPECT_EQ(entries(dir.path), before);
        EXPECT_EQ(readFile(dir.at("BDAY.BBS")), olderBulletin);
    }
}

TEST(UserFile, ReadOnlyFileIsReadNormally) {
    // The tests may run as root, for whom the mode alone refuses nothing.
    TempDir dir;
    const std::string users = februaryUser() + februaryUser();
    prepare(dir, users);
    ASSERT_EQ(::chmod(dir.at("USERS.DAT").c_str(), 0444), 0);
    expectFebruaryOnly(dir, run(dir.path), "     2");
    EXPECT_EQ(readFile(dir.at("USERS.DAT")), users);
    struct stat st {};
    ASSERT_EQ(::stat(dir.at("USERS.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}

TEST(UserFile, DirectoryOfThatName) {
    TempDir dir;
    writeFile(dir.at("BRELNA.CFG"), config("", "BDAY", "100"));
    writeFile(dir.at("BDAY.BBS"), olderBulletin);
    std::filesystem::create_directory(dir.at("USERS.DAT"));
    expectStoppedWith(run(dir.path), "Path/File access error");
    EXPECT_TRUE(std::filesystem::is_directory(dir.at("USERS.DAT")));
    EXPECT_EQ(entries(dir.at("USERS.DAT")), std::vector<std::string>{});
    EXPECT_EQ(readFile(dir.at("BDAY.BBS")), olderBulletin);
}

TEST(UserFile, FifoOfThatNameHasNoRecords) {
    TempDir dir;
    writeFile(dir.at("BRELNA.CFG"), config("", "BDAY", "100"));
    writeFile(dir.at("BDAY.BBS"), olderBulletin);
    ASSERT_EQ(::mkfifo(dir.at("USERS.DAT").c_str(), 0644), 0);
    // Nobody writes to the FIFO: a program that waited for it would hang.
    const RunResult r = run(dir.path);
    ASSERT_FALSE(r.hung) << "the program waited on the FIFO";
    expectStoppedWith(r, "Overflow");
    EXPECT_EQ(readFile(dir.at("BDAY.BBS")), olderBulletin);
}

TEST(UserFile, LocksOfAnotherProcess) {
    struct Case {
        const char* name;
        const char* kind;
        std::int64_t start;
        std::int64_t length;  // 0: to the end of the file and beyond
        std::optional<std::string> message;  // none: read normally
    };
    const Case cases[] = {
        {"write lock over the second record", "fcntl-wr", userRecordBytes, userRecordBytes, "Permission denied"},
        {"write lock over one unused byte of the first record", "fcntl-wr", 0, 1, "Permission denied"},
        {"write lock over the partial record at the end", "fcntl-wr", 2 * userRecordBytes, 500, std::nullopt},
        {"read lock over the whole file", "fcntl-rd", 0, 0, std::nullopt},
        {"exclusive flock", "flock-ex", 0, 0, "Permission denied"},
        {"shared flock", "flock-sh", 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string users = februaryUser() + februaryUser() + std::string(500, 'z');
        prepare(dir, users);
        const LockHolder holder(dir.at("USERS.DAT"), c.kind, c.start, c.length);
        const RunResult r = run(dir.path);
        if (c.message) {
            expectStoppedWith(r, *c.message);
            EXPECT_EQ(readFile(dir.at("BDAY.BBS")), olderBulletin);
        } else {
            expectFebruaryOnly(dir, r, "     2");
        }
        EXPECT_EQ(readFile(dir.at("USERS.DAT")), users);
    }
}

TEST(UserFile, FoundWhateverTheLetterCase) {
    struct Case {
        const char* name;
        const char* userPrefix;
        const char* directory;  // "" for the board itself
        const char* file;       // the user file as it lies on disk
        const char* decoy;      // another spelling holding other users; "" for none
    };
    const Case cases[] = {
        {"lower-case prefix, directory in capitals", "sub\\", "SUB", "USERS.DAT", ""},
        {"directory and file in mixed and lower case", "data\\", "Data", "users.dat", ""},
        {"file in lower case in the board", "", "", "users.dat", ""},
        {"lower-case name prefix", "new", "", "NewUsers.Dat", ""},
        {"the exact spelling wins", "", "", "USERS.DAT", "users.dat"},
        {"the first in byte order wins", "", "", "Users.dat", "users.DAT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir.at("BRELNA.CFG"), config(c.userPrefix, "BDAY", "100"));
        std::string where = dir.path;
        if (*c.directory) {
            where = dir.at(c.directory);
            std::filesystem::create_directory(where);
        }
        const std::string users = februaryUser() + februaryUser();
        writeFile(where + "/" + c.file, users);
        if (*c.decoy) writeFile(where + "/" + c.decoy, userFile({{"01/01/70", 10}}));
        const std::vector<std::string> before = entries(where);
        std::vector<std::string> board = entries(dir.path);
        board.push_back("BDAY.BBS");
        std::sort(board.begin(), board.end());
        expectFebruaryOnly(dir, run(dir.path), "     2");
        // Nothing new beside the file that was found, and only the bulletin in the board.
        EXPECT_EQ(entries(dir.path), board);
        if (where != dir.path) {
            EXPECT_EQ(entries(where), before);
        }
        EXPECT_EQ(readFile(where + "/" + c.file), users);
    }
}

}  // namespace
}  // namespace brelna::test
