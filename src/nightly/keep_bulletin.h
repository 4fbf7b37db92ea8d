// Keeping the last good bulletin (--keep-bulletin): a copy of the bulletin
// taken before the run, named from line 3 of BRELNA.CFG and reached through
// the program's own safe walk, and written back in place when the run failed
// after opening it, so that the board goes on showing a whole table.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/file_name.h"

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
    std::optional<FullName> name;
    std::string path;  // its host path, for messages
    dev_t device = 0;
    ino_t inode = 0;
    std::string bytes;
};

// Takes the copy. What stopped it goes into notes, a line each.
KeptBulletin keepBulletin(std::vector<std::string>& notes);

// Writes the kept bytes back into the same file (same inode, mode and
// links): unless another file stands at its name now, another process holds
// a lock on it, or it holds those bytes already. notes say what was done;
// false when it could not be put back.
bool putBulletinBack(const KeptBulletin& kept, std::vector<std::string>& notes);

// After a run that reported failures: the kept bulletin put back when the
// run failed while writing or closing the bulletin; else nothing is
// written. notes say what was done, or what is left.
void afterFailedRun(const KeptBulletin& kept, const std::vector<std::string>& reports,
                    std::vector<std::string>& notes);

}  // namespace brelna::nightly
