// SPDX-License-Identifier: MIT
// brelna-run --as-owner: who the board's run runs as. Started as root in a
// directory of another user's, the run is that user's, and only when he has
// an account and alone can change the directory and BRELNA.CFG: whoever
// else could steers the owner's run. A directory of root's keeps root's run
// (the program's root rule applies); started as any other user, nothing
// changes.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "nightly/accounts.h"

namespace brelna::nightly {

struct BoardOwner {
    bool switchNeeded = false;  // the run is to be the owner's: account
    Account account;
    // Run nothing: say this line and end with status 1.
    std::optional<std::string> refusal;
};

// Looked at as root, before anything else: the owner of the working
// directory, his account, and whether others may change the directory.
BoardOwner ownerOfBoard();

// Once switched, the owner's side checks BRELNA.CFG and the way to it
// (configuration_trust.h).

}  // namespace brelna::nightly
