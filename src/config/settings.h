// SPDX-License-Identifier: MIT
// The configuration file BRELNA.CFG: five lines, of which lines 1 to 4 are
// used, each kept as the exact bytes of its line.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <source_location>
#include <string>

#include "core/failure.h"

namespace brelna {

struct Settings {
    std::string boardName;       // line 1, the board's name and telephone number, shown in the footer
    std::string userPrefix;      // line 2, put in front of "USERS.DAT"
    std::string bulletinPrefix;  // line 3, put in front of ".BBS"
    std::string excludeLevel;    // line 4, its numeric value is the exclusion threshold
    // BRELNA.CFG as the failures that concern it name it; null where the
    // settings were not read from the file.
    std::shared_ptr<const FileConcern> configuration;
};

// The longest text a line may hold; a longer one is "Out of string space".
constexpr std::size_t maxTextLength = 32767;

// The most bytes a line may take from the file before its end, NUL bytes
// included though they are dropped; more is "Out of string space" too, so
// that a file of endless NULs (a link to /dev/zero, a huge sparse file) ends
// the run.
constexpr std::size_t maxLineBytes = std::size_t{1} << 20;

// Where the bytes of a text file come from: what is buffered now, and a way
// to get more. refill places bytes in buffer and gives their number (0 at
// the end of the file); a read that fails raises at `where`, the statement
// that asked for the line. It is empty when the buffer already holds
// everything.
struct TextSource {
    const char* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    bool ended = false;  // the physical end or a Ctrl-Z has been met
    std::function<std::size_t(char* buffer, std::size_t capacity, std::source_location where)> refill;
    char* buffer = nullptr;
    std::size_t capacity = 0;
    std::shared_ptr<const FileConcern> file;  // the file the lines are read from, for its failures; null for none
};

// The next line of the source: CR (with a LF after it) ends a line, a CR right
// after LF bytes does not, NUL is dropped, Ctrl-Z is the end of the file.
// Raises "Input past end of file" when there is no line left, and "Out of
// string space" for either limit above; every failure, a refill's too, is
// placed at `where`, the statement that asked for the line.
std::string readTextLine(TextSource& source, std::source_location where = std::source_location::current());

// Reads BRELNA.CFG from the current directory and closes it.
Settings loadSettings();

}  // namespace brelna
