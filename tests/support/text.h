// SPDX-License-Identifier: MIT
// Texts in the tests, unit and end-to-end alike: the lines of a text, and a
// text with its control bytes spelled out for a failure message. Header-only.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace brelna::test {

// The lines of a text, each with its CR LF (the last without, if it has none).
inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end + 2 - start));
        start = end + 2;
    }
    return lines;
}

// The text in double quotes, every byte outside printable ASCII as \xHH.
inline std::string shown(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 32 && b < 127) {
            out += c;
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", b);
            out += code;
        }
    }
    return out + "\"";
}

}  // namespace brelna::test
