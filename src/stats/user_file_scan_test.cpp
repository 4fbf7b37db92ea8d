// The scan of the user file a batch of records at a time, against the
// reading of one record at a time: the same records and the same tally for
// every size, bytes cut off by another process read as zero (also when the
// file is cut while a batch is being copied), and a record lock of another
// process stops the scan at its own record.
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "run/failure.h"
#include "run/files.h"
#include "run/settings.h"
#include "stats/tally.h"
#include "stats/user_file_reader.h"
#include "testing/lock_holder.h"
#include "testing/unit.h"

namespace brelna {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

constexpr auto recordBytes = static_cast<std::size_t>(recordSize);
// The records of a mapped window.
constexpr auto windowRecords = static_cast<std::size_t>(files::scanWindowBytes / recordSize);

using test::failureOf;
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
        std::memcpy(r + birthDateOffset, date.data(), birthDateSize);
        const auto level = static_cast<std::uint16_t>(rng() % 200);
        r[levelOffset] = static_cast<char>(level & 0xFF);
        r[levelOffset + 1] = static_cast<char>(level >> 8);
    }
    return bytes;
}

// Record n (from 1) as one read of 1024 bytes gives it from these bytes:
// what lies past their end is zero.
UserRecord recordIn(std::string_view bytes, std::size_t n) {
    std::array<char, recordBytes> r{};
    const std::size_t at = (n - 1) * recordBytes;
    if (at < bytes.size()) bytes.substr(at, recordBytes).copy(r.data(), recordBytes);
    return decodeUserRecord(r.data());
}

// The tally of `records` records read one at a time from these bytes, with
// the threshold 100, before the figures.
MonthTally tallyOneByOne(std::string_view bytes, std::size_t records) {
    TallyState state;
    state.excludeLevel = "100";
    state.tally.total = static_cast<std::int64_t>(records);
    for (std::size_t n = 1; n <= records; ++n) tallyRecord(state, recordIn(bytes, n));
    return state.tally;
}

void expectSameCounts(const MonthTally& got, const MonthTally& expected, const std::string& where) {
    EXPECT_EQ(got.total, expected.total) << where;
    for (std::size_t m = 1; m <= 13; ++m)
        EXPECT_EQ(got.count[m], expected.count[m]) << where << ", month " << m;
}

bool sameRecord(const UserRecord& a, const UserRecord& b) {
    return a.birthDate == b.birthDate && a.level == b.level;
}

// Reads every record with readRecords into batches of `batchSize` and checks
// each against the bytes; gives the number of the first record that differs,
// or 0.
std::size_t firstDifference(UserFileReader& reader, std::string_view bytes, std::size_t batchSize) {
    std::vector<UserRecord> batch(batchSize);
    for (std::uint32_t n = 1; n <= reader.recordCount();) {
        const std::size_t got = reader.readRecords(n, batch);
        if (got == 0) return n;
        for (std::size_t k = 0; k < got; ++k)
            if (!sameRecord(batch[k], recordIn(bytes, n + k))) return n + k;
        n += static_cast<std::uint32_t>(got);
    }
    return 0;
}

TEST_F(UserFileScanTest, GivesTheRecordsAndTheTallyOfOneRecordAtATime) {
    // Sizes around a batch and a mapped window.
    const std::size_t sizes[] = {0,
                                 1,
                                 2,
                                 recordBatch - 1,
                                 recordBatch,
                                 recordBatch + 1,
                                 windowRecords - 1,
                                 windowRecords,
                                 windowRecords + 1,
                                 2 * windowRecords + 1};
    for (const std::size_t records : sizes) {
        for (const std::size_t tail : {std::size_t{0}, std::size_t{500}}) {
            const std::string where =
                std::to_string(records) + " records and " + std::to_string(tail) + " bytes";
            const std::string bytes = userFile(records, tail, records * 7 + tail);
            writeFile(bytes);
            UserFileReader reader;
            reader.open("");
            ASSERT_EQ(reader.recordCount(), records) << where;
            // Whole batches, and batches of an odd size that end anywhere.
            EXPECT_EQ(firstDifference(reader, bytes, recordBatch), 0u) << where;
            EXPECT_EQ(firstDifference(reader, bytes, 7), 0u) << where;
            reader.close();

            ReportSettings settings;
            settings.excludeLevel = "100";
            const MonthTally expected = tallyOneByOne(bytes, records);
            if (expected.total == 0) {
                EXPECT_EQ(failureOf([&] { tallyUsers(settings); }), FailureCode::Overflow) << where;
            } else {
                expectSameCounts(tallyUsers(settings), expected, where);
            }
        }
    }
}

