// SPDX-License-Identifier: MIT
// A scan of a file of fixed-size records that reads whole blocks of records
// with pread, on a few threads for a large file, and hands each block to a
// decision in record order within the block. Its cost does not depend on
// how the page cache happens to hold the file, and what it reports is what a
// scan of one record after another would report: the failure at the lowest
// record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/failure.h"
#include "host/open_files.h"

namespace brelna::host {

// A block: whole records, 256 records of the user file's 1024 bytes. On one
// CPU, 128 KiB blocks measured 15% slower (a lock probe and a read per
// block); larger ones no faster; each thread holds one. Smaller blocks are
// only for a shortage of memory.
constexpr std::size_t scanBlockBytes = std::size_t{256} << 10;

// At most this many threads read a file; more measured no faster.
constexpr unsigned maxScanThreads = 8;

// Below this size a file is read by the calling thread alone, one block
// after the other: starting threads would cost more than they save (they
// measured even at about 5 MiB).
constexpr std::int64_t threadedScanBytes = std::int64_t{4} << 20;

// How many CPUs this process may run on; 1 when that cannot be told.
unsigned usableCpus();

// The threads for a file of this many bytes: 1 below threadedScanBytes,
// else as many as the CPUs the process may run on, at most maxScanThreads.
unsigned scanThreadsFor(std::int64_t bytes);

// Decides `count` records, numbered first, first + 1, ..., whose bytes lie
// one after the other in `records`, in record order, and stops at the first
// that fails: its failure, with that record set, as a value. `thread`
// (0 .. threads - 1) names the thread that calls it, so that each thread can
// keep its own counts. It throws nothing: it is called on other threads.
using DecideRecords = std::function<std::optional<FatalError>(unsigned thread, std::uint32_t first,
                                                              const char* records, std::size_t count)>;

struct RecordScan {
    Handle file = noHandle;
    std::size_t recordSize = 0;
    std::uint32_t first = 1;  // records first .. last, counted from 1
    std::uint32_t last = 0;
    unsigned threads = 1;     // 1: the calling thread alone
    DecideRecords decide;
};

// Reads records first .. last of the file and hands them to decide. Bytes
// past the file's end (it was truncated meanwhile) read as zero. A record lock of
// another process over a block stands at the record that holds the lock's
// first byte, after the records before it are decided; a read of a block
// that fails otherwise sends that block through one record at a time. Either
// way the failure is found at its own record, which it names. Every failure
// stays a value (a KeptFailure) on the thread that met it; when every thread
// has stopped (each stops once a failure at a lower record is known), the
// failure of the lowest record, if any, is raised here with raiseKept: a
// failed read ends as a raising read does, and is placed at `readPlace`. When
// memory is short the scan makes do with fewer threads and smaller blocks,
// down to one record at a time on the calling thread, with the same result;
// std::bad_alloc only when not even one record's buffer can be had.
void scanRecords(const RecordScan& scan, std::source_location readPlace);

}  // namespace brelna::host
