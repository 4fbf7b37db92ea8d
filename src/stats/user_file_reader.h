// The board's user file: fixed 1024-byte records without a header, of which
// two fields are read.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "run/files.h"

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

struct UserFileReader {
    files::Handle handle = files::noHandle;
    std::uint32_t records = 0;

    // Opens userPrefix + "USERS.DAT" and fixes the record count.
    void open(std::string_view userPrefix);
    std::uint32_t recordCount() const { return records; }
    // Record n, 1 <= n <= recordCount(); bytes cut off since opening read as 0.
    UserRecord readRecord(std::uint32_t n);
    // Closing a closed reader does nothing.
    void close();
};

}  // namespace brelna
