// SPDX-License-Identifier: MIT
#include "nightly/configuration_trust.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "config/configuration_file.h"
#include "host/files.h"
#include "host/in_place.h"
#include "host/safe_walk.h"
#include "host/trust.h"
#include "nightly/accounts.h"
#include "nightly/board_files.h"
#include "nightly/shell_word.h"

namespace brelna::nightly {

const char orUser[] = ", or schedule the board with User= in a drop-in, as a user who may write it";

Changers changersOf(mode_t mode, bool countSticky) {
    const bool group = (mode & S_IWGRP) != 0, others = (mode & S_IWOTH) != 0;
    Changers c;
    if (group && others) c = {"its group and others may write", false, "go-w"};
    else if (group) c = {"its group may write", false, "g-w"};
    else if (others) c = {"others may write", false, "o-w"};
    if (countSticky && (mode & S_ISVTX) != 0) {
        c.sticky = true;
        c.chmod += c.chmod.empty() ? "-t" : ",-t";
    }
    return c;
}

namespace {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The directory the walk refused: whose it is or who else may change it,
// and what helps. The directory that holds the file is told as where it
// lies, any other as one the way to it passes through.
std::string directoryRefusal(const std::string& notAlone, const host::Untrusted& dir, bool holdsIt, uid_t owner) {
    std::string path = pathOfDirectory(dir.fd);
    if (path.empty()) path = "a directory on the way";
    const std::string where = (holdsIt ? "it lies in " : "the way to it passes through ") + path;
    const struct stat& st = dir.status;
    // Taking another user's directory from her is no fix: the file moves.
    if (st.st_uid != owner && st.st_uid != 0)
        return notAlone + where + ", which belongs to " + userText(st.st_uid) +
               "; keep it in a directory of the board owner's" + orUser;
    const Changers c = changersOf(st.st_mode, true);
    std::string which = c.writers;
    if (c.sticky) which += which.empty() ? "is sticky" : " and is sticky";
    return notAlone + where + ", which " + which + "; chmod " + c.chmod + " " + shellWord(path) + orUser;
}

// Whether the refused directory is the one that holds the file the board's
// entry names, as the run's own walk finds that one.
bool holdsTheFile(const host::HostPlace& place, const host::Untrusted& dir) {
    const host::WalkResult holder = host::openHolder(place.directory, place.entry);
    if (holder.fd < 0) return false;
    struct stat st {};
    const bool same = host::statOf(holder.fd, st) == 0 && sameFile(st, dir.status);
    host::closeDirectory(holder.fd);
    return same;
}

}  // namespace

std::optional<std::string> configurationRefusal(uid_t owner, const std::string& ownerName) {
    const host::TrustRule rule = host::ownerRule(owner);
    host::Untrusted refused;
    const host::WalkCheck check{.rule = rule, .refused = &refused};
    host::HostPlace place;
    try {
        host::findPlace(host::fullFileNameHere("BRELNA.CFG"), place, configurationRules(), nullptr,
                        std::source_location::current(), check);
    } catch (const FatalError&) {
        // The board's own directory was refused, or cannot be reached.
        if (refused.fd < 0) return std::nullopt;
        return directoryRefusal(
            "not run: " + pathOfDirectory(refused.fd) + "/BRELNA.CFG is not the board owner's alone: ", refused, true,
            owner);
    }
    std::string path = pathOfPlace(place);
    if (path.empty()) path = place.entry;
    const std::string notAlone = "not run: " + path + " is not the board owner's alone: ";
    // Opened as the run opens it, so that nothing waits (a FIFO, a
    // terminal) and no terminal becomes this process's.
    const host::WalkResult opened =
        host::openEntry(place.directory, place.entry, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, check);
    if (opened.fd < 0) {
        if (refused.fd < 0) return std::nullopt;
        return directoryRefusal(notAlone, refused, holdsTheFile(place, refused), owner);
    }
    struct stat st {};
    const int looked = host::statOf(opened.fd, st);
    host::closeDescriptor(opened.fd);
    if (looked != 0 || host::mayTrust(st, rule)) return std::nullopt;
    if (st.st_uid != owner && st.st_uid != 0)
        return notAlone + "it belongs to " + userText(st.st_uid) + "; chown " + shellWord(ownerName) + " " +
               shellWord(path) + orUser;
    const Changers c = changersOf(st.st_mode, false);
    return notAlone + c.writers + " it; chmod " + c.chmod + " " + shellWord(path) + orUser;
}

}  // namespace brelna::nightly
