// SPDX-License-Identifier: MIT
#include "nightly/as_owner.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "config/configuration_file.h"
#include "core/failure.h"
#include "host/files.h"
#include "host/in_place.h"
#include "host/safe_walk.h"
#include "nightly/accounts.h"
#include "nightly/board_files.h"
#include "nightly/system.h"

namespace brelna::nightly {
namespace {

// The way out of a refusal that the board's files allow: a board that
// others are meant to share runs as a user who may write it anyway.
const char orUser[] = ", or schedule the board with User= in a drop-in, as a user who may write it";

std::string noAccount(const std::string& board, uid_t uid) {
    return "not run: the owner of " + board + ", uid " + std::to_string(uid) +
           ", has no account (no passwd entry); chown the board to the user who keeps it, or schedule it with "
           "User= in a drop-in";
}

// Who besides the owner may change an entry of this mode: those who may
// write it ("its group and others may write"; "" when no one may), whether
// it is sticky (counted for directories only), and the chmod operand that
// takes both away.
struct Changers {
    std::string writers;
    bool sticky = false;
    std::string chmod;
};
Changers changersOf(mode_t mode, bool countSticky) {
    const bool group = (mode & S_IWGRP) != 0, others = (mode & S_IWOTH) != 0;
    Changers c;
    if (group && others) c = {.writers = "its group and others may write", .chmod = "go-w"};
    else if (group) c = {.writers = "its group may write", .chmod = "g-w"};
    else if (others) c = {.writers = "others may write", .chmod = "o-w"};
    if (countSticky && (mode & S_ISVTX) != 0) {
        c.sticky = true;
        c.chmod += c.chmod.empty() ? "-t" : ",-t";
    }
    return c;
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

// Whoever may change the directory that holds BRELNA.CFG (where the
// owner's link leads) may put another file at its name before the run
// opens it: that directory too must be the owner's or root's, and writable
// by no one else. A sticky directory is refused as well: it is one that
// others are meant to write. The board's own directory was looked at
// before the switch.
std::string holderRefusal(const host::HostPlace& place, const std::string& notAlone, uid_t owner) {
    const host::WalkResult holder = host::openHolder(place.directory, place.entry);
    if (holder.fd < 0) return "";
    struct stat dir {};
    uid_t boardOwner = 0;
    mode_t boardMode = 0;
    dev_t boardDevice = 0;
    ino_t boardInode = 0;
    const bool looked = host::statOf(holder.fd, dir) == 0 &&
                        sys::workingDirectoryStatus(boardOwner, boardMode, boardDevice, boardInode) == 0;
    std::string path = pathOfDirectory(holder.fd);
    host::closeDirectory(holder.fd);
    if (!looked || (dir.st_dev == boardDevice && dir.st_ino == boardInode)) return "";
    if (path.empty()) path = "the directory it lies in";
    if (dir.st_uid != owner && dir.st_uid != 0)
        return notAlone + "it lies in " + path + ", which belongs to " + userText(dir.st_uid) +
               "; keep it in a directory of the board owner's" + orUser;
    const Changers c = changersOf(dir.st_mode, true);
    std::string which = c.writers;
    if (c.sticky) which += which.empty() ? "is sticky" : " and is sticky";
    if (which.empty()) return "";
    return notAlone + "it lies in " + path + ", which " + which + "; chmod " + c.chmod + " " + path + orUser;
}

// BRELNA.CFG decides every other name of the run: whoever may write it
// steers the owner's run as well. It is found as the run finds it (letter
// case, links of the owner's or root's only), by the program's own walk,
// after the switch, so that the links followed are those the run follows.
// A configuration the walk cannot reach or open is left to the run, which
// meets the same and reports it.
}  // namespace

std::optional<std::string> configurationRefusal(uid_t owner, const std::string& ownerName) {
    host::HostPlace place;
    try {
        host::findPlace(host::fullFileNameHere("BRELNA.CFG"), place, configurationRules(), nullptr,
                        std::source_location::current());
    } catch (const FatalError&) {
        return std::nullopt;  // the run meets the same, and reports it
    }
    // Opened as the run opens it, so that nothing waits (a FIFO, a
    // terminal) and no terminal becomes this process's.
    const host::WalkResult opened = host::openEntry(place.directory, place.entry, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (opened.fd < 0) return std::nullopt;
    struct stat st {};
    const int looked = host::statOf(opened.fd, st);
    host::closeDescriptor(opened.fd);
    if (looked != 0) return std::nullopt;
    std::string path = pathOfPlace(place);
    if (path.empty()) path = place.entry;
    const std::string notAlone = "not run: " + path + " is not the board owner's alone: ";
    if (st.st_uid != owner && st.st_uid != 0)
        return notAlone + "it belongs to " + userText(st.st_uid) + "; chown " + ownerName + " " + path + orUser;
    const Changers c = changersOf(st.st_mode, false);
    if (!c.writers.empty()) return notAlone + c.writers + " it; chmod " + c.chmod + " " + path + orUser;
    std::string holder = holderRefusal(place, notAlone, owner);
    if (holder.empty()) return std::nullopt;
    return holder;
}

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
        found.refusal = "cannot run as the owner of the working directory (" + userText(owner) + ", uid " +
                        std::to_string(owner) + "): " + why;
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
