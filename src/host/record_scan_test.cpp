// SPDX-License-Identifier: MIT
// The block scan on several threads against what a scan of one record after
// another gives: every record handed on once, with its own bytes, whatever
// the number of threads and wherever the blocks end; the failure of the
// lowest record wins, with every record before it decided; a record lock
// of another process is found at its own record; a file truncated or extended
// during the scan; no thread left running.
#include "host/record_scan.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/failure.h"
#include "host/open_files.h"
#include "host/host_names.h"
#include "host/opening.h"
#include "host/reads.h"
#include "support/lock_holder.h"
#include "support/user_record.h"
#include "support/working_directory.h"

namespace brelna::host {
namespace {

namespace fs = std::filesystem;

// Records of the user file's size, though the scan takes any.
constexpr std::size_t recordBytes = test::userRecordBytes;
constexpr std::uint32_t blockRecords = scanBlockBytes / recordBytes;

class RecordScanTest : public test::WorkingDirectoryTest {};

// Record n holds its number in its first 4 bytes and noise after it, so that
// a record handed on with another record's bytes, or shifted, shows.
std::string recordFile(std::uint32_t records, std::size_t tail = 0) {
    std::string bytes(records * recordBytes + tail, '\0');
    std::uint64_t x = 88172645463325252u;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    for (std::uint32_t n = 1; n <= records; ++n) std::memcpy(bytes.data() + (n - 1) * recordBytes, &n, 4);
    return bytes;
}

std::uint64_t hashOf(const char* p, std::size_t n) {
    std::uint64_t h = 1469598103934665603u;
    for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211u;
    return h;
}

// The hash of record n as one read of it gives it from these bytes: zero
// past their end.
std::uint64_t expectedHash(std::string_view bytes, std::uint32_t n) {
    std::string r(recordBytes, '\0');
    const std::size_t at = (n - 1) * recordBytes;
    if (at < bytes.size()) bytes.substr(at, recordBytes).copy(r.data(), recordBytes);
    return hashOf(r.data(), r.size());
}

FatalError failureFor(std::uint32_t record) {
    FatalError e = failureAt(FailureCode::TypeMismatch,
                             Place{static_cast<std::uint16_t>(record >> 16), static_cast<std::uint16_t>(record)});
    e.record = record;
    return e;
}

// What the decisions saw: how often each record was handed on and the hash
// of its bytes. Each record is written by the one thread that decides it.
struct Seen {
    explicit Seen(std::uint32_t records) : times(records + 2), hash(records + 2) {}
    std::vector<std::atomic<int>> times;
    std::vector<std::uint64_t> hash;
    std::set<std::uint32_t> failAt;  // the decision of these records fails
    std::atomic<unsigned> highestThread{0};
    // The started threads (not the calling one) that decided a block, and
    // how many of them have ended: each counts its own end as it ends, before
    // it can be joined.
    std::atomic<int> threadsThatDecided{0};
    std::atomic<int> threadsEnded{0};
    // Run on the first record's block before it is decided, and awaited by
    // every other block, for changing the file while the scan runs.
    std::uint32_t firstRecord = 1;
    std::function<void()> duringFirstBlock;
    std::atomic<bool> changed{false};
    // The block of `heldRecord` is decided only once `releasingRecord` has
    // failed, so that the higher failure is met first.
    std::uint32_t heldRecord = 0;
    std::uint32_t releasingRecord = 0;
    std::atomic<bool> released{false};
    // The lock of another process that is let go as the decision that
    // covers `lockReleasedAt` begins.
    std::optional<test::LockHolder>* lock = nullptr;
    std::uint32_t lockReleasedAt = 0;
    std::atomic<bool> lockReleased{false};
};

std::optional<FatalError> record(Seen& seen, unsigned thread, std::uint32_t first, const char* records,
                                 std::size_t count) {
    unsigned high = seen.highestThread.load();
    while (thread > high && !seen.highestThread.compare_exchange_weak(high, thread)) {
    }
    if (thread != 0) {
        struct EndCount {
            std::atomic<int>* ended = nullptr;
            ~EndCount() {
                if (ended != nullptr) ++*ended;
            }
        };
        thread_local EndCount end;
        if (end.ended == nullptr) {
            end.ended = &seen.threadsEnded;
            ++seen.threadsThatDecided;
        }
    }
    if (seen.duringFirstBlock) {
        if (first == seen.firstRecord) {
            seen.duringFirstBlock();
            seen.changed = true;
            seen.changed.notify_all();
        } else {
            seen.changed.wait(false);
        }
    }
    if (seen.heldRecord >= first && seen.heldRecord < first + count) seen.released.wait(false);
    if (seen.lock != nullptr && seen.lockReleasedAt >= first && seen.lockReleasedAt < first + count &&
        !seen.lockReleased.exchange(true))
        seen.lock->reset();
    for (std::size_t i = 0; i < count; ++i) {
        const auto n = static_cast<std::uint32_t>(first + i);
        if (n == seen.releasingRecord) {
            seen.released = true;
            seen.released.notify_all();
        }
        if (n >= seen.times.size()) {
            FatalError beyond = failureAt(FailureCode::Overflow, Place{});
            beyond.record = n;
            return beyond;
        }
        ++seen.times[n];
        seen.hash[n] = hashOf(records + i * recordBytes, recordBytes);
        if (seen.failAt.count(n) != 0) return failureFor(n);
    }
    return std::nullopt;
}

Handle openRecords() {
    constexpr Access ways[] = {Access::ReadWrite, Access::Write, Access::Read};
    const FullName name = fullFileNameHere("USERS.DAT");
    HostPlace place;
    findPlace(name, place, {}, nullptr, std::source_location::current());
    return openExisting(place, {ways, false, false}, {}, std::source_location::current());
}

// A scan of records first .. last of the file, with the test's decision.
RecordScan scanWith(Handle h, std::uint32_t first, std::uint32_t last, unsigned threads, DecideRecords decide) {
    RecordScan s;
    s.file = h;
    s.recordSize = recordBytes;
    s.first = first;
    s.last = last;
    s.threads = threads;
    s.decide = std::move(decide);
    return s;
}

RecordScan scanOf(Handle h, std::uint32_t first, std::uint32_t last, unsigned threads, Seen& seen) {
    seen.firstRecord = first;
    return scanWith(h, first, last, threads,
                    [&seen](unsigned thread, std::uint32_t from, const char* records, std::size_t count) {
                        return record(seen, thread, from, records, count);
                    });
}

std::optional<FatalError> scanFailure(const RecordScan& s) {
    try {
        scanRecords(s, std::source_location::current());
    } catch (const FatalError& e) {
        return e;
    }
    return std::nullopt;
}

TEST_F(RecordScanTest, HandsOnEveryRecordOnceWithItsOwnBytes) {
    const std::uint32_t sizes[] = {1,
                                   2,
                                   blockRecords - 1,
                                   blockRecords,
                                   blockRecords + 1,
                                   2 * blockRecords + 1,
                                   8 * blockRecords,
                                   8 * blockRecords + 1,
                                   24 * blockRecords + 5};
    for (const std::uint32_t records : sizes) {
        const std::string bytes = recordFile(records, 300);
        writeFile("USERS.DAT", bytes);
        for (const std::uint32_t first : {1u, 2u, blockRecords + 2}) {
            if (first > records) continue;
            for (const unsigned threads : {1u, 2u, 3u, 8u}) {
                SCOPED_TRACE(std::to_string(records) + " records from " + std::to_string(first) + " on " +
                             std::to_string(threads) + " threads");
                Handle h = openRecords();
                Seen seen(records);
                ASSERT_FALSE(scanFailure(scanOf(h, first, records, threads, seen)));
                closeFile(h);
                for (std::uint32_t n = 0; n < seen.times.size(); ++n) {
                    const bool inScan = n >= first && n <= records;
                    ASSERT_EQ(seen.times[n], inScan ? 1 : 0) << "record " << n;
                    if (inScan) {
                        ASSERT_EQ(seen.hash[n], expectedHash(bytes, n)) << "record " << n;
                    }
                }
                EXPECT_LT(seen.highestThread.load(), threads);
            }
        }
    }
}

TEST_F(RecordScanTest, TheLowestFailingRecordWinsAndEveryRecordBeforeItIsDecided) {
    constexpr std::uint32_t records = 20 * blockRecords + 7;
    writeFile("USERS.DAT", recordFile(records));
    struct Case {
        const char* name;
        std::set<std::uint32_t> failAt;
        std::uint32_t lowest;
    };
    const Case cases[] = {
        {"the first record", {1}, 1},
        {"one in a later block", {5 * blockRecords + 3}, 5 * blockRecords + 3},
        {"a later block's failure found first cannot win", {19 * blockRecords, 2 * blockRecords + 1}, 2 * blockRecords + 1},
        {"two in one block", {3 * blockRecords + 9, 3 * blockRecords + 2}, 3 * blockRecords + 2},
        {"the last record", {records}, records},
    };
    for (const Case& c : cases) {
        for (const unsigned threads : {1u, 8u}) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(threads) + " threads");
            Handle h = openRecords();
            Seen seen(records);
            seen.failAt = c.failAt;
            const auto failure = scanFailure(scanOf(h, 1, records, threads, seen));
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->place.fileNumber, c.lowest >> 16);
            EXPECT_EQ(failure->place.line, static_cast<std::uint16_t>(c.lowest));
            for (std::uint32_t n = 1; n <= c.lowest; ++n) ASSERT_EQ(seen.times[n], 1) << "record " << n;
            // A failed decision leaves the file open, for the reporter to close.
            EXPECT_TRUE(anyOpen());
            closeFile(h);
            EXPECT_EQ(seen.threadsEnded.load(), seen.threadsThatDecided.load()) << "a thread is still running";
        }
    }
    // A higher failure met first, on another thread, still loses.
    Handle h = openRecords();
    Seen seen(records);
    seen.failAt = {2 * blockRecords + 9, 12 * blockRecords + 1};
    seen.heldRecord = 2 * blockRecords + 9;
    seen.releasingRecord = 12 * blockRecords + 1;
    const auto failure = scanFailure(scanOf(h, 1, records, 8, seen));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->place.line, static_cast<std::uint16_t>(2 * blockRecords + 9));
    closeFile(h);
}

