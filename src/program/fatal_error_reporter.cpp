#include "program/fatal_error_reporter.h"

#include <cstdio>
#include <cstdlib>

#include "host/console.h"
#include "host/files.h"

namespace brelna {

const char* const moduleName = "BRELNA10";

std::string reportLine(const FatalError& error) {
    char address[16];
    std::snprintf(address, sizeof address, "%04X:%04X", static_cast<unsigned>(error.place.block),
                  static_cast<unsigned>(error.place.position));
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
    // fails is given up with a further message line, and the others follow.
    while (files::anyOpen()) {
        try {
            files::closeFirstOpen();
        } catch (const FatalError& further) {
            files::writeStandardOutput(reportLine(further));
        }
    }
    if (consoleFlag) {
        files::writeStandardOutput("\r\nHit any key to return to system");
        waitForKey();
        files::writeStandardOutput("\r\n");
    }
    restoreBreak(saved);
    std::exit(0);
}

}  // namespace brelna
