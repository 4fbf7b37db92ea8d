// The end of a failed run: the message line, every open file flushed and
// closed, the key prompt at the console, the signal settings set back.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/failure.h"
#include "host/signals.h"

namespace brelna {

extern const char* const moduleName;  // "BRELNA10"

// CR LF, "<message> in module BRELNA10 at address XXXX:XXXX", CR LF, made
// in place: the report of a shortage of memory must not need memory.
struct ReportText {
    std::array<char, 96> bytes{};
    std::size_t size = 0;
    std::string_view view() const { return {bytes.data(), size}; }
};
ReportText reportText(const FatalError& error);
// The same line as a string.
std::string reportLine(const FatalError& error);

struct FatalErrorReporter {
    bool atConsole = false;  // standard input and output are terminals: wait for a key
    SignalSettings saved;

    // Reports the failure and ends the run; the caller then ends the process
    // with status 0. Allocates nothing.
    void report(const FatalError& error) const;
};

}  // namespace brelna
