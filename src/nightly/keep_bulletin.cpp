#include "nightly/keep_bulletin.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/host_names.h"
#include "host/record_locks.h"
#include "host/safe_walk.h"
#include "nightly/board_files.h"
#include "nightly/explain.h"

namespace brelna::nightly {

namespace {

std::string failed(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// The descriptor of the bulletin, opened through the safe walk with flags
// (never created, never waited on), or the errno.
host::WalkResult openBulletinFile(const FullName& name, int flags) {
    host::HostPlace place;
    host::findPlace(name, host::Purpose::Bulletin, place, std::source_location::current());
    return host::openEntry(place.directory, place.entry, flags | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// Reads the whole file, up to limit + 1 bytes; false on a failed read.
bool readAll(int fd, std::string& bytes, std::size_t limit, int& error) {
    char buffer[8192];
    while (bytes.size() <= limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            return false;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

KeptBulletin keepBulletin(std::vector<std::string>& notes) {
    KeptBulletin kept;
    const std::string cannot = "cannot keep a copy of the bulletin";
    const ConfigurationLook configuration = lookAtConfiguration();
    if (configuration.failure) {
        kept.state = KeptBulletin::State::NotKept;
        notes.push_back(cannot + ": BRELNA.CFG: " + std::string(messageText(configuration.failure->code)));
        return kept;
    }
    const FileLook file = lookAtFile(Subject::Bulletin, configuration);
    kept.path = file.path;
    if (file.failure) {
        const bool missing = file.failure->code == FailureCode::PathNotFound;
        kept.state = missing ? KeptBulletin::State::NoBulletin : KeptBulletin::State::NotKept;
        if (!missing)
            notes.push_back(cannot + " (" + (file.path.empty() ? "line 3 of BRELNA.CFG" : file.path) +
                            "): " + std::string(messageText(file.failure->code)));
        return kept;
    }
    if (!file.full || file.full->device != Device::None) return kept;  // a device keeps nothing
    kept.name = file.full;
    host::WalkResult opened;
    try {
        opened = openBulletinFile(*file.full, O_RDONLY);
    } catch (const FatalError& e) {
        kept.state = KeptBulletin::State::NotKept;
        notes.push_back(cannot + " " + file.path + ": " + std::string(messageText(e.code)));
        return kept;
    }
    if (opened.fd < 0) {
        if (opened.error != ENOENT) {
            kept.state = KeptBulletin::State::NotKept;
            notes.push_back(failed(cannot + " " + file.path, opened.error));
        }
        return kept;
    }
    struct stat st {};
    int error = 0;
    if (::fstat(opened.fd, &st) != 0) {
        error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        ::close(opened.fd);
        return kept;  // a FIFO or a device: no bulletin of its own to keep
    } else if (static_cast<std::uintmax_t>(st.st_size) > keptBulletinLimit) {
        ::close(opened.fd);
        kept.state = KeptBulletin::State::NotKept;
        notes.push_back(cannot + " " + file.path + ": it is larger than " + std::to_string(keptBulletinLimit >> 20) +
                        " MiB");
        return kept;
    } else if (readAll(opened.fd, kept.bytes, keptBulletinLimit, error) && kept.bytes.size() <= keptBulletinLimit) {
        ::close(opened.fd);
        kept.state = KeptBulletin::State::Kept;
        kept.device = st.st_dev;
        kept.inode = st.st_ino;
        return kept;
    }
    ::close(opened.fd);
    kept.bytes.clear();
    kept.state = KeptBulletin::State::NotKept;
    notes.push_back(error != 0 ? failed(cannot + " " + file.path, error)
                               : cannot + " " + file.path + ": it grew beyond " +
                                     std::to_string(keptBulletinLimit >> 20) + " MiB while it was read");
    return kept;
}

bool putBulletinBack(const KeptBulletin& kept, std::vector<std::string>& notes) {
    if (kept.state != KeptBulletin::State::Kept || !kept.name) return false;
    const std::string cannot = "cannot put the bulletin of before the run back into " + kept.path;
    host::WalkResult opened;
    try {
        opened = openBulletinFile(*kept.name, O_RDWR);
    } catch (const FatalError& e) {
        notes.push_back(cannot + ": " + std::string(messageText(e.code)));
        return false;
    }
    if (opened.fd < 0) {
        notes.push_back(failed(cannot, opened.error));
        return false;
    }
    const int fd = opened.fd;
    auto fail = [&](const std::string& why) {
        ::close(fd);
        notes.push_back(cannot + ": " + why);
        return false;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode) || st.st_dev != kept.device || st.st_ino != kept.inode)
        return fail("another file stands at its name now, and is left as it is");
    std::string now;
    int error = 0;
    if (!readAll(fd, now, keptBulletinLimit, error)) return fail(std::strerror(error));
    if (now == kept.bytes) {
        ::close(fd);
        notes.push_back("the bulletin " + kept.path + " is as it was before the run: nothing to put back");
        return true;
    }
    // Another process's record lock refuses the write, as it refuses the run's.
    if (const int conflict = host::recordLockConflict(fd, 0, host::wholeFile, true))
        return fail(conflict == EWOULDBLOCK ? "another process holds a lock on it" : std::strerror(conflict));
    // The file held these bytes before the run, so a file-size limit of the
    // wrapper's that the hard limit allows is no reason to lose them.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0) {
        if (limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        // Nothing half put back: a limit that the old bulletin exceeds leaves
        // what the run wrote.
        if (limit.rlim_max != RLIM_INFINITY && kept.bytes.size() > limit.rlim_max)
            return fail("it is larger than the file-size limit (" + std::to_string(limit.rlim_max) + " bytes)");
    }
    // Written over what the run left before the length is set: blocks the
    // file holds are used again first, so that a full disk takes what it can
    // of the old bulletin rather than be truncated to nothing first.
    for (std::size_t done = 0; done < kept.bytes.size();) {
        const ssize_t n = ::pwrite(fd, kept.bytes.data() + done, kept.bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n < 0 ? std::strerror(errno) : "the disk took no more bytes");
        done += static_cast<std::size_t>(n);
    }
    if (::ftruncate(fd, static_cast<off_t>(kept.bytes.size())) != 0) return fail(std::strerror(errno));
    if (::fsync(fd) != 0) return fail(std::strerror(errno));
    if (::close(fd) != 0 && errno != EINTR) {
        notes.push_back(failed(cannot, errno));
        return false;
    }
    notes.push_back("put the bulletin of before the run back into " + kept.path + " (" +
                    std::to_string(kept.bytes.size()) + " bytes)");
    return true;
}

void afterFailedRun(const KeptBulletin& kept, const std::vector<std::string>& reports,
                    std::vector<std::string>& notes) {
    if (!bulletinMayBeCut(concernsOf(reports))) return;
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