TEST_F(RecordScanTest, ARecordLockIsFoundAtItsOwnRecord) {
    constexpr std::uint32_t records = 20 * blockRecords;
    writeFile("USERS.DAT", recordFile(records));
    constexpr std::uint32_t locked = 6 * blockRecords + 50;  // in the middle of a block
    struct Case {
        const char* name;
        std::set<std::uint32_t> failAt;
        bool lockWins;
    };
    const Case cases[] = {
        {"no other failure", {}, true},
        {"a failing decision in an earlier block", {2 * blockRecords + 5}, false},
        {"a failing decision earlier in the same block", {locked - 10}, false},
        {"a failing decision after it in the same block", {locked + 1}, true},
        {"a failing decision in a later block", {15 * blockRecords}, true},
    };
    const test::LockHolder lock("USERS.DAT", "fcntl-wr", (locked - 1) * recordBytes + 700, 1);
    for (const Case& c : cases) {
        for (const unsigned threads : {1u, 8u}) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(threads) + " threads");
            Handle h = openRecords();
            Seen seen(records);
            seen.failAt = c.failAt;
            const auto failure = scanFailure(scanOf(h, 1, records, threads, seen));
            ASSERT_TRUE(failure);
            if (c.lockWins) {
                EXPECT_EQ(failure->code, FailureCode::PermissionDenied);
                for (std::uint32_t n = 1; n < locked; ++n) ASSERT_EQ(seen.times[n], 1) << "record " << n;
                EXPECT_EQ(seen.times[locked], 0) << "the locked record was decided";
                // A record lock is the device's own report: the file stays
                // open, for the reporter to close after the report.
                EXPECT_TRUE(anyOpen());
                closeFile(h);
            } else {
                EXPECT_EQ(failure->code, FailureCode::TypeMismatch);
                EXPECT_EQ(failure->place.line, static_cast<std::uint16_t>(*c.failAt.begin()));
                closeFile(h);
            }
        }
    }
}

