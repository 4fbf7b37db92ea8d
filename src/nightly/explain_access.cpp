// SPDX-License-Identifier: MIT
// The hints for a refused open (Path/File access error): the rule of a run
// as root, a link of another user's, a directory, a file of another user's
// or one its owner may not write. Each looks at the board's files as the
// wrapper finds them itself, by the program's walk and trust rule.
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "host/in_place.h"
#include "host/safe_walk.h"
#include "host/trust.h"
#include "nightly/accounts.h"
#include "nightly/explaining.h"
#include "nightly/shell_word.h"

namespace brelna::nightly {
namespace {

// What the root-run rule refused: a directory, or the configuration.
struct RootRefusal {
    std::string path;
    bool isConfiguration = false;
    struct stat status {};
};

RootRefusal refusedDirectory(const host::Untrusted& refused) {
    return {.path = pathOfDirectory(refused.fd), .isConfiguration = false, .status = refused.status};
}

// For a run as root: the first directory its walk passed through that the
// rule refuses (to BRELNA.CFG, then to the file the report concerns), or
// BRELNA.CFG itself. The program's own walk and rule decide; this only
// says which part failed.
std::optional<RootRefusal> rootRunRefusal(Explaining& e) {
    host::Untrusted refused;
    const BoardFile cfg =
        findBoardFile(Subject::Configuration, e.lines(), {.rule = host::runRule(), .refused = &refused});
    if (refused.fd >= 0) return refusedDirectory(refused);
    if (cfg.known && !host::mayTrust(cfg.status))
        return RootRefusal{.path = cfg.path, .isConfiguration = true, .status = cfg.status};
    if (e.subject() == Subject::UserFile || e.subject() == Subject::Bulletin) {
        findBoardFile(e.subject(), e.lines(), {.rule = host::runRule(), .refused = &refused});
        if (refused.fd >= 0) return refusedDirectory(refused);
    }
    return std::nullopt;
}

// The board's directory as the run started in it.
std::optional<struct stat> boardStatus() {
    const host::WalkResult start = host::openStart(true, {.rule = host::TrustRule{}});
    if (start.fd < 0) return std::nullopt;
    struct stat st {};
    const bool known = host::statOf(start.fd, st) == 0;
    host::closeDirectory(start.fd);
    return known ? std::optional(st) : std::nullopt;
}

// chmod's operand that takes away the group and other write bits a mode has.
std::string writeBitsOf(mode_t mode) {
    std::string who;
    if ((mode & S_IWGRP) != 0) who += "g";
    if ((mode & S_IWOTH) != 0) who += "o";
    return who + "-w";
}

// What the rule refused and what to do about it. The board's files
// belonging to a user while root owns its directory is the common case:
// brelna-run --as-owner stays root in a directory that root owns, so what
// helps is to give the directory to that user.
std::string rootRunHint(const RootRefusal& refused, Explaining& e) {
    const std::string& directory = e.directory;
    const struct stat& st = refused.status;
    std::string why = std::string(refused.isConfiguration ? "BRELNA.CFG " : "the directory ") + shown(refused.path);
    const std::optional<std::string> owner = st.st_uid != 0 ? userName(st.st_uid) : std::nullopt;
    if (st.st_uid != 0)
        why += " is owned by " +
               (owner ? shown(*owner) : "uid " + std::to_string(st.st_uid) + ", which has no account");
    else if ((st.st_mode & S_IWOTH) != 0)
        why += " may be written by every user";
    else
        why += " may be written by its group " + shown(groupText(st.st_gid));
    why = "a run as root trusts only directories that root owns and no one else may write, and a BRELNA.CFG "
          "that root owns: " + why;

    const std::optional<struct stat> board = boardStatus();
    const bool boardIsRoots = board && board->st_uid == 0;
    if (refused.path == directory && st.st_uid != 0) {
        if (owner) return why + "; run the board as " + shown(*owner) + ", or with brelna-run --as-owner";
        return why + "; give the directory to the board's user: chown USER: " + shellWord(directory);
    }
    // Whose the board is: the owner of BRELNA.CFG, else of what was refused.
    // Looked at, not used: past a directory the rule refused as well.
    std::optional<std::string> user;
    const BoardFile cfg = findBoardFile(Subject::Configuration, e.lines(), {.rule = host::TrustRule{}});
    if (cfg.known && cfg.status.st_uid != 0) user = userName(cfg.status.st_uid);
    if (!user) user = owner;
    if (boardIsRoots && user) {
        std::string give = "chown " + shellWord(*user) + ": " + shellWord(directory);
        if ((board->st_mode & (S_IWGRP | S_IWOTH)) != 0)
            give += " and chmod " + writeBitsOf(board->st_mode) + " " + shellWord(directory);
        return why + "; give the board's directory to " + shown(*user) + " (" + give +
               "): brelna-run --as-owner then runs the board as " + shown(*user);
    }
    if (st.st_uid != 0) return why + "; give it to root: chown root: " + shellWord(refused.path);
    if ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) != 0)
        return why + "; it is shared, as /tmp is: keep the board's files in a directory of their own";
    return why + "; take that write access away: chmod " + writeBitsOf(st.st_mode) + " " + shellWord(refused.path);
}

}  // namespace

std::string accessHint(Explaining& e) {
    if (e.ranAsRoot)
        if (const auto refused = rootRunRefusal(e)) return rootRunHint(*refused, e);
    const BoardFile& found = e.concernedFile();
    const uid_t runsAs = ::geteuid();
    if (found.present && S_ISLNK(found.entry.st_mode) && found.entry.st_uid != runsAs && found.entry.st_uid != 0)
        return "it is a symbolic link of another user's (" + shown(userText(found.entry.st_uid)) +
               "), which the run does not follow";
    if (found.known && S_ISDIR(found.status.st_mode)) return "it is a directory";
    if (found.known && S_ISREG(found.status.st_mode)) {
        // A file of the board's that another user owns, which the run's user may not open.
        if (runsAs != 0 && found.status.st_uid != runsAs && (found.status.st_mode & S_IWOTH) == 0)
            return "it belongs to " + shown(userText(found.status.st_uid)) + ", and the run's user is " +
                   shown(userText(runsAs)) + ": give it to the run's user (chown " +
                   shellWord(userName(runsAs).value_or(std::to_string(runsAs))) + " " + shellWord(found.path) + ")";
        if ((found.status.st_mode & S_IWUSR) == 0 && e.subject() != Subject::Configuration)
            return "the file is read-only (its owner may not write it): chmod u+w " + shellWord(found.path);
    }
    return "the run's user may not open it, or may not search a directory on the way";
}

}  // namespace brelna::nightly
