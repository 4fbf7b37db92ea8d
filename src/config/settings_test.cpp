// SPDX-License-Identifier: MIT
#include "config/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/failure.h"

namespace brelna {
namespace {

using namespace std::string_literals;

// Reads five lines as loading the configuration does; either the lines or the failure.
struct Outcome {
    // Filled up to the first failure, so a case can check which lines were read before it.
    std::vector<std::string> lines;
    std::optional<FailureCode> failure;
};

// Feeds the bytes in small pieces, so that line ends that straddle a refill
// are exercised too.
struct Chunks {
    // A copy of the input and the offset of the next byte to hand out; the refill lambda holds it
    // by reference, so it must outlive the reads.
    std::string bytes;
    std::size_t at = 0;
};

// Gives at most three bytes, fewer at the end and 0 once all are given, which readTextLine takes
// as the end of the file. For "a\r\n\nb\r\nc" the pieces are "a\r\n", "\nb\r" and "\nc": the
// second CR is the last byte of its piece, so its LF is found only after another refill.
std::size_t refillChunk(Chunks& c, char* buffer, std::size_t capacity) {
    const std::size_t n = std::min({capacity, std::size_t{3}, c.bytes.size() - c.at});
    c.bytes.copy(buffer, n, c.at);
    c.at += n;
    return n;
}

Outcome readFive(const std::string& bytes, bool inPieces) {
    Outcome out;
    Chunks chunks{bytes};
    // Larger than the three bytes of a piece, so the piece size and not the capacity sets where
    // the splits fall.
    char buffer[8];
    TextSource source;
    if (inPieces) {
        source.refill = [&chunks](char* into, std::size_t capacity, std::source_location) {
            return refillChunk(chunks, into, capacity);
        };
        source.buffer = buffer;
        source.capacity = sizeof buffer;
    } else {
        // With refill left empty the buffer is the whole file, and reaching its size is the end.
        source.data = bytes.data();
        source.size = bytes.size();
    }
    try {
        // A line is added only after readTextLine returns, so the one that fails leaves nothing in
        // the list and the loop stops there.
        for (int i = 0; i < 5; ++i) out.lines.push_back(readTextLine(source));
    } catch (const FatalError& e) {
        out.failure = e.code;
    }
    return out;
}

struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;  // the lines read before the end (all five when no failure)
    std::optional<FailureCode> failure;
};

// Must stand before the case table: objects of one source file are initialized in order, and the
// table copies this string while it is built.
const std::string longLine(maxTextLength, 'L');

// Built by count, since a NUL in a plain literal would end the string when it is converted.
std::string nuls(std::size_t n) { return std::string(n, '\0'); }

// Literals with a NUL inside carry the s suffix, or they would be cut at it; "\x1a" is split from
// the "a" behind it, which would otherwise be read as another hex digit. The longest text with
// NULs takes 32767 + 1015809 = 1048576 bytes and passes, and one more NUL is refused. The count
// starts again with each line, so five full lines pass too. After "a\n\n" the first CR is text and
// clears the line feed state, so the second CR ends the line.
const Case cases[] = {
    {"empty file", "", {}, FailureCode::InputPastEndOfFile},
    {"Ctrl-Z first", "\x1a" "a\r\nb\r\nc\r\nd\r\ne\r\n", {}, FailureCode::InputPastEndOfFile},
    {"four lines with a last line end", "a\r\nb\r\nc\r\nd\r\n", {"a", "b", "c", "d"},
     FailureCode::InputPastEndOfFile},
    {"four lines without a last line end", "a\r\nb\r\nc\r\nd", {"a", "b", "c", "d"},
     FailureCode::InputPastEndOfFile},
    {"LF-only endings are one line", "a\nb\nc\nd\ne\n", {"a\nb\nc\nd\ne\n"}, FailureCode::InputPastEndOfFile},
    {"CR-only endings", "a\rb\rc\rd\re\r", {"a", "b", "c", "d", "e"}, std::nullopt},
    {"fifth line ends at the end of the file", "a\r\nb\r\nc\r\nd\r\ne", {"a", "b", "c", "d", "e"},
     std::nullopt},
    {"CR LF then Ctrl-Z", "a\r\nb\r\nc\r\nd\r\ne\r\n\x1a", {"a", "b", "c", "d", "e"}, std::nullopt},
    {"Ctrl-Z ends the file inside a line", "a\r\nb\r\nc\x1axx\r\nd\r\ne\r\n", {"a", "b", "c"},
     FailureCode::InputPastEndOfFile},
    {"CR LF CR LF gives an empty line", "a\r\n\r\nc\r\nd\r\ne\r\n", {"a", "", "c", "d", "e"}, std::nullopt},
    {"LF after CR LF starts the next line", "a\r\n\nb\r\nc\r\nd\r\ne\r\n", {"a", "\nb", "c", "d", "e"},
     std::nullopt},
    {"CR right after LF is text", "a\n\rb\r\nc\r\nd\r\ne\r\nf\r\n", {"a\n\rb", "c", "d", "e", "f"},
     std::nullopt},
    {"CR right after several LF is text", "a\n\n\r\rb\r\nc\r\nd\r\ne\r\n", {"a\n\n\r", "b", "c", "d", "e"},
     std::nullopt},
    {"CR starting a line ends it", "\r\r\n\r\n\r\n\r\n", {"", "", "", "", ""}, std::nullopt},
    {"CR then another byte", "a\rb\r\nc\r\nd\r\ne\r\n", {"a", "b", "c", "d", "e"}, std::nullopt},
    {"NUL inside a line is dropped", "a\r\nC:\\B\0BS\\\r\nc\r\nd\r\ne\r\n"s, {"a", "C:\\BBS\\", "c", "d", "e"},
     std::nullopt},
    {"a line of NUL only is empty", "\0\r\nb\r\nc\r\nd\r\ne\r\n"s, {"", "b", "c", "d", "e"}, std::nullopt},
    {"blanks are kept", " a \r\n\tb \r\n BDAY \r\n 100\r\ne\r\n", {" a ", "\tb ", " BDAY ", " 100", "e"},
     std::nullopt},
    {"high and control bytes are text", "\x01\xff\r\n\x80\x1b\r\nc\r\nd\r\ne\r\n", {"\x01\xff", "\x80\x1b", "c", "d", "e"},
     std::nullopt},
    {"a sixth line of any bytes", "a\r\nb\r\nc\r\nd\r\ne\r\n\x1a\0\xff\r\r\n"s, {"a", "b", "c", "d", "e"},
     std::nullopt},
    {"a line of exactly 32767 bytes", "a\r\n" + longLine + "\r\nc\r\nd\r\ne\r\n", {"a", longLine, "c", "d", "e"},
     std::nullopt},
    {"NUL bytes do not count toward the length", "a\r\n" + longLine + std::string(5, '\0') + "\r\nc\r\nd\r\ne\r\n",
     {"a", longLine, "c", "d", "e"}, std::nullopt},
    {"a line over 32767 bytes", "a\r\n" + longLine + "L\r\nc\r\nd\r\ne\r\n", {"a"}, FailureCode::OutOfStringSpace},
    {"a line of 1 MiB of NUL bytes is empty", "a\r\n" + nuls(maxLineBytes) + "\r\nc\r\nd\r\ne\r\n",
     {"a", "", "c", "d", "e"}, std::nullopt},
    {"a line of one NUL byte more", "a\r\n" + nuls(maxLineBytes + 1) + "\r\nc\r\nd\r\ne\r\n", {"a"},
     FailureCode::OutOfStringSpace},
    {"the longest text and NULs up to 1 MiB",
     "a\r\n" + longLine + nuls(maxLineBytes - maxTextLength) + "\r\nc\r\nd\r\ne\r\n", {"a", longLine, "c", "d", "e"},
     std::nullopt},
    {"the longest text and NULs over 1 MiB", "a\r\n" + nuls(maxLineBytes - maxTextLength) + longLine + "\0\r\nc\r\n"s,
     {"a"}, FailureCode::OutOfStringSpace},
    {"every line has 1 MiB of its own", nuls(maxLineBytes) + "\r" + nuls(maxLineBytes) + "\r\n" + nuls(maxLineBytes) +
     "\r\n" + nuls(maxLineBytes) + "\r\n" + nuls(maxLineBytes), {"", "", "", "", ""}, std::nullopt},
    {"NULs over 1 MiB up to the end of the file", "a\r\nb\r\nc\r\nd\r\n" + nuls(maxLineBytes + 1),
     {"a", "b", "c", "d"}, FailureCode::OutOfStringSpace},
};

TEST(ConfigurationLines, FollowTheByteRules) {
    for (const Case& c : cases) {
        // Both ways of feeding must give the same result; a difference points to state lost at a
        // refill.
        for (bool inPieces : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (inPieces ? " (read in pieces)" : ""));
            const Outcome out = readFive(c.bytes, inPieces);
            // Compared for failing cases too: the lines before the failure must be intact.
            EXPECT_EQ(out.lines, c.lines);
            EXPECT_EQ(out.failure, c.failure);
        }
    }
}

