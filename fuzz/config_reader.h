// SPDX-License-Identifier: MIT
// The configuration reader over any bytes, handed over in pieces of any size:
// the lines (or the failure) that an independent reading of the line rules
// gives, no text longer than 32767 bytes, no byte 0 in a text, and once the
// file has ended every further line fails the same way.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "core/failure.h"
#include "config/settings.h"

namespace brelna::fuzz::config_reader {

constexpr int linesRead = 7;  // the five of the configuration, and two more

struct Lines {
    std::vector<std::string> lines;
    std::optional<FailureCode> failure;
};

// How BRELNA.CFG is read, written out straight: Ctrl-Z ends the file and nothing behind it is
// read; a CR ends a line unless LF bytes came right before it (NUL bytes in
// between do not count), and takes a LF after it along; NUL bytes are
// dropped; a line may hold 32767 bytes.
inline Lines referenceLines(std::string_view file) {
    Lines out;
    file = file.substr(0, std::min(file.find('\x1a'), file.size()));
    std::size_t pos = 0;
    for (int k = 0; k < linesRead; ++k) {
        if (pos >= file.size()) {
            out.failure = FailureCode::InputPastEndOfFile;
            return out;
        }
        std::string text;
        bool afterLineFeed = false;
        while (pos < file.size()) {
            const char c = file[pos++];
            if (c == '\r' && !afterLineFeed) {
                if (pos < file.size() && file[pos] == '\n') ++pos;
                break;
            }
            if (c == '\0') continue;
            if (text.size() == 32767) {
                out.failure = FailureCode::OutOfStringSpace;
                return out;
            }
            text += c;
            afterLineFeed = c == '\n';
        }
        out.lines.push_back(text);
    }
    return out;
}

struct Pieces {
    std::string_view bytes;
    std::size_t at = 0;
    std::size_t piece = 1;
};

inline std::size_t refillPiece(Pieces& p, char* buffer, std::size_t capacity) {
    const std::size_t n = std::min({capacity, p.piece, p.bytes.size() - p.at});
    std::copy_n(p.bytes.data() + p.at, n, buffer);
    p.at += n;
    return n;
}

// The first byte chooses how the file is handed over: 0 all at once, else in
// pieces of that many bytes through a 512-byte buffer.
inline void check(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    const std::size_t piece = data[0];
    const std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);
    const Lines expected = referenceLines(file);

    Pieces pieces{file, 0, piece};
    char buffer[512];
    TextSource source;
    if (piece == 0) {
        source.data = file.data();
        source.size = file.size();
    } else {
        source.refill = [&pieces](char* into, std::size_t capacity, std::source_location) {
            return refillPiece(pieces, into, capacity);
        };
        source.buffer = buffer;
        source.capacity = sizeof buffer;
    }
    Lines got;
    try {
        for (int k = 0; k < linesRead; ++k) got.lines.push_back(readTextLine(source));
    } catch (const FatalError& e) {
        got.failure = e.code;
    }
    auto outcome = [](const Lines& l) {
        return std::to_string(l.lines.size()) + " lines, then " +
               (l.failure ? std::string(messageText(*l.failure)) : std::string("nothing"));
    };
    for (std::size_t k = 0; k < got.lines.size(); ++k) {
        const std::string& text = got.lines[k];
        expect(text.size() <= maxTextLength, [&] { return "line " + std::to_string(k + 1) + " is too long"; });
        expect(text.find('\0') == std::string::npos,
               [&] { return "line " + std::to_string(k + 1) + " holds a NUL byte"; });
    }
    expect(!got.failure || *got.failure == FailureCode::InputPastEndOfFile ||
               *got.failure == FailureCode::OutOfStringSpace,
           [&] { return "failure " + std::string(messageText(*got.failure)); });
    expect(got.lines.size() == expected.lines.size() && got.failure == expected.failure, [&] {
        return "read " + outcome(got) + "; the reference " + outcome(expected) + " for \"" +
               shown(std::string(file)) + "\"";
    });
    for (std::size_t k = 0; k < got.lines.size(); ++k)
        expect(got.lines[k] == expected.lines[k], [&] {
            return "line " + std::to_string(k + 1) + " is \"" + shown(got.lines[k]) + "\", the reference \"" +
                   shown(expected.lines[k]) + "\"";
        });
    if (got.failure == FailureCode::InputPastEndOfFile) {
        bool again = false;
        try {
            readTextLine(source);
        } catch (const FatalError& e) {
            again = e.code == FailureCode::InputPastEndOfFile;
        }
        expect(again, "a line after the end of the file did not fail again");
    }
}

}  // namespace brelna::fuzz::config_reader
