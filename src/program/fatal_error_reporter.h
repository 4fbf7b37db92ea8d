// The ending of a failed run: the message line, every open file flushed and
// closed, the key prompt at the console, the system hooks set back, exit 0.
#pragma once

#include <string>

#include "host/ctrl_break.h"
#include "core/failure.h"

namespace brelna {

extern const char* const moduleName;  // "BRELNA10"

// CR LF, "<message> in module BRELNA10 at address XXXX:XXXX", CR LF.
std::string reportLine(const FatalError& error);

struct FatalErrorReporter {
    bool consoleFlag = false;
    BreakSetting saved;

    [[noreturn]] void report(const FatalError& error) const;
};

}  // namespace brelna
