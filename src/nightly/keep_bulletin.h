// SPDX-License-Identifier: MIT
// Keeping the last good bulletin (--keep-bulletin): a copy of the bulletin
// taken before the run, named from line 3 of BRELNA.CFG and reached through
// the program's own safe walk, and written back in place after a run that
// was not good, so that the board goes on showing a whole table.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/failure.h"
#include "core/file_name.h"
#include "nightly/explain.h"

namespace brelna::nightly {

// A bulletin is a few KiB; a file at its name that is larger than this is
// not held in memory.
constexpr std::size_t keptBulletinLimit = 1u << 20;

struct KeptBulletin {
    enum class State {
        NoBulletin,  // none there, or no disk file (a device): nothing to keep
        Kept,        // bytes hold it
        NotKept,     // it could not be copied: notes say why
    };
    State state = State::NoBulletin;
    std::optional<FullName> name;  // set for a disk file that is there, or that the run would create
    std::string path;              // its host path, for messages
    dev_t device = 0;
    ino_t inode = 0;
    std::string bytes;
    // Why the copy was not taken, a line each, to be said once the run has
    // ended; and what the look met when the run itself is bound to meet it
    // as well (BRELNA.CFG, or the bulletin's name or open), so that the
    // run's own report tells it and these lines need not.
    std::vector<std::string> notes;
    Subject metWith = Subject::None;
    std::optional<FailureCode> met;
};

// Takes the copy.
KeptBulletin keepBulletin();

// Writes the kept bytes back into the same file (same inode, mode and
// links): unless another file stands at its name now, another process holds
// a lock or a lease on it, or it holds those bytes already. notes say what
// was done; false when it could not be put back.
bool putBulletinBack(const KeptBulletin& kept, std::vector<std::string>& notes);

// How the run ended, as the wrapper saw it.
struct RunEnding {
    bool started = false;
    bool good = false;  // status 0, no signal, no report line
    std::vector<Report> reports;  // each report line, with its facts
};

// After the run: the lines of why no copy was taken, unless the run's own
// report tells the same; then, after a run that was not good and may have
// written the bulletin, the kept bulletin put back when it no longer holds
// the kept bytes. A run whose reports show that it failed before it wrote
// into the bulletin has not written it: nothing is done, nor said. notes say what
// was done, or what is left.
void afterRun(const KeptBulletin& kept, const RunEnding& ending, std::vector<std::string>& notes);

}  // namespace brelna::nightly