// Another process lets go of its lock while the scan is at the locked
// block, at an exact point: as the decision of a chosen record of that
// block begins. Where the lock stood when the block was refused still
// decides: a failing decision before it wins, one after it loses, and no
// record from the locked one on is decided.
TEST_F(RecordScanTest, ALockLetGoDuringItsBlockStandsWhereItWas) {
    constexpr std::uint32_t records = 20 * blockRecords;
    writeFile("USERS.DAT", recordFile(records));
    constexpr std::uint32_t blockFirst = 6 * blockRecords + 1;
    constexpr std::uint32_t blockLast = 7 * blockRecords;
    constexpr std::uint32_t locked = blockFirst + 80;
    struct Case {
        const char* name;
        std::uint32_t failAt;     // this record's decision fails
        std::uint32_t releaseAt;  // the lock is let go as this record's decision begins
        bool lockWins;
    };
    const Case cases[] = {
        {"a failing decision before the lock, let go at the block's first record", locked - 30, blockFirst, false},
        {"a failing decision before the lock, let go at it", locked - 30, locked - 30, false},
        {"a failing decision at the block's first record", blockFirst, blockFirst, false},
        {"a failing decision just before the lock", locked - 1, locked - 1, false},
        {"a failing decision after the lock, let go at the record before the lock", locked + 5, locked - 1, true},
        {"a failing decision after the lock, let go at the block's first record", locked + 5, blockFirst, true},
    };
    for (const Case& c : cases) {
        for (const unsigned threads : {1u, 8u}) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(threads) + " threads");
            std::optional<test::LockHolder> lock;
            lock.emplace("USERS.DAT", "fcntl-wr", (locked - 1) * recordBytes + 700, 1);
            Handle h = openRecords();
            Seen seen(records);
            seen.failAt = {c.failAt};
            seen.lock = &lock;
            seen.lockReleasedAt = c.releaseAt;
            const auto failure = scanFailure(scanOf(h, 1, records, threads, seen));
            closeFile(h);
            EXPECT_TRUE(seen.lockReleased) << "the lock was never let go";
            ASSERT_TRUE(failure);
            for (std::uint32_t n = 1; n < std::min(locked, c.failAt + 1); ++n)
                ASSERT_EQ(seen.times[n], 1) << "record " << n;
            if (c.lockWins) {
                EXPECT_EQ(failure->code, FailureCode::PermissionDenied);
                for (std::uint32_t n = locked; n <= blockLast; ++n)
                    ASSERT_EQ(seen.times[n], 0) << "record " << n << " was decided";
            } else {
                EXPECT_EQ(failure->code, FailureCode::TypeMismatch);
                EXPECT_EQ(failure->place.line, static_cast<std::uint16_t>(c.failAt));
            }
        }
    }
}

