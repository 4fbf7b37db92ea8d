// The board's user file: fixed 1024-byte records without a header, of which
// two fields are read.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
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

// The bytes of a record that hold its two fields: from the birth date to the
// end of the level.
constexpr std::size_t fieldsOffset = birthDateOffset;
constexpr std::size_t fieldsSize = levelOffset + 2 - birthDateOffset;

// The two fields from those bytes, written in place: a scan decodes
// millions of them.
inline void decodeUserFields(const char* fields, UserRecord& into) {
    std::memcpy(into.birthDate.data(), fields, birthDateSize);
    const auto low = static_cast<unsigned char>(fields[levelOffset - fieldsOffset]);
    const auto high = static_cast<unsigned char>(fields[levelOffset - fieldsOffset + 1]);
    // Two's complement: the conversion to a signed 16-bit value is modular.
    into.level = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
}

// The two fields of one record, from its 1024 bytes. Kept inline and free of
// the file so that any way of getting at the bytes can use it.
inline UserRecord decodeUserRecord(const char* record) {
    UserRecord r;
    decodeUserFields(record + fieldsOffset, r);
    return r;
}

// The most records that one readRecords call reads.
constexpr std::size_t recordBatch = 256;

struct UserFileReader {
    files::Handle handle = files::noHandle;
    std::uint32_t records = 0;

    // Opens userPrefix + "USERS.DAT" and fixes the record count.
    void open(std::string_view userPrefix);
    std::uint32_t recordCount() const { return records; }
    // Record n, 1 <= n <= recordCount(); bytes cut off since opening read as 0.
    UserRecord readRecord(std::uint32_t n);
    // Records first, first + 1, ... into `into`, as readRecord reads them,
    // 1 <= first <= recordCount(): as many as `into` holds (up to
    // recordBatch), but none past the last record; gives how many, at least
    // one when `into` is not empty. Where another process holds a
    // record lock over one of them, only record `first` is read, by
    // readRecord, so that a refused read stops the run at its own record
    // after every record before it has been handed on.
    std::size_t readRecords(std::uint32_t first, std::span<UserRecord> into);
    // Closing a closed reader does nothing.
    void close();
};

}  // namespace brelna
