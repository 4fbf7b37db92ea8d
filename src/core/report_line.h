// SPDX-License-Identifier: MIT
// The two lines a failure is told in, each with its formatter and its
// parser, so that the program that writes them and the wrapper that reads
// them share one form:
//
// - the report line on standard output: CR LF, "<message> in module
//   BRELNA10 at address XXXX:XXXX", CR LF;
// - the channel line, written only to the descriptor that BRELNA_REPORT_FD
//   names, right after each report line: what the failure concerns, as
//   "brelna-report" and key=value fields (docs/report-channel.md).
//
// The formatters allocate nothing: the reporter uses them when memory has
// run out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/failure.h"

namespace brelna {

extern const char* const moduleName;  // "BRELNA10"

// ---- The report line -------------------------------------------------------

// The report line, made in place.
struct ReportText {
    std::array<char, 96> bytes{};
    std::size_t size = 0;
    std::string_view view() const { return {bytes.data(), size}; }
};
ReportText reportText(const FatalError& error);
// The same line as a string.
std::string reportLine(const FatalError& error);

// The failure (code and place) of a report line's text, without its CR LF
// ("Disk full in module BRELNA10 at address 0A3C:0107"); none when it is not
// exactly that, with one of the program's messages.
std::optional<FatalError> parseReport(std::string_view text);
bool isReportText(std::string_view text);
// The length of the longest report text (without its CR LF): a longer line
// is none.
std::size_t longestReportText();

// ---- The channel line ------------------------------------------------------

// The words of the fields, as the line spells them.
std::string_view subjectWord(Subject subject);  // none, configuration, user-file, bulletin
std::string_view actionWord(Action action);     // none, naming, ..., program-fault

// The symbolic name of an errno ("ENOSPC"), or "" when it has none.
std::string_view errorName(int error);
// The errno of a symbolic name, or none.
std::optional<int> errorOfName(std::string_view name);

// The channel line is written in pieces of at most this many bytes.
constexpr std::size_t channelPieceSize = 256;

// Collects the line's bytes and hands them on in pieces, allocating
// nothing; `put` takes a std::string_view.
template <class Put>
struct ChannelPieces {
    Put& put;
    std::array<char, channelPieceSize> buffer{};
    std::size_t size = 0;

    void add(char c) {
        if (size == buffer.size()) flush();
        buffer[size++] = c;
    }
    void add(std::string_view text) {
        for (char c : text) add(c);
    }
    // Every byte but the printable ASCII ones (other than the backslash)
    // as \xNN, so that a value holds no space and no line end.
    void addEscaped(std::string_view text) {
        static constexpr char hex[] = "0123456789ABCDEF";
        for (char ch : text) {
            const auto c = static_cast<unsigned char>(ch);
            if (c >= 0x21 && c <= 0x7E && c != '\\') {
                add(ch);
            } else {
                add('\\');
                add('x');
                add(hex[c >> 4]);
                add(hex[c & 0xF]);
            }
        }
    }
    void addNumber(std::uint64_t n) {
        char digits[20];
        std::size_t k = 0;
        do {
            digits[k++] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n != 0);
        while (k > 0) add(digits[--k]);
    }
    void flush() {
        if (size > 0) put(std::string_view(buffer.data(), size));
        size = 0;
    }
};

// The place as XXXX:XXXX.
std::array<char, 9> addressOf(Place place);

// Writes the channel line of a failure, LF included, through put.
template <class Put>
void writeChannelLine(const FatalError& error, Put&& put) {
    ChannelPieces<Put> line{put};
    const FileConcern* file = error.file.get();
    const std::array<char, 9> address = addressOf(error.place);
    line.add("brelna-report code=");
    line.addNumber(static_cast<unsigned>(error.code));
    line.add(" address=");
    line.add(std::string_view(address.data(), address.size()));
    line.add(" file=");
    line.add(subjectWord(file != nullptr ? file->subject : Subject::None));
    line.add(" action=");
    line.add(actionWord(error.action));
    line.add(" path=");
    if (file != nullptr) line.addEscaped(file->path);
    line.add(" line=");
    line.addNumber(file != nullptr ? file->configurationLine : 0);
    line.add(" named=");
    if (file != nullptr) line.addEscaped(file->lineText);
    line.add(" error=");
    if (error.systemError != 0) {
        const std::string_view name = errorName(error.systemError);
        if (!name.empty())
            line.add(name);
        else
            line.addNumber(static_cast<unsigned>(error.systemError));
    }
    line.add(" record=");
    line.addNumber(error.record);
    line.add(" created=");
    line.add(file != nullptr && file->createdByRun ? "yes" : "no");
    line.add('\n');
    line.flush();
}

// The channel line as a string, LF included.
std::string channelLine(const FatalError& error);

// The failure that one channel line (without its LF) tells, with what it
// concerns (file null for file=none); none when the line is not exactly the
// form above: its first word, every field once and in its order, each value
// one the field can take, every escape whole.
std::optional<FatalError> parseChannel(std::string_view line);

// The bytes of a value as the channel line escapes them, and back (none
// for a broken escape).
std::string escapedValue(std::string_view bytes);
std::optional<std::string> unescapedValue(std::string_view value);

}  // namespace brelna
