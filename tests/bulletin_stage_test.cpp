// SPDX-License-Identifier: MIT
// The bulletin stage on a real file system: the bulletin that a real user
// file gives, byte for byte, and how the bulletin file is named, created,
// replaced and refused, and what it holds when the disk fills.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/board.h"

namespace brelna::test {
namespace {

const std::string olderBulletin = "an older bulletin, to be left as it is\r\n";

std::string b(int code, int n = 1) { return std::string(static_cast<std::size_t>(n), static_cast<char>(code)); }

// Counted users with the given counts for January to December, written in
// the different ways a board stores a date.
std::vector<User> countedUsers(const std::array<int, 12>& counts) {
    std::vector<User> users;
    static const char* const forms[] = {"%02d/15/70", "%d-25-70", "%d/5/70", " %d/1/70", "%d%%"};
    static const std::int16_t levels[] = {10, 0, -1, 99, -32768};
    int k = 0;
    for (int m = 1; m <= 12; ++m) {
        for (int i = 0; i < counts[static_cast<std::size_t>(m - 1)]; ++i, ++k) {
            char date[16];
            std::snprintf(date, sizeof date, forms[k % 5], m);
            users.push_back({date, levels[k % 5]});
        }
    }
    return users;
}

// Counted users whose birth date gives no month.
std::vector<User> otherSlotUsers(int n) {
    static const std::string dates[] = {"13/01/70", "00/00/00",  std::string(9, '\0'), "  /  /   ", "01 15 70",
                                        "05.12.70", "-3/15/70", "1.0000001",          "",          "0"};
    std::vector<User> users;
    for (int i = 0; i < n; ++i) users.push_back({dates[i % 10], 10});
    return users;
}

// The board of the worked example, whose bulletin is written out by hand in
// tests/fixtures/worked_example.BBS: 250 counted users, 10 of them with no
// month, and a few users left out by level (some with dates that would fail
// if they were looked at), all in one shuffled user file.
std::vector<User> workedExampleUsers() {
    std::vector<User> users = countedUsers({20, 18, 25, 21, 19, 22, 17, 24, 23, 20, 16, 15});
    for (const User& u : otherSlotUsers(10)) users.push_back(u);
    const std::vector<User> excluded = {
        {"03/15/70", 100}, {"07/04/76", 150}, {"1.5%", 32767}, {"1E39", 100}, {"12/25/70", 1000}};
    for (const User& u : excluded) users.push_back(u);
    std::mt19937 order(20240601);
    std::shuffle(users.begin(), users.end(), order);
    return users;
}

void expectComplete(const RunResult& r) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.output, plainBanner());
    EXPECT_EQ(r.errors, "");
}

// A board with the given bulletin prefix and an older bulletin BDAY.BBS.
void prepare(const TempDir& dir, const std::vector<User>& users, const std::string& bulletinPrefix = "BDAY") {
    writeFile(dir.at("BRELNA.CFG"), config("", bulletinPrefix, "100"));
    writeFile(dir.at("USERS.DAT"), userFile(users));
    writeFile(dir.at("BDAY.BBS"), olderBulletin);
}

TEST(Bulletin, WorkedExampleFromARealUserFile) {
    TempDir dir;
    prepare(dir, workedExampleUsers());
    expectComplete(run(dir.path));
    const std::string bulletin = readFile(dir.at("BDAY.BBS"));
    EXPECT_EQ(bulletin.size(), 2181u);
    EXPECT_EQ(bulletin, workedExampleBulletin());

    // March, the largest share, gets 37 cells: its binary32 scale rounds upward.
    const std::string march = "@X0F" + b(219) + "@X07" + b(219) + "@X11" + b(219) + "@X10" + b(179) + "@X1B" +
                              "   Mar   " + "@X19" + b(179) + "@X10" + b(179) + "@X1B" + "    25" + " @X19" +
                              b(179) + "@X10" + b(179) + " @X1B" + " 10.00" + " @X1A" + b(223, 37) + " " +
                              " @X19" + b(179) + "@X11" + b(219) + "@X07" + b(219) + "@X08" + b(219) + "\r\n";
    EXPECT_EQ(march.size(), 141u);
    const std::vector<std::string> lines = splitLines(bulletin);
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines[5], march);
}