// Two locks in one block, the higher one met first by the probe or not: the
// lower one stands, and every record before it is decided.
TEST_F(RecordScanTest, OfTwoLocksInOneBlockTheLowerStands) {
    constexpr std::uint32_t records = 12 * blockRecords;
    writeFile("USERS.DAT", recordFile(records));
    constexpr std::uint32_t lower = 3 * blockRecords + 40;
    constexpr std::uint32_t higher = 3 * blockRecords + 200;
    for (const bool higherFirst : {true, false}) {
        SCOPED_TRACE(higherFirst ? "the higher lock taken first" : "the lower lock taken first");
        std::optional<test::LockHolder> first, second;
        const std::int64_t lowerAt = (lower - 1) * std::int64_t{recordBytes} + 10;
        const std::int64_t higherAt = (higher - 1) * std::int64_t{recordBytes} + 10;
        first.emplace("USERS.DAT", "fcntl-wr", higherFirst ? higherAt : lowerAt, 1);
        second.emplace("USERS.DAT", "fcntl-wr", higherFirst ? lowerAt : higherAt, 1);
        for (const unsigned threads : {1u, 8u}) {
            Handle h = openRecords();
            Seen seen(records);
            seen.failAt = {higher - 1};
            const auto failure = scanFailure(scanOf(h, 1, records, threads, seen));
            closeFile(h);
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->code, FailureCode::PermissionDenied);
            for (std::uint32_t n = 1; n < lower; ++n) ASSERT_EQ(seen.times[n], 1) << "record " << n;
            for (std::uint32_t n = lower; n <= 4 * blockRecords; ++n) ASSERT_EQ(seen.times[n], 0) << "record " << n;
        }
    }
}

