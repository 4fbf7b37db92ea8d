// SPDX-License-Identifier: MIT
#include "program/fatal_error_reporter.h"

#include "core/report_line.h"
#include "host/open_files.h"
#include "host/report_channel.h"
#include "host/terminal.h"

namespace brelna {

namespace {

// A report line, and on the report channel its channel line.
void tell(const FatalError& error) {
    host::writeStandardOutput(reportText(error).view());
    if (host::hasReportChannel())
        writeChannelLine(error, [](std::string_view piece) { host::writeReportChannel(piece); });
}

}  // namespace

void FatalErrorReporter::report(const FatalError& error) const {
    tell(error);
    // Each file is closed with its buffered output; one whose flush or close
    // fails is reported on a further line, and the others follow.
    while (host::anyOpen()) {
        try {
            host::closeFirstOpen();
        } catch (const FatalError& further) {
            tell(further);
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
