#include "program/run_driver.h"

#include "bulletin/bulletin_writer.h"
#include "config/settings.h"
#include "host/console.h"
#include "host/open_files.h"
#include "host/signals.h"
#include "host/terminal.h"
#include "program/fatal_error_reporter.h"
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
    files::holdClosedStandardDescriptors();
    const FatalErrorReporter reporter{files::runsAtConsole(), ignoreRunSignals()};
    try {
        showBanner(files::standardOutputIsTerminal());
        const ReportSettings settings = loadSettings();
        const MonthTally tally = tallyUsers(settings);
        writeBulletin(settings, tally);
        while (files::anyOpen()) files::closeFirstOpen();
    } catch (const FatalError& error) {
        // The reporter closes what is still open and sets the signals back.
        reporter.report(error);
        return 0;
    }
    restoreSignals(reporter.saved);
    return 0;
}

}  // namespace brelna
