// SPDX-License-Identifier: MIT
// The tally and the figures over any user-file bytes with any line 4, as a
// run scans the file, against a reference that decides every record with the
// exact numeric reference and works out every figure as an exact fraction
// rounded once:
// the same failure ("Overflow" or "Type mismatch", nothing else), or the same
// counts (summing to the total), the same binary32 percentages, largest
// percentage and scale, and the same bar lengths, each from 0 to 38.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "exact.h"
#include "reference_numeric.h"
#include "core/failure.h"
#include "host/open_files.h"
#include "config/settings.h"
#include "user_file/user_tally.h"
#include "user_file/user_file_reader.h"
#include "support/user_record.h"

namespace brelna::fuzz::tally {

struct Figures {
    std::optional<FailureCode> failure;
    std::array<std::int64_t, 14> count{};
    std::int64_t total = 0;
    std::array<float, 13> percent{};
    float maxPercent = 0;
    float scale = 0;
    std::array<int, 13> barLength{};
};

// A double stored in single precision: the nearest binary32, ties to even;
// beyond the format it overflows.
inline std::optional<float> single(double v) {
    const Fraction f = exactly(v);
    const Rounded r = roundExact(f.num, f.den, binary32);
    if (r.beyond) return std::nullopt;
    const auto magnitude = static_cast<float>(valueOf(r));  // exact: it is a binary32 value
    return f.negative ? -magnitude : magnitude;
}

// a / b rounded once to binary32, for a >= 0 and b > 0 given as fractions.
inline float quotientSingle(const Fraction& a, const Fraction& b) {
    return static_cast<float>(valueOf(roundExact(times(a.num, b.den), times(a.den, b.num), binary32)));
}

inline Figures reference(std::string_view line4, const std::vector<UserRecord>& records) {
    Figures out;
    out.total = static_cast<std::int64_t>(records.size());
    double threshold = 0;
    for (std::size_t n = 0; n < records.size(); ++n) {
        if (n == 0) {
            const NumericOutcome t = referenceNumericValue(line4);
            if (t.failure) {
                out.failure = t.failure;
                return out;
            }
            threshold = t.value;
        }
        const UserRecord& r = records[n];
        if (r.level >= threshold) {
            --out.total;
            continue;
        }
        const NumericOutcome v = referenceNumericValue(std::string_view(r.birthDate.data(), r.birthDate.size()));
        if (v.failure) {
            out.failure = v.failure;
            return out;
        }
        const std::optional<float> month = single(v.value);
        if (!month) {
            out.failure = FailureCode::Overflow;
            return out;
        }
        int index = 13;
        for (int m = 1; m <= 12; ++m)
            if (*month == static_cast<float>(m)) index = m;
        ++out.count[static_cast<std::size_t>(index)];
    }
    if (out.total == 0) {  // 0 / 0 at the first percentage
        out.failure = FailureCode::Overflow;
        return out;
    }
    const Fraction total{Big(static_cast<std::uint64_t>(out.total)), Big(1)};
    for (std::size_t m = 1; m <= 12; ++m)
        out.percent[m] = quotientSingle({Big(static_cast<std::uint64_t>(out.count[m]) * 100), Big(1)}, total);
    out.maxPercent = out.percent[1];
    for (std::size_t m = 2; m <= 12; ++m)
        if (out.percent[m] > out.maxPercent) out.maxPercent = out.percent[m];
    if (out.maxPercent == 0) {  // 0 / 0 at the first bar
        out.failure = FailureCode::Overflow;
        return out;
    }
    out.scale = quotientSingle(exactly(out.maxPercent), {Big(38), Big(1)});
    const Fraction scale = exactly(out.scale);
    for (std::size_t m = 1; m <= 12; ++m) {
        const Fraction p = exactly(out.percent[m]);
        out.barLength[m] = static_cast<int>(divideSmallQuotient(times(p.num, scale.den), times(p.den, scale.num)).quotient);
    }
    return out;
}

inline std::string describe(const Figures& f) {
    if (f.failure) return std::string(messageText(*f.failure));
    std::string s = "total " + std::to_string(f.total) + ", counts";
    for (std::size_t m = 1; m <= 13; ++m) s += " " + std::to_string(f.count[m]);
    s += ", bars";
    for (std::size_t m = 1; m <= 12; ++m) s += " " + std::to_string(f.barLength[m]);
    return s;
}

// A directory of its own for the user file, named within the 8.3 rules, and
// removed when the process ends.
struct ScratchDirectory {
    std::string path;
    ScratchDirectory() {
        char name[] = "/dev/shm/BFXXXXXX";
        if (::mkdtemp(name) == nullptr) propertyFailed("cannot make a directory for the user file");
        path = name;
    }
    ~ScratchDirectory() {
        std::remove((path + "/USERS.DAT").c_str());
        std::remove(path.c_str());
    }
};
inline const std::string& scratchDirectory() {
    static const ScratchDirectory dir;
    return dir.path;
}

// The first byte: bit 0 set takes the user file as raw 1024-byte records;
// clear, every 11 bytes are one record's birth date and level, put in a
// record whose other bytes are the first byte again. The second byte is the
// length of line 4, whose bytes follow; the rest is the user file. The
// program scans the file as a run does: tallyUsers over USERS.DAT.
inline void check(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return;
    const bool raw = (data[0] & 1) != 0;
    const std::size_t line4Size = std::min<std::size_t>(data[1], size - 2);
    const std::string line4(reinterpret_cast<const char*>(data + 2), line4Size);
    const char* rest = reinterpret_cast<const char*>(data + 2 + line4Size);
    const std::size_t restSize = size - 2 - line4Size;

    std::string file;
    if (raw) {
        file.assign(rest, restSize);
    } else {
        file.reserve(restSize / 11 * test::userRecordBytes);
        for (std::size_t at = 0; at + 11 <= restSize; at += 11) {
            const std::size_t start = file.size();
            file.append(test::userRecordBytes, static_cast<char>(data[0]));
            test::putUser(file.data() + start, std::string_view(rest + at, test::birthDateBytes),
                          test::levelOfBytes(static_cast<unsigned char>(rest[at + 9]),
                                             static_cast<unsigned char>(rest[at + 10])));
        }
    }
    // The two fields of every whole record, read here by the test support's
    // offsets, not the program's.
    std::vector<UserRecord> records;
    for (std::size_t at = 0; at + test::userRecordBytes <= file.size(); at += test::userRecordBytes) {
        UserRecord r;
        const std::string_view date = test::birthDateIn(file.data() + at);
        std::copy(date.begin(), date.end(), r.birthDate.begin());
        r.level = test::levelIn(file.data() + at);
        records.push_back(r);
    }
    const Figures expected = reference(line4, records);

    const std::string path = scratchDirectory() + "/USERS.DAT";
    if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
        const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
        if (std::fclose(out) != 0 || !written) propertyFailed("cannot write " + path);
    } else {
        propertyFailed("cannot write " + path);
    }
    // Scanned from its own directory, as a run does with an empty line 2: the
    // working directory's parts are not looked up, only the file's name.
    Settings settings;
    settings.excludeLevel = line4;
    Figures got;
    MonthTally t;
    const int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (here < 0 || ::chdir(scratchDirectory().c_str()) != 0) propertyFailed("cannot enter " + scratchDirectory());
    try {
        t = tallyUsers(settings);
    } catch (const FatalError& e) {
        got.failure = e.code;
        // As the reporter does: a failure in the scan leaves the user file open.
        while (host::anyOpen()) host::closeFirstOpen();
    }
    if (::fchdir(here) != 0) propertyFailed("cannot go back to the working directory");
    ::close(here);
    expect(!host::anyOpen(), "a file was left open");
    if (!got.failure) {
        got.count = t.count;
        got.total = t.total;
        got.percent = t.percent;
        got.maxPercent = t.maxPercent;
        got.scale = t.scale;
        got.barLength = t.barLength;
    }
    auto where = [&] { return "line 4 \"" + shown(line4) + "\", " + std::to_string(records.size()) + " records: "; };

