// SPDX-License-Identifier: MIT
#include "config/settings.h"

#include "config/configuration_file.h"
#include "core/failure.h"
#include "host/files.h"

namespace brelna {
namespace {

constexpr char ctrlZ = 26;

// The next byte, without taking it; -1 at the end of the file.
int peekByte(TextSource& s, std::source_location where) {
    if (s.ended) return -1;
    if (s.pos == s.size) {
        if (!s.refill) return -1;
        s.size = s.refill(s.buffer, s.capacity, where);
        s.data = s.buffer;
        s.pos = 0;
        if (s.size == 0) return -1;
    }
    return static_cast<unsigned char>(s.data[s.pos]);
}

// A line that cannot be read: it concerns the source's file, being read.
[[noreturn]] void raiseLine(const TextSource& s, FailureCode code, std::source_location where) {
    reraise(failureAt(code, placeOf(where), Action::Reading, s.file));
}

}  // namespace

std::string readTextLine(TextSource& source, std::source_location where) {
    int c = peekByte(source, where);
    if (c < 0 || c == ctrlZ) {
        source.ended = true;
        raiseLine(source, FailureCode::InputPastEndOfFile, where);
    }
    std::string text;
    std::size_t taken = 0;       // the line's bytes before its end, NULs included
    bool afterLineFeed = false;  // a CR right after LF bytes is text, not a line end
    for (;;) {
        c = peekByte(source, where);
        if (c < 0) {
            source.ended = true;
            return text;
        }
        if (c == ctrlZ) {  // the end of the file: neither it nor anything behind it is read
            source.ended = true;
            return text;
        }
        const bool lineEnd = c == '\r' && !afterLineFeed;
        // Either limit stops the line before the byte over it is taken.
        if (!lineEnd && (taken == maxLineBytes || (c != 0 && text.size() == maxTextLength)))
            raiseLine(source, FailureCode::OutOfStringSpace, where);
        ++source.pos;
        if (lineEnd) {
            if (peekByte(source, where) == '\n') ++source.pos;
            return text;
        }
        ++taken;
        if (c == 0) continue;
        afterLineFeed = c == '\n';
        text.push_back(static_cast<char>(c));
    }
}

Settings loadSettings() {
    std::shared_ptr<FileConcern> concern;
    host::Handle handle = openConfiguration(concern);
    char buffer[host::bufferSize];
    TextSource source;
    // A failed read is placed at the statement that asked for the line.
    source.refill = [&handle](char* into, std::size_t capacity, std::source_location where) {
        return host::readNext(handle, into, capacity, where);
    };
    source.buffer = buffer;
    source.capacity = sizeof buffer;
    source.file = concern;

    Settings settings;
    settings.configuration = concern;
    settings.boardName = readTextLine(source);
    settings.userPrefix = readTextLine(source);
    settings.bulletinPrefix = readTextLine(source);
    settings.excludeLevel = readTextLine(source);
    readTextLine(source);
    host::closeFile(handle);
    return settings;
}

}  // namespace brelna
