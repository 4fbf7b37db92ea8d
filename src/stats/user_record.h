// SPDX-License-Identifier: MIT
// A record of the board's user file: 1024 bytes without a header, of which
// two fields are read.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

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

// The level of one record, from its 1024 bytes.
inline std::int16_t levelOf(const char* record) {
    const auto low = static_cast<unsigned char>(record[levelOffset]);
    const auto high = static_cast<unsigned char>(record[levelOffset + 1]);
    // Two's complement: the conversion to a signed 16-bit value is modular.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
}

// The two fields of one record, from its 1024 bytes. Kept inline and free of
// the file so that any way of getting at the bytes can use it.
inline UserRecord decodeUserRecord(const char* record) {
    UserRecord r;
    std::memcpy(r.birthDate.data(), record + birthDateOffset, birthDateSize);
    r.level = levelOf(record);
    return r;
}

}  // namespace brelna
