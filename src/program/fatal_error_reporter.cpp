#include "program/fatal_error_reporter.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "host/open_files.h"
#include "host/terminal.h"

namespace brelna {

const char* const moduleName = "BRELNA10";

ReportText reportText(const FatalError& error) {
    ReportText text;
    const std::string_view message = messageText(error.code);
    const int n = std::snprintf(text.bytes.data(), text.bytes.size(), "\r\n%.*s in module %s at address %04X:%04X\r\n",
                                static_cast<int>(message.size()), message.data(), moduleName,
                                static_cast<unsigned>(error.place.fileNumber), static_cast<unsigned>(error.place.line));
    text.size = n > 0 ? std::min(static_cast<std::size_t>(n), text.bytes.size() - 1) : 0;
    return text;
}

std::string reportLine(const FatalError& error) { return std::string(reportText(error).view()); }

void FatalErrorReporter::report(const FatalError& error) const {
    host::writeStandardOutput(reportText(error).view());
    // Each file is closed with its buffered output; one whose flush or close
    // fails is reported on a further line, and the others follow.
    while (host::anyOpen()) {
        try {
            host::closeFirstOpen();
        } catch (const FatalError& further) {
            host::writeStandardOutput(reportText(further).view());
        }
    }
    if (atConsole) {
        host::writeStandardOutput("\r\nHit any key to return to system");
        host::waitForKey();
        host::writeStandardOutput("\r\n");
    }
    restoreSignals(saved);
}

}  // namespace brelna
