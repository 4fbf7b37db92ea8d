// SPDX-License-Identifier: MIT
#include "nightly/keep_bulletin.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "bulletin_file/bulletin_file.h"
#include "config/settings.h"
#include "host/errors.h"
#include "host/files.h"
#include "host/host_names.h"
#include "host/in_place.h"
#include "host/safe_walk.h"
#include "nightly/board_files.h"
#include "nightly/explain.h"

namespace brelna::nightly {

namespace {

std::string failed(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// The bulletin is opened through the safe walk, never created and never
// waited on: not for a device, nor for another process's lease, which
// refuses it with EWOULDBLOCK.
constexpr int openFlags = O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

host::WalkResult openBulletinFile(const FullName& name, int flags) {
    host::HostPlace place;
    host::findPlace(name, place, bulletinRules(), nullptr, std::source_location::current());
    return host::openEntry(place.directory, place.entry, flags | openFlags);
}

}  // namespace

KeptBulletin keepBulletin() {
    KeptBulletin kept;
    const std::string cannot = "cannot keep a copy of the bulletin";
    // The run meets what stopped the copy as well when it concerns a file
    // the run opens before it writes the bulletin, and tells it itself.
    auto notKept = [&](const std::string& why, Subject metWith = Subject::None,
                       std::optional<FailureCode> met = std::nullopt) {
        kept.state = KeptBulletin::State::NotKept;
        kept.bytes.clear();
        kept.notes.push_back(cannot + why);
        kept.metWith = metWith;
        kept.met = met;
        return kept;
    };
    // BRELNA.CFG read by the program's own loader, once, before the run.
    Settings settings;
    try {
        settings = loadSettings();
    } catch (const FatalError& e) {
        return notKept(": BRELNA.CFG: " + std::string(messageText(e.code)), Subject::Configuration, e.code);
    }
    FullName full;
    try {
        full = host::fullFileNameHere(bulletinFileName(settings.bulletinPrefix));
    } catch (const FatalError& e) {
        return notKept(" (line 3 of BRELNA.CFG): " + std::string(messageText(e.code)), Subject::Bulletin, e.code);
    }
    if (full.device != Device::None) return kept;  // a device keeps nothing
    if (full.drive == 'C') kept.path = host::spelledPath(full);  // another drive has no host path
    host::HostPlace place;
    try {
        host::findPlace(full, place, bulletinRules(), nullptr, std::source_location::current());
        if (!place.path.empty()) kept.path = place.path;
    } catch (const FatalError& e) {
        if (e.code == FailureCode::PathNotFound) return kept;  // no directory, so no bulletin
        return notKept(" (" + (kept.path.empty() ? "line 3 of BRELNA.CFG" : kept.path) +
                           "): " + std::string(messageText(e.code)),
                       Subject::Bulletin, e.code);
    }
    host::WalkResult opened = host::openEntry(place.directory, place.entry, O_RDONLY | openFlags);
    if (opened.fd < 0) {
        if (opened.error == ENOENT) {
            kept.name = full;  // none yet: the run creates it
            return kept;
        }
        if (host::wouldWait(opened.error))
            return notKept(" " + kept.path + ": another process holds a lease on it", Subject::Bulletin,
                           FailureCode::PermissionDenied);
        return notKept(failed(" " + kept.path, opened.error));
    }
    struct stat st {};
    int error = host::statOf(opened.fd, st);
    if (error == 0 && !S_ISREG(st.st_mode)) {
        host::closeDescriptor(opened.fd);
        return kept;  // a FIFO or a device: no bulletin of its own to keep, nor to put back
    }
    if (error == 0 && static_cast<std::uintmax_t>(st.st_size) > keptBulletinLimit) {
        host::closeDescriptor(opened.fd);
        return notKept(" " + kept.path + ": it is larger than " + std::to_string(keptBulletinLimit >> 20) + " MiB");
    }
    if (error == 0) error = host::readToEnd(opened.fd, keptBulletinLimit, kept.bytes);
    host::closeDescriptor(opened.fd);
    if (error != 0) return notKept(failed(" " + kept.path, error));
    if (kept.bytes.size() > keptBulletinLimit)
        return notKept(" " + kept.path + ": it grew beyond " + std::to_string(keptBulletinLimit >> 20) +
                       " MiB while it was read");
    kept.name = full;
    kept.state = KeptBulletin::State::Kept;
    kept.device = st.st_dev;
    kept.inode = st.st_ino;
    return kept;
}

bool putBulletinBack(const KeptBulletin& kept, std::vector<std::string>& notes) {
    if (kept.state != KeptBulletin::State::Kept || !kept.name) return false;
    const std::string cannot = "cannot put the bulletin of before the run back into " + kept.path;
    const std::string left = ", and it is left as it is";
    host::WalkResult opened;
    try {
        opened = openBulletinFile(*kept.name, O_RDWR);
    } catch (const FatalError& e) {
        notes.push_back(cannot + ": " + std::string(messageText(e.code)));
        return false;
    }
    if (opened.fd < 0) {
        notes.push_back(host::wouldWait(opened.error) ? cannot + ": another process holds a lease on it" + left
                                                      : failed(cannot, opened.error));
        return false;
    }
    const int fd = opened.fd;
    auto fail = [&](const std::string& why) {
        host::closeDescriptor(fd);
        notes.push_back(cannot + ": " + why);
        return false;
    };
    struct stat st {};
    if (const int error = host::statOf(fd, st)) return fail(std::strerror(error));
    if (!S_ISREG(st.st_mode) || st.st_dev != kept.device || st.st_ino != kept.inode)
        return fail("another file stands at its name now" + left);
    // Locked before it is looked at, so that nobody who honours locks
    // changes it between the look and the write.
    const host::WholeFileLock lock = host::lockWholeFile(fd);
    std::string now;
    const int readError = host::readToEnd(fd, keptBulletinLimit, now);
    if (readError == 0 && now == kept.bytes) {
        host::closeDescriptor(fd);
        notes.push_back("the bulletin " + kept.path + " is as it was before the run: nothing to put back");
        return true;
    }
    switch (lock.conflict) {
    case host::LockConflict::None: break;
    case host::LockConflict::Flock: return fail("another process holds an flock lock on it" + left);
    case host::LockConflict::RecordLock: return fail("another process holds a record lock on it" + left);
    case host::LockConflict::Failed: return fail(std::strerror(lock.error));
    }
    if (readError != 0) return fail(std::strerror(readError));
    // The file held these bytes before the run, so a file-size limit of the
    // wrapper's that the hard limit allows is no reason to lose them; one
    // that the old bulletin exceeds leaves what the run wrote rather than
    // half of the old one.
    const std::uint64_t hardLimit = host::raiseFileSizeLimit();
    if (kept.bytes.size() > hardLimit)
        return fail("it is larger than the file-size limit (" + std::to_string(hardLimit) + " bytes)");
    if (const int error = host::writeInPlace(fd, kept.bytes)) return fail(std::strerror(error));
    if (const int error = host::closeDescriptor(fd)) {
        notes.push_back(failed(cannot, error));
        return false;
    }
    notes.push_back("put the bulletin of before the run back into " + kept.path + " (" +
                    std::to_string(kept.bytes.size()) + " bytes)");
    return true;
}

void afterRun(const KeptBulletin& kept, const RunEnding& ending, std::vector<std::string>& notes) {
    bool told = false;
    if (!ending.good && kept.met) {
        for (const Report& r : ending.reports)
            if (subjectOf(r) == kept.metWith && r.failure.code == *kept.met) told = true;
    }
    if (!told) notes.insert(notes.end(), kept.notes.begin(), kept.notes.end());
    if (!ending.started || ending.good) return;
    if (bulletinUnwritten(ending.reports)) return;
    switch (kept.state) {
    case KeptBulletin::State::Kept: putBulletinBack(kept, notes); break;
    case KeptBulletin::State::NoBulletin:
        if (kept.name)
            notes.push_back("there was no bulletin before the run: the part of the new one that it wrote is left in " +
                            kept.path);
        break;
    case KeptBulletin::State::NotKept:
        notes.push_back("no copy of the bulletin was kept: what the run left of it stays as it is");
        break;
    }
}

}  // namespace brelna::nightly
