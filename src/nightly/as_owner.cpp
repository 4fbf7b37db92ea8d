// SPDX-License-Identifier: MIT
#include "nightly/as_owner.h"

#include <sys/stat.h>

#include <string>

#include "nightly/accounts.h"
#include "nightly/board_files.h"
#include "nightly/configuration_trust.h"
#include "nightly/system.h"

namespace brelna::nightly {
namespace {

std::string noAccount(const std::string& board, uid_t uid) {
    return "not run: the owner of " + board + ", uid " + std::to_string(uid) +
           ", has no account (no passwd entry); chown the board to the user who keeps it, or schedule it with "
           "User= in a drop-in";
}

// Whoever may write into the board's directory, or make a link or a
// BRELNA.CFG there, steers the owner's run: only the owner may.
std::string directoryRefusal(const std::string& board, mode_t mode) {
    const Changers c = changersOf(mode, true);
    std::string who = c.writers.empty() ? "" : c.writers + " it";
    if (c.sticky) who += who.empty() ? "it is sticky" : " and it is sticky";
    if (who.empty()) return "";
    return "not run: " + board + " is not its owner's alone: " + who + "; chmod " + c.chmod + " " + board + orUser;
}

}  // namespace

BoardOwner ownerOfBoard() {
    BoardOwner found;
    if (!sys::isRoot()) return found;
    uid_t owner = 0;
    mode_t mode = 0;
    dev_t device = 0;
    ino_t inode = 0;
    if (const int error = sys::workingDirectoryStatus(owner, mode, device, inode)) {
        found.refusal = "cannot find the owner of the working directory: " + sys::errorText(error);
        return found;
    }
    if (owner == 0) return found;
    const std::string board = boardDirectory();
    const AccountLookup lookup = accountOf(owner);
    if (lookup.error != 0) {
        const std::string why = std::string(lookup.call) == "getgrouplist"
                                    ? "getgrouplist: more groups than a process can have"
                                    : sys::text({lookup.call, lookup.error});
        found.refusal = "cannot run as the owner of the working directory (uid " + std::to_string(owner) + "): " + why;
        return found;
    }
    if (!lookup.account) {
        found.refusal = noAccount(board, owner);
        return found;
    }
    if (std::string refused = directoryRefusal(board, mode); !refused.empty()) {
        found.refusal = refused;
        return found;
    }
    found.switchNeeded = true;
    found.account = *lookup.account;
    return found;
}

}  // namespace brelna::nightly