TEST_F(RecordScanTest, AReadLockOrALockPastTheRecordsChangesNothing) {
    constexpr std::uint32_t records = 10 * blockRecords + 1;
    const std::string bytes = recordFile(records, 700);
    writeFile("USERS.DAT", bytes);
    struct Case {
        const char* name;
        const char* kind;
        std::int64_t start;
        std::int64_t length;  // 0: to the end of the file and beyond
    };
    const Case cases[] = {
        {"a read lock over the whole file", "fcntl-rd", 0, 0},
        {"a write lock over the partial record", "fcntl-wr", records * std::int64_t{1024}, 700},
    };
    for (const Case& c : cases) {
        for (const unsigned threads : {1u, 8u}) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(threads) + " threads");
            const test::LockHolder lock("USERS.DAT", c.kind, c.start, c.length);
            Handle h = openRecords();
            Seen seen(records);
            ASSERT_FALSE(scanFailure(scanOf(h, 1, records, threads, seen)));
            closeFile(h);
            for (std::uint32_t n = 1; n <= records; ++n) ASSERT_EQ(seen.times[n], 1) << "record " << n;
        }
    }
}

// ---- the file changed while the scan runs -----------------------------------

struct Change {
    std::uintmax_t length;
    std::string appended;
};

void changeFile(const Change& c) {
    if (c.appended.empty()) {
        fs::resize_file("USERS.DAT", c.length);
    } else {
        std::FILE* f = std::fopen("USERS.DAT", "ab");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(c.appended.data(), 1, c.appended.size(), f), c.appended.size());
        std::fclose(f);
    }
}

TEST_F(RecordScanTest, AFileCutDuringTheScanReadsAsZerosPastItsNewEnd) {
    // The change is made while the first block is decided, and every other
    // block waits for it: on 8 threads, blocks 2 to 8 may have been read
    // before it, so every truncation lies past them.
    constexpr std::uint32_t records = 30 * blockRecords + 3;
    const std::string bytes = recordFile(records);
    // On one thread only the first block is read before the change, so the
    // file can be truncated anywhere.
    struct Case {
        const char* name;
        std::uintmax_t length;
        bool oneThreadOnly = false;
    };
    const Case cases[] = {
        {"inside a record", (12 * blockRecords + 40) * recordBytes + test::birthDateAt},
        {"at a block's end", 20 * blockRecords * recordBytes},
        {"at a record's end", (25 * blockRecords + 1) * recordBytes},
        {"inside the last record", (records - 1) * recordBytes + 1},
        {"to nothing", 0, true},
        {"inside the second block", (blockRecords + 3) * recordBytes + test::levelAt, true},
    };
    for (const Case& c : cases) {
        for (const unsigned threads : {1u, 8u}) {
            if (c.oneThreadOnly && threads > 1) continue;
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(threads) + " threads");
            writeFile("USERS.DAT", bytes);
            Handle h = openRecords();
            Seen seen(records);
            Change change{c.length, ""};
            seen.duringFirstBlock = [&change] { changeFile(change); };
            ASSERT_FALSE(scanFailure(scanOf(h, 1, records, threads, seen)));
            closeFile(h);
            const std::string_view left = std::string_view(bytes).substr(0, c.length);
            for (std::uint32_t n = 1; n <= records; ++n) {
                ASSERT_EQ(seen.times[n], 1) << "record " << n;
                const std::string_view read = n <= blockRecords ? std::string_view(bytes) : left;
                ASSERT_EQ(seen.hash[n], expectedHash(read, n)) << "record " << n;
            }
        }
    }
}