// Line 1 of the configuration fills the last 30 characters of the footer;
// no other byte of the bulletin changes.
TEST(Bulletin, FooterFromLineOne) {
    struct Case {
        const char* what;
        std::string lineOne;
        std::string field;  // the 30 characters after " Brelna v1.0 * "
    };
    const std::string forty = "The Forty Character Board (555) 123-4567";
    const Case cases[] = {
        {"a name of 28 characters and two blanks", "Dragon's Lair (555) 123-4567", "Dragon's Lair (555) 123-4567  "},
        {"an empty line: blanks", "", std::string(30, ' ')},
        {"40 characters cut at 30", forty, forty.substr(0, 30)},
        {"a LF becomes a blank", "Dragon's\nLair (555) 123-4567", "Dragon's Lair (555) 123-4567  "},
    };
    ASSERT_EQ(forty.size(), 40u);
    const std::vector<std::string> layout = splitLines(workedExampleBulletin());
    ASSERT_EQ(layout.size(), 17u);
    auto footerLine = [](const std::string& field) {
        return "@X0F" + b(219) + "@X78" + b(220, 14) + "@X70" + " Brelna v1.0 * " + field + "@X78" + b(220, 14) +
               "@X08" + b(219) + "\r\n";
    };
    // The fixture's own footer is the test boards' line 1.
    ASSERT_EQ(layout[16], footerLine(std::string(testBoardName) + " ")) << "the fixture and board_name.h disagree";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.field.size(), 30u);
        TempDir dir;
        prepare(dir, workedExampleUsers());
        writeFile(dir.at("BRELNA.CFG"), c.lineOne + "\r\n\r\nBDAY\r\n100\r\nend\r\n");
        expectComplete(run(dir.path));
        std::string expected;
        for (std::size_t i = 0; i < 16; ++i) expected += layout[i];
        expected += footerLine(c.field);
        EXPECT_EQ(shown(readFile(dir.at("BDAY.BBS"))), shown(expected));
    }
}

