// The board's user file: fixed 1024-byte records without a header, of which
// two fields are read.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "run/files.h"
#include "run/record_scan.h"

namespace brelna {

constexpr std::int64_t recordSize = 1024;
constexpr std::size_t birthDateOffset = 355;
constexpr std::size_t birthDateSize = 9;
constexpr std::size_t levelOffset = 408;
// The length of a file is a signed 32-bit quantity: at most this many records.
constexpr std::uint32_t maxRecords = 2097151;

struct UserRecord {
    std::array<char, birthDateSize> birthDate{};  // all 9 bytes as stored
    std::int16_t level = 0;                       // little-endian at offset 408
};

// The two fields of one record, from its 1024 bytes. Kept inline and free of
// the file so that any way of getting at the bytes can use it.
inline UserRecord decodeUserRecord(const char* record) {
    UserRecord r;
    std::memcpy(r.birthDate.data(), record + birthDateOffset, birthDateSize);
    const auto low = static_cast<unsigned char>(record[levelOffset]);
    const auto high = static_cast<unsigned char>(record[levelOffset + 1]);
    // Two's complement: the conversion to a signed 16-bit value is modular.
    r.level = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    return r;
}

struct UserFileReader {
    files::Handle handle = files::noHandle;
    std::uint32_t records = 0;

    // Opens userPrefix + "USERS.DAT" and fixes the record count.
    void open(std::string_view userPrefix);
    std::uint32_t recordCount() const { return records; }
    // Record n, 1 <= n <= recordCount(); bytes cut off since opening read as 0.
    UserRecord readRecord(std::uint32_t n);
    // Records first .. recordCount(), read a block at a time on `threads`
    // threads and handed to decide (files::scanRecords), with every failure
    // of a read placed where readRecord places it: the failure of the lowest
    // record is raised once every thread has stopped.
    void scan(std::uint32_t first, unsigned threads, files::DecideRecords decide, void* context);
    // Closing a closed reader does nothing.
    void close();
};

}  // namespace brelna
