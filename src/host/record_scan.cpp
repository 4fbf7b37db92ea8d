// SPDX-License-Identifier: MIT
#include "host/record_scan.h"

#include <fcntl.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "host/open_file_table.h"
#include "host/reads.h"

namespace brelna::host {

unsigned usableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int n = CPU_COUNT(&set);
    return n > 0 ? static_cast<unsigned>(n) : 1u;
}

unsigned scanThreadsFor(std::int64_t bytes) {
    if (bytes < threadedScanBytes) return 1;
    return std::clamp(usableCpus(), 1u, maxScanThreads);
}

namespace {

constexpr std::size_t pageBytes = 4096;

// Tells the system that the file will be read from start to end, so that it
// reads ahead further; a hint that cannot fail the run.
void adviseSequential(Handle h) {
    const OpenFile& f = openFile(h);
    if (f.kind == FileKind::Disk) ::posix_fadvise(f.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

struct FreeBuffer {
    void operator()(char* p) const { std::free(p); }
};

constexpr std::uint32_t noFailure = std::numeric_limits<std::uint32_t>::max();

// What the threads share: the next block to take and the lowest record
// known to have failed. Each thread keeps the first failure it met.
struct Shared {
    const RecordScan* scan = nullptr;
    std::source_location readPlace;
    std::uint32_t blockRecords = 0;
    std::uint64_t firstBlock = 0;  // the block that holds the first record
    std::atomic<std::uint32_t> nextBlock{0};
    std::atomic<std::uint32_t> lowestFailure{noFailure};
};

struct alignas(64) ThreadState {
    std::optional<KeptFailure> failure;  // the first this thread met
};

std::int64_t offsetOf(const RecordScan& scan, std::uint32_t record) {
    return (static_cast<std::int64_t>(record) - 1) * static_cast<std::int64_t>(scan.recordSize);
}

// Reads `count` records from `first` into `into`, zeros past the file's end.
ReadResult readRecords(const Shared& s, std::uint32_t first, std::size_t count, char* into) {
    const RecordScan& scan = *s.scan;
    const std::size_t bytes = count * scan.recordSize;
    ReadResult r = tryReadAt(scan.file, offsetOf(scan, first), into, bytes, s.readPlace);
    if (!r.refusal) std::memset(into + r.got, 0, bytes - r.got);
    return r;
}

// A refused read, standing at a record.
KeptFailure atRecord(KeptFailure refusal, std::uint32_t record) {
    refusal.failure.record = record;
    return refusal;
}

// A decision's failure: it names its record already, and closes nothing.
std::optional<KeptFailure> decided(std::optional<FatalError> failure) {
    if (!failure) return std::nullopt;
    return KeptFailure{std::move(*failure), false};
}

// One block after a read of the whole block that failed otherwise than by a
// record lock (an I/O error of the device): each record is read
// alone, in order, so that the refusal is found at its own record, and each
// is decided until one fails there. A decision that fails before the record
// whose read fails is what a scan of one record after another stops at;
// otherwise the read is. When no record's own read fails (the refusal has
// gone), the block's refusal stands at its first record: nothing read after
// it counts.
std::optional<KeptFailure> recordByRecord(const Shared& s, unsigned thread, std::uint32_t first, std::size_t count,
                                          char* buffer, const KeptFailure& blockRefusal) {
    const RecordScan& scan = *s.scan;
    std::optional<KeptFailure> failed;
    for (std::size_t i = 0; i < count; ++i) {
        const auto record = static_cast<std::uint32_t>(first + i);
        const ReadResult r = readRecords(s, record, 1, buffer);
        if (r.refusal) {
            if (failed) return failed;
            return atRecord(*r.refusal, record);
        }
        if (!failed) failed = decided(scan.decide(thread, record, buffer, 1));
    }
    return atRecord(blockRefusal, first);
}

// One block whose read another process's record lock refused. The probe
// told where that lock begins: the records before it were free then, and
// are read (as one read) and decided first, so that a failing decision
// among them, the lowest failure, wins. Otherwise the refusal stands at the
// record that holds the lock's first byte, whether or not the lock is still
// there by now: a scan of one record after another stops there. Reading
// those records alone again would lose that: a lock let go meanwhile leaves
// no record whose read fails. A lock met in the records before (another
// process locked them since) starts the same over on fewer records; a read
// of them that fails otherwise goes record by record.
std::optional<KeptFailure> lockedBlock(const Shared& s, unsigned thread, std::uint32_t first, std::size_t count,
                                       char* buffer, ReadResult refused) {
    const RecordScan& scan = *s.scan;
    for (;;) {
        const std::int64_t into = std::max<std::int64_t>(refused.lockStart - offsetOf(scan, first), 0);
        const std::size_t before = std::min(static_cast<std::size_t>(into) / scan.recordSize, count - 1);
        if (before > 0) {
            ReadResult again = readRecords(s, first, before, buffer);
            if (again.refusal) {
                if (again.lockStart < 0) return recordByRecord(s, thread, first, before, buffer, *again.refusal);
                refused = std::move(again);
                count = before;
                continue;
            }
            if (auto failed = decided(scan.decide(thread, first, buffer, before))) return failed;
        }
        return atRecord(*refused.refusal, static_cast<std::uint32_t>(first + before));
    }
}

// Takes blocks in ascending order until none is left or a failure at a
// lower record is known. Throws nothing.
void work(Shared& s, unsigned thread, char* buffer, ThreadState& state) noexcept {
    const RecordScan& scan = *s.scan;
    for (;;) {
        // Blocks lie at multiples of their size in the file, so that each
        // read covers whole pages; the first and the last may be shorter.
        const std::uint64_t block = s.firstBlock + s.nextBlock.fetch_add(1, std::memory_order_relaxed);
        const std::uint64_t start = std::max<std::uint64_t>(scan.first, block * s.blockRecords + 1);
        if (start > scan.last || start >= s.lowestFailure.load(std::memory_order_relaxed)) return;
        const auto first = static_cast<std::uint32_t>(start);
        const std::size_t count =
            std::min<std::uint64_t>((block + 1) * s.blockRecords, scan.last) - start + 1;
        std::optional<KeptFailure> failed;
        ReadResult r = readRecords(s, first, count, buffer);
        if (r.refusal) {
            failed = r.lockStart >= 0 ? lockedBlock(s, thread, first, count, buffer, std::move(r))
                                      : recordByRecord(s, thread, first, count, buffer, *r.refusal);
        } else {
            failed = decided(scan.decide(thread, first, buffer, count));
        }
        if (!failed) continue;
        const std::uint32_t record = failed->failure.record;
        state.failure = std::move(failed);
        std::uint32_t known = s.lowestFailure.load(std::memory_order_relaxed);
        while (record < known &&
               !s.lowestFailure.compare_exchange_weak(known, record, std::memory_order_relaxed)) {
        }
        // Every later block starts past this failure.
        return;
    }
}

// The buffers of a scan, one block for each thread, page-aligned. When they
// cannot all be had: fewer threads, then smaller blocks, down to one record
// on the calling thread alone; std::bad_alloc when not even that can be had.
// They come from the C allocator, which says no by a null pointer: a
// refusal here is expected and must not reach the run's handler of a
// shortage of memory, which keeps its reserve for the end of the run.
struct Buffers {
    std::unique_ptr<char[], FreeBuffer> memory;
    unsigned threads = 1;
    std::uint32_t blockRecords = 1;
};

Buffers buffersFor(unsigned threads, std::uint32_t blockRecords, std::size_t recordSize) {
    for (;;) {
        const std::size_t bytes = std::size_t{blockRecords} * recordSize * threads;
        // aligned_alloc takes whole multiples of the alignment only.
        const std::size_t pages = (bytes + pageBytes - 1) / pageBytes * pageBytes;
        if (auto* p = static_cast<char*>(std::aligned_alloc(pageBytes, pages)))
            return {std::unique_ptr<char[], FreeBuffer>(p), threads, blockRecords};
        if (threads > 1) {
            threads /= 2;
        } else if (blockRecords > 1) {
            blockRecords /= 2;
        } else {
            throw std::bad_alloc();
        }
    }
}

}  // namespace

void scanRecords(const RecordScan& scan, std::source_location readPlace) {
    if (scan.first > scan.last || scan.recordSize == 0) return;
    const auto fullBlock = static_cast<std::uint32_t>(std::max<std::size_t>(scanBlockBytes / scan.recordSize, 1));
    const std::uint64_t fullBlocks =
        (std::uint64_t{scan.last} - 1) / fullBlock + 1 - (std::uint64_t{scan.first} - 1) / fullBlock;
    const auto wanted = static_cast<unsigned>(
        std::clamp<std::uint64_t>(scan.threads, 1, std::min<std::uint64_t>(fullBlocks, maxScanThreads)));

    // Every buffer is there before any thread starts: no thread allocates.
    // They start at page boundaries, as the file's pages do: the system
    // copies into a buffer that is not aligned like its source at a third
    // less speed.
    const Buffers buffers = buffersFor(wanted, fullBlock, scan.recordSize);
    const unsigned threads = buffers.threads;
    Shared s;
    s.scan = &scan;
    s.readPlace = readPlace;
    s.blockRecords = buffers.blockRecords;
    s.firstBlock = (std::uint64_t{scan.first} - 1) / s.blockRecords;
    adviseSequential(scan.file);
    const std::size_t blockBytes = std::size_t{s.blockRecords} * scan.recordSize;
    std::array<ThreadState, maxScanThreads> states;

    // The calling thread is thread 0. A thread that cannot be started (the
    // system has no room for its stack, or no memory for its start) leaves
    // its share to the others.
    std::array<std::thread, maxScanThreads> started;
    unsigned running = 1;
    for (; running < threads; ++running) {
        try {
            started[running] = std::thread(work, std::ref(s), running, buffers.memory.get() + running * blockBytes,
                                           std::ref(states[running]));
        } catch (const std::system_error&) {
            break;
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    work(s, 0, buffers.memory.get(), states[0]);
    for (unsigned t = 1; t < running; ++t) started[t].join();

    const KeptFailure* lowest = nullptr;
    for (unsigned t = 0; t < running; ++t) {
        const std::optional<KeptFailure>& f = states[t].failure;
        if (f && (lowest == nullptr || f->failure.record < lowest->failure.record)) lowest = &*f;
    }
    if (lowest != nullptr) raiseKept(scan.file, *lowest);
}

}  // namespace brelna::host