TEST(Bulletin, MonthRowsFromTheCounts) {
    struct Row {
        int month;
        const char* count;
        const char* percent;
        int bar;
    };
    struct Case {
        const char* name;
        std::array<int, 12> counts;
        int other;
        std::vector<Row> rows;  // every other month: no users
    };
    const Case cases[] = {
        {"every user in January", {1}, 0, {{1, "     1", "100.00", 38}}},
        {"every user in December", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}, 0, {{12, "     7", "100.00", 38}}},
        {"January and February alike", {1, 1}, 0, {{1, "     1", " 50.00", 38}, {2, "     1", " 50.00", 38}}},
        {"one and two", {1, 2}, 0, {{1, "     1", " 33.33", 18}, {2, "     2", " 66.67", 37}}},
        {"37 and 1", {37, 1}, 0, {{1, "    37", " 97.37", 38}, {2, "     1", "  2.63", 1}}},
        {"a month with users and no bar", {50, 1}, 0, {{1, "    50", " 98.04", 37}, {2, "     1", "  1.96", 0}}},
        {"two in the other slot", {1}, 2, {{1, "     1", " 33.33", 37}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<std::string, 12> rows;
        for (int m = 1; m <= 12; ++m) rows[static_cast<std::size_t>(m - 1)] = bulletinRow(m, "     0", "  0.00", 0);
        for (const Row& row : c.rows)
            rows[static_cast<std::size_t>(row.month - 1)] = bulletinRow(row.month, row.count, row.percent, row.bar);
        std::vector<User> users = countedUsers(c.counts);
        for (const User& u : otherSlotUsers(c.other)) users.push_back(u);
        TempDir dir;
        prepare(dir, users);
        expectComplete(run(dir.path));
        EXPECT_EQ(readFile(dir.at("BDAY.BBS")), bulletinWithRows(rows));
    }

    // Every month alike: each gets 37 cells, one short of the full bar.
    std::array<std::string, 12> rows;
    for (int m = 1; m <= 12; ++m) rows[static_cast<std::size_t>(m - 1)] = bulletinRow(m, "     1", "  8.33", 37);
    TempDir dir;
    prepare(dir, countedUsers({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    expectComplete(run(dir.path));
    EXPECT_EQ(readFile(dir.at("BDAY.BBS")), bulletinWithRows(rows));
}

TEST(Bulletin, MillionUsersInOneMonthWidenTheirRow) {
    TempDir dir;
    constexpr std::size_t records = 1000000;
    const std::uint64_t needed = static_cast<std::uint64_t>(records) * userRecordBytes + (256u << 20);
    if (freeBytes(dir.path) < needed)
        GTEST_SKIP() << "a user file of 1,000,000 records needs " << needed << " bytes free in " << dir.path
                     << "; there are " << freeBytes(dir.path);
    writeFile(dir.at("BRELNA.CFG"), config("", "BDAY", "100"));
    {
        // Written in large blocks of identical June records.
        const std::string one = userFile({{"6/1/70", 0}});
        std::string block;
        for (int i = 0; i < 1000; ++i) block += one;
        const int fd = ::open(dir.at("USERS.DAT").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        for (std::size_t i = 0; i < records / 1000; ++i) {
            std::size_t done = 0;
            while (done < block.size()) {
                const ssize_t n = ::write(fd, block.data() + done, block.size() - done);
                ASSERT_GT(n, 0) << "writing the user file";
                done += static_cast<std::size_t>(n);
            }
        }
        ASSERT_EQ(::close(fd), 0);
    }
    ASSERT_EQ(std::filesystem::file_size(dir.at("USERS.DAT")), records * userRecordBytes);
    expectComplete(run(dir.path));
    std::array<std::string, 12> rows;
    for (int m = 1; m <= 12; ++m) rows[static_cast<std::size_t>(m - 1)] = bulletinRow(m, "     0", "  0.00", 0);
    rows[5] = bulletinRow(6, "%1000000", "100.00", 38);
    EXPECT_EQ(rows[5].size(), 143u);
    const std::string bulletin = readFile(dir.at("BDAY.BBS"));
    EXPECT_EQ(bulletin.size(), 2183u);
    EXPECT_EQ(bulletin, bulletinWithRows(rows));
}

TEST(Bulletin, ReplacesALongerOneAndIsTheSameEveryRun) {
    TempDir dir;
    prepare(dir, workedExampleUsers());
    const std::string longer = std::string(5000, 'o') + "\r\n";
    writeFile(dir.at("BDAY.BBS"), longer);
    expectComplete(run(dir.path));
    const std::string first = readFile(dir.at("BDAY.BBS"));
    EXPECT_EQ(first, workedExampleBulletin());
    expectComplete(run(dir.path));
    EXPECT_EQ(readFile(dir.at("BDAY.BBS")), first);
}

TEST(Bulletin, ExistingFileThatMayNotBeWritten) {
    enum class Kind { ReadOnly, Directory, ExclusiveFlock, SharedFlock, RecordLock, RecordLockPastTheNewBytes };
    struct Case {
        const char* name;
        Kind kind;
        std::string message;
    };
    const Case cases[] = {
        {"read-only", Kind::ReadOnly, "Path/File access error"},
        {"a directory", Kind::Directory, "Path/File access error"},
        {"held under an exclusive flock", Kind::ExclusiveFlock, "Permission denied"},
        {"held under a shared flock", Kind::SharedFlock, "Permission denied"},
        {"under a record lock", Kind::RecordLock, "Permission denied"},
        // A longer old bulletin, locked only at bytes the new one never reaches.
        {"under a record lock past the new bulletin's end", Kind::RecordLockPastTheNewBytes, "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        prepare(dir, workedExampleUsers());
        std::optional<LockHolder> holder;
        switch (c.kind) {
        case Kind::ReadOnly: ASSERT_EQ(::chmod(dir.at("BDAY.BBS").c_str(), 0444), 0); break;
        case Kind::Directory:
            std::filesystem::remove(dir.at("BDAY.BBS"));
            std::filesystem::create_directory(dir.at("BDAY.BBS"));
            break;
        case Kind::ExclusiveFlock: holder.emplace(dir.at("BDAY.BBS"), "flock-ex"); break;
        case Kind::SharedFlock: holder.emplace(dir.at("BDAY.BBS"), "flock-sh"); break;
        case Kind::RecordLock: holder.emplace(dir.at("BDAY.BBS"), "fcntl-wr", 0, 10); break;
        case Kind::RecordLockPastTheNewBytes:
            writeFile(dir.at("BDAY.BBS"), std::string(4000, 'o'));
            holder.emplace(dir.at("BDAY.BBS"), "fcntl-wr", 3000, 10);
            break;
        }
        const auto before = snapshot(dir.path);
        expectStoppedWith(run(dir.path), c.message);
        // Every refusal leaves the old bulletin whole: a record lock is met
        // before the old content is truncated.
        EXPECT_EQ(snapshot(dir.path), before);
        if (c.kind == Kind::ReadOnly) {
            struct stat st {};
            ASSERT_EQ(::stat(dir.at("BDAY.BBS").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0444u);
        }
    }
}

// Truncating an old bulletin changes every byte of it: a record lock that
// another process holds anywhere in it, past the first buffer's bytes and
// past the new bulletin's end too, refuses the run before anything is
// written, and the old bulletin stays whole. A read lock refuses it as a
// write lock does.
TEST(Bulletin, ARecordLockAnywhereInALongOldBulletin) {
    const std::string old = [] {
        std::string b;
        for (int i = 0; b.size() < 8000; ++i) b += "old bulletin line " + std::to_string(i) + "\r\n";
        return b.substr(0, 8000);
    }();
    struct Case {
        const char* kind;
        std::int64_t start;
        std::int64_t length;  // 0: to the end and beyond
    };
    const Case cases[] = {
        {"fcntl-wr", 512, 1},   // the first byte past the first buffer
        {"fcntl-rd", 512, 1},
        {"fcntl-wr", 1500, 20},
        {"fcntl-rd", 5000, 10},  // past the new bulletin's end
        {"fcntl-wr", 7999, 1},   // the old bulletin's last byte
        {"fcntl-rd", 7999, 1},
        {"fcntl-rd", 1000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " from byte " + std::to_string(c.start) + ", " +
                     std::to_string(c.length) + " bytes");
        TempDir dir;
        prepare(dir, workedExampleUsers());
        writeFile(dir.at("BDAY.BBS"), old);
        const LockHolder holder(dir.at("BDAY.BBS"), c.kind, c.start, c.length);
        const auto before = snapshot(dir.path);
        expectStoppedWith(run(dir.path), "Permission denied");
        EXPECT_EQ(snapshot(dir.path), before);
        EXPECT_EQ(readFile(dir.at("BDAY.BBS")), old);
    }
    // The new bulletin is shorter than that: a lock past its end is one
    // that only the truncation meets.
    TempDir dir;
    prepare(dir, workedExampleUsers());
    expectComplete(run(dir.path));
    EXPECT_LT(readFile(dir.at("BDAY.BBS")).size(), 5000u);
}

TEST(Bulletin, NamesFromTheBulletinPrefix) {
    struct Case {
        const char* bulletinPrefix;
        std::optional<std::string> written;  // the file written, relative to the board; none: "Bad file name"
    };
    const Case cases[] = {
        {"BIRTHDAY", "BIRTHDAY.BBS"},
        {"birthday", "BIRTHDAY.BBS"},
        {"gen\\bday", "GEN/BDAY.BBS"},
        {"GEN/NEW", "GEN/NEW.BBS"},
        {"BIRTHDAYS", std::nullopt},
        {"BDAY.TXT", std::nullopt},
        {"GEN\\", std::nullopt},
        {"GEN/", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("prefix \"") + c.bulletinPrefix + "\"");
        TempDir dir;
        prepare(dir, workedExampleUsers(), c.bulletinPrefix);
        std::filesystem::create_directory(dir.at("GEN"));
        writeFile(dir.at("GEN/BDAY.BBS"), olderBulletin);
        auto expected = snapshot(dir.path);
        const RunResult r = run(dir.path);
        if (c.written) {
            expectComplete(r);
            expected[*c.written] = workedExampleBulletin();
        } else {
            expectStoppedWith(r, "Bad file name");
        }
        EXPECT_EQ(snapshot(dir.path), expected);
    }
}

TEST(Bulletin, MissingDirectoryIsPathNotFound) {
    for (const char* prefix : {"NODIR\\BDAY", "nodir/BDAY", "USERS.DAT\\BDAY"}) {
        SCOPED_TRACE(prefix);
        TempDir dir;
        prepare(dir, workedExampleUsers(), prefix);
        const auto before = snapshot(dir.path);
        expectStoppedWith(run(dir.path), "Path not found");
        EXPECT_EQ(snapshot(dir.path), before);
    }
}

TEST(Bulletin, DiskFillingWhileWriting) {
    // With a file-size limit the system takes a write up to the limit and
    // refuses the rest: the file keeps exactly the bytes below the limit.
    struct Case {
        std::int64_t limit;
        bool olderLonger;  // an older, longer bulletin stands in the way
    };
    const Case cases[] = {{0, false},    {0, true},     {511, false},  {512, false}, {1024, false},
                          {1100, false}, {1100, true},  {2048, false}, {2180, false}, {2181, false},
                          {2181, true}};
    const std::string full = workedExampleBulletin();
    for (const Case& c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit) + (c.olderLonger ? ", over a longer bulletin" : ""));
        TempDir dir;
        prepare(dir, workedExampleUsers());
        if (c.olderLonger) {
            writeFile(dir.at("BDAY.BBS"), std::string(4000, 'o'));
        } else {
            std::filesystem::remove(dir.at("BDAY.BBS"));
        }
        const RunResult r = runWith(dir.path, {.fileSizeLimit = c.limit});
        ASSERT_FALSE(r.hung);
        EXPECT_NE(r.signal, SIGXFSZ) << "the program was killed for passing the file-size limit";
        if (c.limit >= static_cast<std::int64_t>(full.size())) {
            expectComplete(r);
        } else {
            expectStoppedWith(r, "Disk full");
        }
        EXPECT_EQ(readFile(dir.at("BDAY.BBS")),
                  full.substr(0, std::min(full.size(), static_cast<std::size_t>(c.limit))));
    }
}

TEST(Bulletin, ScreenDeviceWritesToStandardOutput) {
    for (const char* prefix : {"SCRN:", "scrn:", "CONS:", "SCRN:IGNORED"}) {
        SCOPED_TRACE(prefix);
        TempDir dir;
        prepare(dir, workedExampleUsers(), prefix);
        const auto before = snapshot(dir.path);
        const RunResult r = run(dir.path);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.errors, "");
        EXPECT_EQ(r.output, plainBanner() + workedExampleBulletin());
        EXPECT_EQ(snapshot(dir.path), before);
    }
}

}  // namespace
}  // namespace brelna::test
