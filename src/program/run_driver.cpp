// SPDX-License-Identifier: MIT
#include "program/run_driver.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <source_location>
#include <string_view>

#include "bulletin_file/bulletin_writer.h"
#include "config/settings.h"
#include "host/open_files.h"
#include "host/report_channel.h"
#include "host/signals.h"
#include "host/terminal.h"
#include "program/fatal_error_reporter.h"
#include "user_file/user_tally.h"

namespace brelna {

const char* const bannerTitle = "Brelna v1.0";
const char* const bannerLine = "Birth-month census for the board's bulletin";

namespace {

// The banner's colours are numbers 0..15 of the IBM PC text palette; ANSI
// numbers its eight base colours in another order.
constexpr int ansiOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void setColour(int foreground, int background) {
    const int fg = (foreground < 8 ? 30 : 90) + ansiOrder[foreground & 7];
    const int bg = (background < 8 ? 40 : 100) + ansiOrder[background & 7];
    // Made in place, as every piece of the banner: it allocates nothing.
    char sequence[16];
    const int n = std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dm", fg, bg);
    if (n > 0) host::writeStandardOutput(std::string_view(sequence, static_cast<std::size_t>(n)));
}

void writeLine(std::string_view text) {
    host::writeStandardOutput(text);
    host::writeStandardOutput("\r\n");
}

}  // namespace

// At a terminal the screen is cleared and the lines coloured; anywhere else
// they are plain lines ended by CR LF.
void RunDriver::showBanner(bool terminal) {
    if (terminal) {
        host::writeStandardOutput("\x1b[0;37;40m\x1b[2J\x1b[H");
        setColour(14, 0);
    }
    writeLine(bannerTitle);
    if (terminal) setColour(3, 0);
    writeLine(bannerLine);
}

namespace {

// Memory held back for the end of a run, so that a shortage can still be
// raised and reported: raising a failure takes memory for the exception,
// and the C++ runtime's own emergency store for that may be small or none.
// It is taken before the first stage and given back by the handler of a
// failed allocation, which then fails that allocation (std::bad_alloc), so
// that the ending, not the stage that ran short, has it. Below the mmap
// threshold, so that it goes back to the heap and not to the system. Only
// the thread of the run allocates.
constexpr std::size_t reserveBytes = std::size_t{96} << 10;
void* reserve = nullptr;

void releaseReserveAndFail() {
    std::free(reserve);
    reserve = nullptr;
    throw std::bad_alloc();
}

bool holdReserve() {
    reserve = std::malloc(reserveBytes);
    if (reserve == nullptr) return false;
    std::set_new_handler(releaseReserveAndFail);
    return true;
}

// The failure of a run short of memory: "Out of string space", the one
// message for memory, at `where`.
FatalError memoryShortage(std::source_location where = std::source_location::current()) {
    return failureAt(FailureCode::OutOfStringSpace, placeOf(where), Action::Memory);
}

// Runs one stage of the run. A shortage of memory anywhere in it (an
// allocation that the stage could not do without) is "Out of string space",
// the one message for memory, placed at the driver's statement of the
// stage: the allocation itself has no statement of its own to show, and
// this place stays the same from run to run whatever was allocating.
template <class Stage>
auto stage(Stage&& action, std::source_location where = std::source_location::current()) -> decltype(action()) {
    try {
        return action();
    } catch (const std::bad_alloc&) {
        reraise(memoryShortage(where));
    }
}

}  // namespace

int RunDriver::run() {
    host::holdClosedStandardDescriptors();
    // Once, at the start: the channel is a descriptor the run was given.
    host::openReportChannel();
    const FatalErrorReporter reporter{host::runsAtConsole(), ignoreRunSignals()};
    // The banner allocates nothing and cannot fail.
    showBanner(host::standardOutputIsTerminal());
    if (!holdReserve()) {
        // Not even the reserve: nothing can be raised, so the report is made here.
        reporter.report(memoryShortage());
        return 0;
    }
    try {
        const Settings settings = stage([] { return loadSettings(); });
        const MonthTally tally = stage([&] { return tallyUsers(settings); });
        stage([&] { writeBulletin(settings, tally); });
        host::requireAllClosed();
    } catch (const FatalError& error) {
        // The reporter closes what is still open and sets the signals back.
        reporter.report(error);
        return 0;
    }
    restoreSignals(reporter.saved);
    return 0;
}

}  // namespace brelna
