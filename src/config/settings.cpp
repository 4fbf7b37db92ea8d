#include "config/settings.h"

#include "config/configuration_file.h"
#include "core/failure.h"
#include "host/files.h"

namespace brelna {
namespace {

constexpr char ctrlZ = 26;

// The next byte, without taking it; -1 at the end of the file.
int peekByte(TextSource& s) {
    if (s.ended) return -1;
    if (s.pos == s.size) {
        if (s.refill == nullptr) return -1;
        s.size = s.refill(s.context, s.buffer, s.capacity);
        s.data = s.buffer;
        s.pos = 0;
        if (s.size == 0) return -1;
    }
    return static_cast<unsigned char>(s.data[s.pos]);
}

}  // namespace

std::string readTextLine(TextSource& source) {
    int c = peekByte(source);
    if (c < 0 || c == ctrlZ) {
        source.ended = true;
        raiseFailure(FailureCode::InputPastEndOfFile);
    }
    std::string text;
    std::size_t taken = 0;       // the line's bytes before its end, NULs included
    bool afterLineFeed = false;  // a CR right after LF bytes is text, not a line end
    for (;;) {
        c = peekByte(source);
        if (c < 0) {
            source.ended = true;
            return text;
        }
        if (c == ctrlZ) {  // the end of the file: neither it nor anything behind it is read
            source.ended = true;
            return text;
        }
        const bool lineEnd = c == '\r' && !afterLineFeed;
        // Either limit stops the line at this one statement, before the byte
        // over it is taken.
        if (!lineEnd && (taken == maxLineBytes || (c != 0 && text.size() == maxTextLength)))
            raiseFailure(FailureCode::OutOfStringSpace);
        ++source.pos;
        if (lineEnd) {
            if (peekByte(source) == '\n') ++source.pos;
            return text;
        }
        ++taken;
        if (c == 0) continue;
        afterLineFeed = c == '\n';
        text.push_back(static_cast<char>(c));
    }
}

namespace {

std::size_t refillFromFile(void* context, char* buffer, std::size_t capacity) {
    return host::readNext(*static_cast<host::Handle*>(context), buffer, capacity);
}

}  // namespace

Settings loadSettings() {
    std::shared_ptr<FileConcern> concern;
    host::Handle handle = openConfiguration(concern);
    char buffer[host::bufferSize];
    TextSource source;
    source.refill = refillFromFile;
    source.context = &handle;
    source.buffer = buffer;
    source.capacity = sizeof buffer;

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
