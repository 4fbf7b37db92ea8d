#include "program/fatal_error_reporter.h"

#include <cstdio>
#include <string>

#include "host/open_files.h"
#include "host/terminal.h"

namespace brelna {

const char* const moduleName = "BRELNA10";

std::string reportLine(const FatalError& error) {
    char address[16];
    std::snprintf(address, sizeof address, "%04X:%04X", static_cast<unsigned>(error.place.fileNumber),
                  static_cast<unsigned>(error.place.line));
    std::string line = "\r\n";
    line += messageText(error.code);
    line += " in module ";
    line += moduleName;
    line += " at address ";
    line += address;
    line += "\r\n";
    return line;
}

void FatalErrorReporter::report(const FatalError& error) const {
    files::writeStandardOutput(reportLine(error));
    // Each file is closed with its buffered output; one whose flush or close
    // fails is reported on a further line, and the others follow.
    while (files::anyOpen()) {
        try {
            files::closeFirstOpen();
        } catch (const FatalError& further) {
            files::writeStandardOutput(reportLine(further));
        }
    }
    if (atConsole) {
        files::writeStandardOutput("\r\nHit any key to return to system");
        files::waitForKey();
        files::writeStandardOutput("\r\n");
    }
    restoreSignals(saved);
}

}  // namespace brelna