    expect(!got.failure || *got.failure == FailureCode::Overflow || *got.failure == FailureCode::TypeMismatch,
           [&] { return where() + "failed with " + std::string(messageText(*got.failure)); });
    expect(got.failure == expected.failure,
           [&] { return where() + "gave " + describe(got) + ", the reference " + describe(expected); });
    if (got.failure) return;

    std::int64_t sum = 0;
    for (std::size_t m = 1; m <= 13; ++m) sum += got.count[m];
    expect(sum == got.total, [&] { return where() + "the counts do not sum to the total: " + describe(got); });
    bool same = got.count == expected.count && got.total == expected.total && got.barLength == expected.barLength &&
                std::bit_cast<std::uint32_t>(got.maxPercent) == std::bit_cast<std::uint32_t>(expected.maxPercent) &&
                std::bit_cast<std::uint32_t>(got.scale) == std::bit_cast<std::uint32_t>(expected.scale);
    for (std::size_t m = 1; m <= 12; ++m)
        same = same && std::bit_cast<std::uint32_t>(got.percent[m]) == std::bit_cast<std::uint32_t>(expected.percent[m]);
    expect(same, [&] { return where() + "gave " + describe(got) + ", the reference " + describe(expected); });
    bool longest = false;
    for (std::size_t m = 1; m <= 12; ++m) {
        expect(got.barLength[m] >= 0 && got.barLength[m] <= 38,
               [&] { return where() + "a bar of " + std::to_string(got.barLength[m]) + " cells"; });
        longest = longest || got.barLength[m] >= 37;
    }
    expect(longest, [&] { return where() + "no bar of 37 or 38 cells"; });
}

}  // namespace brelna::fuzz::tally