TEST_F(UserFileScanTest, BytesCutOffBetweenBatchesReadAsZero) {
    constexpr std::size_t records = 2 * windowRecords + 500;
    const std::string bytes = userFile(records, 0, 42);
    auto at = [](std::size_t record, std::size_t offset) { return (record - 1) * recordBytes + offset; };
    struct Case {
        const char* name;
        std::size_t length;  // the length the file is cut to after the first batch
    };
    const Case cases[] = {
        {"inside a birth date in the mapped window", at(2000, birthDateOffset + 4)},
        {"between the birth date and the level", at(2000, birthDateOffset + birthDateSize + 3)},
        {"inside a level", at(2000, levelOffset + 1)},
        {"at a record's start", at(3000, 0)},
        {"at a page boundary", 3 * 1024 * 1024 + 4096},
        {"inside a later window", at(windowRecords + 1000, birthDateOffset + 2)},
        {"inside the first batch", at(10, birthDateOffset + 1)},
        {"to nothing", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(bytes);
        UserFileReader reader;
        reader.open("");
        ASSERT_EQ(reader.recordCount(), records);
        std::vector<UserRecord> batch(recordBatch);
        ASSERT_EQ(reader.readRecords(1, batch), recordBatch);
        fs::resize_file("USERS.DAT", c.length);
        const std::string_view left = std::string_view(bytes).substr(0, c.length);
        for (std::uint32_t n = recordBatch + 1; n <= records;) {
            const std::size_t got = reader.readRecords(n, batch);
            ASSERT_GT(got, 0u);
            for (std::size_t k = 0; k < got; ++k)
                ASSERT_TRUE(sameRecord(batch[k], recordIn(left, n + k))) << "record " << n + k;
            n += static_cast<std::uint32_t>(got);
        }
        // One record at a time reads the same.
        for (std::uint32_t n = 1995; n <= 2005; ++n)
            EXPECT_TRUE(sameRecord(reader.readRecord(n), recordIn(left, n))) << "record " << n;
        reader.close();
    }
}

// ---- a cut while a batch is being copied ------------------------------------

// A child that runs tallyUsers under the parent's trace and writes the counts
// and the total to `out`.
[[noreturn]] void tallyUnderTrace(int out) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(2);
    ::raise(SIGSTOP);
    std::array<std::int64_t, 14> result{};
    try {
        ReportSettings settings;
        settings.excludeLevel = "100";
        const MonthTally t = tallyUsers(settings);
        for (std::size_t m = 1; m <= 13; ++m) result[m] = t.count[m];
        result[0] = t.total;
    } catch (const FatalError&) {
        ::_exit(3);
    }
    const bool written =
        ::write(out, result.data(), sizeof result) == static_cast<ssize_t>(sizeof result);
    ::_exit(written ? 0 : 4);
}

bool isUserFile(pid_t pid, std::uint64_t fd, const std::string& path) {
    if (fd > INT_MAX) return false;
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    return n > 0 && std::string(target, static_cast<std::size_t>(n)) == path;
}

struct TracedScan {
    bool traced = false;
    int exitStatus = -1;
    bool cut = false;
    int busErrors = 0;
    std::array<std::int64_t, 14> result{};  // [0] the total, [1..13] the counts
};

// Runs tallyUsers in a traced child. The file is cut to cutLength right as
// the first mapping of the user file returns, after its length was measured
// and before any byte is copied out of the mapping: the copy then meets
// pages that have left the mapping.
TracedScan scanCutWhileCopying(std::size_t cutLength) {
    TracedScan scan;
    const std::string path = fs::canonical("USERS.DAT").string();
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return scan;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        tallyUnderTrace(pipeFds[1]);
    }
    ::close(pipeFds[1]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status) ||
        ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ::close(pipeFds[0]);
        return scan;
    }
    scan.traced = true;
    bool mapping = false;  // the syscall that is running maps the user file
    int deliver = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) != 0) break;
        deliver = 0;
        if (::waitpid(pid, &status, 0) != pid) break;
        if (WIFEXITED(status)) {
            scan.exitStatus = WEXITSTATUS(status);
            break;
        }
        if (WIFSIGNALED(status)) break;
        const int sig = WSTOPSIG(status);
        if (sig != (SIGTRAP | 0x80)) {
            if (sig == SIGBUS) ++scan.busErrors;
            deliver = sig;  // the child gets its signals as it would untraced
            continue;
        }
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) continue;
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
            mapping = static_cast<long>(info.entry.nr) == SYS_mmap &&
                      isUserFile(pid, info.entry.args[4], path);
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
            if (mapping && !scan.cut && !info.exit.is_error) {
                std::error_code failed;
                fs::resize_file(path, cutLength, failed);
                scan.cut = !failed;
            }
            mapping = false;
        }
    }
    if (scan.exitStatus < 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    const auto resultBytes = static_cast<ssize_t>(sizeof scan.result);
    if (scan.exitStatus == 0 && ::read(pipeFds[0], scan.result.data(), sizeof scan.result) != resultBytes)
        scan.exitStatus = -1;
    ::close(pipeFds[0]);
    return scan;
}