// A file of nothing but NUL bytes, as /dev/zero gives them: the line stops
// once it has taken 1 MiB, at the statement of the text limit. The source
// ends after 16 MiB so that a reader without the limit returns instead of
// reading forever.
std::size_t refillNuls(std::size_t& given, char* buffer, std::size_t capacity) {
    // Each call fills the whole buffer, so `given` counts what was handed over and shows the test
    // below how far the reader went.
    if (given >= 16 * maxLineBytes) return 0;
    std::fill(buffer, buffer + capacity, '\0');
    given += capacity;
    return capacity;
}

TEST(ConfigurationLines, EndlessNulBytesEndTheLine) {
    std::size_t given = 0;
    char buffer[512];
    TextSource source;
    source.refill = [&given](char* into, std::size_t capacity, std::source_location) {
        return refillNuls(given, into, capacity);
    };
    source.buffer = buffer;
    source.capacity = sizeof buffer;
    // Either limit is placed at the statement that asked for the line.
    const std::source_location asked = std::source_location::current();
    // Keeps a copy of the exception beyond its handler, because the second half of the test
    // compares its place with that of the text limit.
    std::optional<FatalError> failure;
    try {
        // The location is passed explicitly; the default would be the line of each call, and the
        // two failures could not be compared.
        readTextLine(source, asked);
    } catch (const FatalError& e) {
        failure = e;
    }
    // Stops the test here if nothing was raised, since the lines below read through the optional.
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->code, FailureCode::OutOfStringSpace);
    EXPECT_EQ(failure->place.fileNumber, placeOf(asked).fileNumber);
    EXPECT_EQ(failure->place.line, placeOf(asked).line);
    EXPECT_GT(given, maxLineBytes);
    // 1 MiB is 2048 buffers of 512 bytes. The reader must look at the next byte to know that it is
    // no line end, which costs one more refill, so `given` ends at 1048576 + 512 and no further.
    EXPECT_LE(given, maxLineBytes + sizeof buffer) << "read on past the limit";

    // 32768 bytes, one over the text limit and far below the byte limit, so only the text limit
    // can stop it. The source points into this string, which must outlive the read.
    const std::string tooLong = longLine + "L";
    TextSource text;
    text.data = tooLong.data();
    text.size = tooLong.size();
    try {
        readTextLine(text, asked);
        ADD_FAILURE() << "a text over the limit was read";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.place.fileNumber, failure->place.fileNumber);
        EXPECT_EQ(e.place.line, failure->place.line) << "both limits stop the line at one statement";
    }
}

// The first read stops at the Ctrl-Z without taking it and sets `ended`. From then on the end is
// reported without looking at the buffer, and a failed read does not clear that, so the second
// attempt fails like the first.
TEST(ConfigurationLines, EveryReadAfterTheEndFails) {
    const std::string bytes = "only\x1a";
    TextSource source;
    source.data = bytes.data();
    source.size = bytes.size();
    EXPECT_EQ(readTextLine(source), "only");
    for (int i = 0; i < 2; ++i) EXPECT_THROW(readTextLine(source), FatalError);
}

}  // namespace
}  // namespace brelna