TEST_F(RecordScanTest, RecordsAppendedDuringTheScanAreNotRead) {
    constexpr std::uint32_t records = 16 * blockRecords + 1;
    const std::string bytes = recordFile(records);
    for (const unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        writeFile("USERS.DAT", bytes);
        Handle h = openRecords();
        Seen seen(records);  // a record past `records` fails the scan
        Change change{0, std::string(10 * blockRecords * recordBytes, 'x')};
        seen.duringFirstBlock = [&change] { changeFile(change); };
        ASSERT_FALSE(scanFailure(scanOf(h, 1, records, threads, seen)));
        closeFile(h);
        for (std::uint32_t n = 1; n <= records; ++n) {
            ASSERT_EQ(seen.times[n], 1) << "record " << n;
            ASSERT_EQ(seen.hash[n], expectedHash(bytes, n)) << "record " << n;
        }
    }
}

// ---- the threads themselves -------------------------------------------------

// Waits on a condition that the test's decisions bring about, with a
// deadline that a sound scan never meets: past it the wait gives up (and the
// test fails) instead of hanging, and no later wait waits again.
struct Gate {
    std::mutex m;
    std::condition_variable changed;
    bool timedOut = false;
    template <class Done>
    void waitUntil(std::unique_lock<std::mutex>& held, Done done) {
        if (!timedOut && !changed.wait_for(held, std::chrono::seconds(60), done)) timedOut = true;
    }
};

// The first started thread to decide a block fails at its first record; every
// other decision waits until that thread has ended, when its failure is known
// to the scan. Until then each thread has taken one block at most: the
// blocks are handed out in order, so every one taken later lies past the
// failure. A thread that took its block before the failure was known, and
// read it meanwhile, decides it after; no thread decides another.
struct StopAtAFailure {
    Gate gate;
    bool chosen = false;
    std::uint32_t failAt = 0;
    bool failerEnded = false;
    int begunAfter = 0;  // decisions begun once the failure was known
    std::atomic<std::uint32_t> highestDecided{0};
    std::atomic<std::uint64_t> decided{0};  // records handed to a decision
};

// Lets the waiting decisions go when the thread that failed ends, after it has
// made its failure known.
struct FailerEnd {
    StopAtAFailure* stop = nullptr;
    ~FailerEnd() {
        if (stop == nullptr) return;
        const std::lock_guard<std::mutex> held(stop->gate.m);
        stop->failerEnded = true;
        stop->gate.changed.notify_all();
    }
};

std::optional<FatalError> stopAtAFailure(StopAtAFailure& stop, unsigned thread, std::uint32_t first, std::size_t count) {
    thread_local FailerEnd end;
    stop.decided += count;
    std::unique_lock<std::mutex> held(stop.gate.m);
    if (stop.failerEnded || end.stop == &stop) ++stop.begunAfter;
    if (thread != 0 && !stop.chosen) {
        stop.chosen = true;
        stop.failAt = first;
        end.stop = &stop;
        return failureFor(first);
    }
    if (end.stop != &stop) stop.gate.waitUntil(held, [&] { return stop.failerEnded; });
    held.unlock();
    const auto last = static_cast<std::uint32_t>(first + count - 1);
    std::uint32_t high = stop.highestDecided.load();
    while (last > high && !stop.highestDecided.compare_exchange_weak(high, last)) {
    }
    return std::nullopt;
}

