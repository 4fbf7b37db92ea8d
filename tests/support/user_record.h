// SPDX-License-Identifier: MIT
// The board's user record as every test, fuzz check and benchmark writes
// it: 1024 bytes without a header, the birth date as 9 bytes of text at
// offset 355, the level as a signed 16-bit little-endian number at offset
// 408. Spelled here once, apart from the program's own constants
// (src/stats/user_record.h), so that a field the program reads at the wrong
// offset shows against it. Header-only and free of the test framework, so
// that the benchmarks and the fuzz targets can use it too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brelna::test {

constexpr std::size_t userRecordBytes = 1024;
constexpr std::size_t birthDateAt = 355;
constexpr std::size_t birthDateBytes = 9;
constexpr std::size_t levelAt = 408;

// The two fields of one user record that the program reads.
struct User {
    std::string birthDate;  // its first 9 bytes; a shorter text is padded with blanks
    std::int16_t level = 10;
};

// The level whose two bytes lie in the file as `low`, then `high`.
constexpr std::int16_t levelOfBytes(unsigned char low, unsigned char high) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
}

// Writes the birth date (see User) and the level into the record of 1024
// bytes at `record`, leaving its other bytes as they are.
inline void putUser(char* record, std::string_view birthDate, std::int16_t level) {
    const std::size_t n = std::min(birthDate.size(), birthDateBytes);
    std::copy_n(birthDate.data(), n, record + birthDateAt);
    std::fill_n(record + birthDateAt + n, birthDateBytes - n, ' ');
    const auto word = static_cast<std::uint16_t>(level);
    record[levelAt] = static_cast<char>(word & 0xFF);
    record[levelAt + 1] = static_cast<char>(word >> 8);
}

inline void putUser(char* record, const User& user) { putUser(record, user.birthDate, user.level); }

// Record n (counted from 1) of the bytes of a user file.
inline char* recordIn(std::string& userFileBytes, std::size_t n) {
    return userFileBytes.data() + (n - 1) * userRecordBytes;
}

// One record of the user, its other bytes `fill`.
inline std::string userRecord(const User& user, char fill = 'x') {
    std::string record(userRecordBytes, fill);
    putUser(record.data(), user);
    return record;
}

// A user file of these users, one record each, in order, the other bytes of
// every record `fill`.
inline std::string userFile(const std::vector<User>& users, char fill = 'x') {
    std::string bytes;
    bytes.reserve(users.size() * userRecordBytes);
    for (const User& u : users) bytes += userRecord(u, fill);
    return bytes;
}

// The two fields as they lie in the record of 1024 bytes at `record`.
inline std::string_view birthDateIn(const char* record) { return {record + birthDateAt, birthDateBytes}; }
inline std::int16_t levelIn(const char* record) {
    return levelOfBytes(static_cast<unsigned char>(record[levelAt]), static_cast<unsigned char>(record[levelAt + 1]));
}

}  // namespace brelna::test
