// SPDX-License-Identifier: MIT
// The viewer's own file access: reading the bulletin (or a font) whole and
// writing an output file whole, with a readable reason when that fails.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brelna::view {

struct ReadResult {
    bool ok = false;
    std::string bytes;
    bool cut = false;   // the file is longer than the limit; only its start was read
    std::string error;  // the system's reason, when !ok
};

// Reads at most limit bytes of a file; "-" is standard input.
ReadResult readFile(const std::string& path, std::size_t limit);

// Creates or replaces a file with the bytes; false with the system's reason in
// error when that fails (a short write and a failed close included).
bool writeFile(const std::string& path, std::string_view bytes, std::string& error);

// Writes bytes to standard output; false when they could not all be written.
bool writeStandardOutput(std::string_view bytes);

// Whether standard output is a terminal.
bool standardOutputIsTerminal();

}  // namespace brelna::view
