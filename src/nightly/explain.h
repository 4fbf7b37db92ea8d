// What a failed run tells the operator on standard error: for each report
// line, the board's directory, the file concerned by its host path (or the
// configuration line it comes from), what was being done, the message, and
// a hint for the common causes. The report's address says which statement
// failed (the table of addresses); the files are looked at after the run,
// as the program names them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure.h"
#include "nightly/board_files.h"
#include "nightly/raise_table.h"
#include "core/report_line.h"
#include "nightly/report_scan.h"

namespace brelna::nightly {

// What each report concerns: its site, and for the ending's closes the file
// that the report before it concerned.
struct Concern {
    FatalError failure{};
    const RaiseSite* site = nullptr;  // nullptr: a place the program has not
    Subject subject = Subject::None;
};
std::vector<Concern> concernsOf(const std::vector<std::string>& reports);

// Whether the reports show that the run ended before it wrote anything into
// the bulletin: each failed naming or opening a file, reading one, on a
// number or the figures, or writing or closing the configuration or the
// user file. No report, a memory shortage, a place this build has not, or a
// close of a file still open that is not known, could have come while the
// bulletin was written.
bool bulletinUnwritten(const std::vector<Concern>& concerns);

// What the board held before the run, looked at as the run will look: a
// user file missing then and there empty after a failed run is one the run
// created, most often at a line 2 that names the wrong directory.
struct BoardBefore {
    bool userFileMissing = false;
    std::string userFilePath;  // the host path the look found missing
};

// Looks only when BRELNA.CFG is a plain file: reading a FIFO or a device
// would take from the run what it is to read. Never fails: what it cannot
// tell it leaves unknown.
BoardBefore lookBeforeRun();

// The lines to write, one per report, each without its line end.
// ranAsRoot: the program ran as root, under the root-run rule.
std::vector<std::string> explainReports(const std::vector<std::string>& reports, bool ranAsRoot,
                                        const BoardBefore& before = {});

// The explanation of one report, from what the looks found.
std::string explainConcern(const Concern& concern, const std::string& directory, const ConfigurationLook& configuration,
                           const FileLook& file, bool ranAsRoot);

// A text for the journal: printable ASCII as it stands, any other byte as \xNN.
std::string shown(std::string_view text);

}  // namespace brelna::nightly
