#include "program/run_driver.h"

#include "bulletin/bulletin_writer.h"
#include "host/console.h"
#include "host/ctrl_break.h"
#include "program/fatal_error_reporter.h"
#include "host/files.h"
#include "config/settings.h"
#include "stats/user_tally.h"

namespace brelna {

const char* const bannerTitle = "Brelna v1.0";
const char* const bannerLine = "Birth-month census for the board's bulletin";

void RunDriver::showBanner(bool terminal) {
    const Console console{terminal};
    console.clearScreen();
    console.setColour(14, 0);
    console.writeLine(bannerTitle);
    console.setColour(3, 0);
    console.writeLine(bannerLine);
}

int RunDriver::run() {
    const FatalErrorReporter reporter{consoleFlag(), switchOffBreak()};
    try {
        showBanner(standardOutputIsTerminal());
        const ReportSettings settings = loadSettings();
        const MonthTally tally = tallyUsers(settings);
        writeBulletin(settings, tally);
        while (files::anyOpen()) files::closeFirstOpen();
    } catch (const FatalError& error) {
        reporter.report(error);
    }
    restoreBreak(reporter.saved);
    return 0;
}

}  // namespace brelna
