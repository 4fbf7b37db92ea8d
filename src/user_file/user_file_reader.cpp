// SPDX-License-Identifier: MIT
#include "user_file/user_file_reader.h"

#include <algorithm>
#include <string>
#include <utility>

#include "host/reads.h"
#include "user_file/user_file_open.h"

namespace brelna {

void UserFileReader::open(std::string_view userPrefix) {
    handle = openUserFile(userPrefix, file);
    // The length is measured once; a partial record at the end does not count.
    // The length is a signed 32-bit quantity, so a file of 2^31 bytes or more
    // gives only its first maxRecords records.
    const std::int64_t length = host::fileLength(handle);
    const std::int64_t whole = std::max<std::int64_t>(length, 0) / recordSize;
    records = static_cast<std::uint32_t>(std::min<std::int64_t>(whole, maxRecords));
}

namespace {

// Every read of the user file fails at this one statement, however it is read.
constexpr std::source_location readStatement = std::source_location::current();

}  // namespace

UserRecord UserFileReader::readRecord(std::uint32_t n) {
    std::array<char, recordSize> buffer;
    const std::int64_t offset = (static_cast<std::int64_t>(n) - 1) * recordSize;
    host::ReadResult r = host::tryReadAt(handle, offset, buffer.data(), buffer.size(), readStatement);
    if (r.refusal) {
        r.refusal->failure.record = n;
        host::raiseKept(handle, *r.refusal);
    }
    // The file may have been shortened since it was opened: what is missing is zero.
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(std::min(r.got, buffer.size())),
              buffer.end(), '\0');
    return decodeUserRecord(buffer.data());
}

void UserFileReader::scan(std::uint32_t first, unsigned threads, host::DecideRecords decide) {
    host::RecordScan s;
    s.file = handle;
    s.recordSize = static_cast<std::size_t>(recordSize);
    s.first = first;
    s.last = records;
    s.threads = threads;
    s.decide = std::move(decide);
    host::scanRecords(s, readStatement);
}

void UserFileReader::close() { host::closeFile(handle); }

}  // namespace brelna
