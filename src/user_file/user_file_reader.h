// SPDX-License-Identifier: MIT
// Reading the board's user file: its records one at a time, or a block at a
// time on several threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/failure.h"
#include "host/files.h"
#include "host/record_scan.h"
#include "stats/user_record.h"

namespace brelna {

struct UserFileReader {
    host::Handle handle = host::noHandle;
    std::uint32_t records = 0;
    // The user file as the failures that concern it name it (set by open).
    std::shared_ptr<FileConcern> file;

    // Opens userPrefix + "USERS.DAT" and fixes the record count.
    void open(std::string_view userPrefix);
    std::uint32_t recordCount() const { return records; }
    // Record n, 1 <= n <= recordCount(); bytes truncated since opening read as 0.
    // A failed read names record n.
    UserRecord readRecord(std::uint32_t n);
    // Records first .. recordCount(), read a block at a time on `threads`
    // threads and handed to decide (host::scanRecords), with every failure
    // of a read placed where readRecord places it and naming its record: the
    // failure of the lowest record is raised once every thread has stopped.
    void scan(std::uint32_t first, unsigned threads, host::DecideRecords decide);
    // Closing a closed reader does nothing.
    void close();
};

}  // namespace brelna