TEST_F(UserFileScanTest, BytesCutOffWhileABatchIsCopiedReadAsZero) {
    constexpr std::size_t records = windowRecords + 1000;
    const std::string bytes = userFile(records, 0, 7);
    // The first mapping holds the first window's records; the cut leaves 4
    // bytes of the birth date of a record in a later batch.
    constexpr std::size_t cutRecord = recordBatch * 3 + 10;
    static_assert(cutRecord < windowRecords);
    const std::size_t cutLength = (cutRecord - 1) * recordBytes + birthDateOffset + 4;
    writeFile(bytes);
    const TracedScan scan = scanCutWhileCopying(cutLength);
    if (!scan.traced) GTEST_SKIP() << "no tracing here: " << std::strerror(errno);
    ASSERT_TRUE(scan.cut) << "the user file was never mapped";
    EXPECT_EQ(scan.busErrors, 1) << "the copy did not meet the cut";
    ASSERT_EQ(scan.exitStatus, 0) << "the scan did not end normally";

    const MonthTally expected = tallyOneByOne(std::string_view(bytes).substr(0, cutLength), records);
    ASSERT_GT(expected.count[otherSlot], static_cast<std::int64_t>(records - cutRecord));  // the zero records
    EXPECT_EQ(scan.result[0], expected.total);
    for (std::size_t m = 1; m <= 13; ++m) EXPECT_EQ(scan.result[m], expected.count[m]) << "month " << m;
}

// ---- record locks of another process ----------------------------------------

TEST_F(UserFileScanTest, AWriteLockStopsTheScanAtItsRecord) {
    constexpr std::size_t records = 3000;
    const std::string bytes = userFile(records, 0, 3);
    writeFile(bytes);
    // One byte of record 1500 that is neither field: the whole record is read.
    const LockHolder lock("USERS.DAT", "fcntl-wr", 1499 * recordSize + 5, 1);
    ASSERT_TRUE(lock.held());

    UserFileReader reader;
    reader.open("");
    std::vector<UserRecord> batch(recordBatch);
    std::uint32_t n = 1;
    const auto failure = failureOf([&] {
        while (n <= records) {
            const std::size_t got = reader.readRecords(n, batch);
            for (std::size_t k = 0; k < got; ++k)
                ASSERT_TRUE(sameRecord(batch[k], recordIn(bytes, n + k))) << "record " << n + k;
            n += static_cast<std::uint32_t>(got);
        }
    });
    EXPECT_EQ(failure, FailureCode::PermissionDenied);
    EXPECT_EQ(n, 1500u) << "every record before the locked one is read, and no later one";
    reader.close();

    ReportSettings settings;
    settings.excludeLevel = "100";
    EXPECT_EQ(failureOf([&] { tallyUsers(settings); }), FailureCode::PermissionDenied);
}

TEST_F(UserFileScanTest, ARecordBeforeTheLockFailsFirst) {
    struct Case {
        const char* name;
        std::size_t failingRecord;  // counted, with a birth date that fails
        std::optional<FailureCode> failure;
    };
    const Case cases[] = {
        {"a failing birth date before the locked record", 1499, FailureCode::TypeMismatch},
        {"a failing birth date after it", 1501, FailureCode::PermissionDenied},
        {"a failing birth date in an earlier batch", 10, FailureCode::TypeMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = userFile(3000, 0, 5);
        char* r = bytes.data() + (c.failingRecord - 1) * recordBytes;
        std::memcpy(r + birthDateOffset, "1.5%     ", birthDateSize);
        r[levelOffset] = 1;
        r[levelOffset + 1] = 0;
        writeFile(bytes);
        const LockHolder lock("USERS.DAT", "fcntl-wr", 1499 * recordSize, recordSize);
        ASSERT_TRUE(lock.held());
        ReportSettings settings;
        settings.excludeLevel = "100";
        EXPECT_EQ(failureOf([&] { tallyUsers(settings); }), c.failure);
    }
}

TEST_F(UserFileScanTest, AReadLockOrALockPastTheRecordsChangesNothing) {
    constexpr std::size_t records = 3000;
    const std::string bytes = userFile(records, 700, 9);
    struct Case {
        const char* name;
        const char* kind;  // of LockHolder
        std::int64_t start;
        std::int64_t length;  // 0: to the end of the file and beyond
    };
    const Case cases[] = {
        {"a read lock over the whole file", "fcntl-rd", 0, 0},
        {"a write lock over the partial record", "fcntl-wr", records * recordSize, 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(bytes);
        const LockHolder lock("USERS.DAT", c.kind, c.start, c.length);
        ASSERT_TRUE(lock.held());
        ReportSettings settings;
        settings.excludeLevel = "100";
        expectSameCounts(tallyUsers(settings), tallyOneByOne(bytes, records), c.name);
    }
}

}  // namespace
}  // namespace brelna