TEST_F(RecordScanTest, NoThreadTakesABlockPastAKnownFailure) {
    constexpr std::uint32_t records = 40 * blockRecords;
    writeFile("USERS.DAT", recordFile(records));
    constexpr unsigned threads = 4;
    Handle h = openRecords();
    StopAtAFailure stop;
    const auto failure = scanFailure(scanWith(
        h, 1, records, threads,
        [&stop](unsigned thread, std::uint32_t first, const char*, std::size_t count) {
            return stopAtAFailure(stop, thread, first, count);
        }));
    closeFile(h);
    ASSERT_FALSE(stop.gate.timedOut) << "the decisions were never let go";
    ASSERT_TRUE(stop.chosen);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->place.line, static_cast<std::uint16_t>(stop.failAt));
    // Each thread finishes the block it holds, and takes no other: a block
    // for each thread at most was decided, of the forty.
    EXPECT_LE(stop.begunAfter, static_cast<int>(threads) - 1);
    EXPECT_LE(stop.decided.load(), threads * blockRecords);
    EXPECT_LE(stop.highestDecided.load(), threads * blockRecords);
}

// Decisions that wait until `wanted` threads have entered one, each noting
// the thread it runs on.
struct ThreadsMet {
    Gate gate;
    unsigned wanted = 1;
    std::set<std::thread::id> osThreads;
    std::set<unsigned> numbers;
};

std::optional<FatalError> meetThreads(ThreadsMet& met, unsigned thread) {
    std::unique_lock<std::mutex> held(met.gate.m);
    met.osThreads.insert(std::this_thread::get_id());
    met.numbers.insert(thread);
    met.gate.changed.notify_all();
    met.gate.waitUntil(held, [&] { return met.osThreads.size() >= met.wanted; });
    return std::nullopt;
}

// A file of the size from which a scan is threaded is read on two threads or
// more at once wherever two CPUs or more may be used, and on as many as the
// scan asks for anywhere.
TEST_F(RecordScanTest, ALargeFileIsReadOnSeveralThreadsAtOnce) {
    constexpr auto records = static_cast<std::uint32_t>(threadedScanBytes / recordBytes);
    writeFile("USERS.DAT", recordFile(records));
    cpu_set_t set;
    ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    const auto cpus = static_cast<unsigned>(CPU_COUNT(&set));
    const unsigned threads = scanThreadsFor(threadedScanBytes);
    EXPECT_EQ(threads, std::min(cpus, maxScanThreads));
    for (const unsigned asked : {threads, 2u}) {
        SCOPED_TRACE(std::to_string(asked) + " threads asked for");
        Handle h = openRecords();
        ThreadsMet met;
        met.wanted = std::min(asked, 2u);
        EXPECT_FALSE(scanFailure(scanWith(h, 1, records, asked, [&met](unsigned thread, std::uint32_t, const char*,
                                                                      std::size_t) { return meetThreads(met, thread); })));
        closeFile(h);
        EXPECT_FALSE(met.gate.timedOut) << "no second thread decided a block while the first waited";
        EXPECT_GE(met.osThreads.size(), met.wanted);
        EXPECT_EQ(met.numbers.size(), met.osThreads.size());
        EXPECT_LT(*met.numbers.rbegin(), asked);
    }
}

TEST(ScanThreads, ASmallFileIsReadByTheCallingThreadAlone) {
    EXPECT_EQ(scanThreadsFor(0), 1u);
    EXPECT_EQ(scanThreadsFor(threadedScanBytes - 1), 1u);
    const unsigned large = scanThreadsFor(threadedScanBytes);
    EXPECT_EQ(large, std::min(usableCpus(), maxScanThreads));
}

}  // namespace
}  // namespace brelna::host
