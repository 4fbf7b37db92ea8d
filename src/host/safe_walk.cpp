// SPDX-License-Identifier: MIT
#include "host/safe_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "host/retry.h"
#include "host/trust.h"

// How the walk stays safe:
//
// - Every part is opened with O_NOFOLLOW relative to the descriptor of the
//   directory that holds it. A part that is a link is opened as the link
//   itself (O_PATH | O_NOFOLLOW); its owner is read from that descriptor and
//   its target read from the same descriptor (readlinkat with an empty
//   path), so the link that was checked is the link that is followed, even
//   when another link is put in its place meanwhile.
// - Every directory is checked against the trust rule (host/trust.h) on
//   the descriptor that opened it, before the walk hands it on: nothing in
//   it is listed, opened or created by then, and the directory checked is
//   the directory used.
// - The target is walked the same way, from the root or from the directory
//   that holds the link, each of its parts under the same rule.
// - A creation is only ever asked for at a name itself, with O_EXCL, which
//   refuses any link there: a dangling link is never followed into creating
//   its target.
// - At most maxLinks links are followed for one part, as the kernel does
//   for a whole path; more give ELOOP.

namespace brelna::host {
namespace {

constexpr int maxLinks = 40;

WalkResult failed(int error) { return {-1, error}; }

// One walk: the links followed so far, and what it checks directories by.
struct Walk {
    int links = 0;
    const WalkCheck& check;
};

// A directory the rule refused: handed to the caller where it asked for it.
WalkResult untrusted(Walk& w, int fd, const struct stat& st) {
    if (w.check.refused != nullptr && w.check.refused->fd < 0) {
        w.check.refused->fd = fd;
        w.check.refused->status = st;
    } else {
        ::close(fd);
    }
    return failed(EACCES);
}

// A descriptor of the entry itself, a link included.
WalkResult entryItself(int dir, const char* name, struct stat& st) {
    const int fd = retrying([&] { return ::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0) return failed(errno);
    if (retrying([&] { return ::fstat(fd, &st); }) != 0) {
        const int error = errno;
        ::close(fd);
        return failed(error);
    }
    return {fd, 0};
}

// The target of the link `link` when the rule lets it be
// followed; else the error (EACCES for a link the rule refuses).
int targetOf(int link, const struct stat& linkStatus, std::string& target) {
    if (!mayFollow(linkStatus)) return EACCES;
    std::vector<char> text(PATH_MAX);
    const ssize_t n = retrying([&] { return ::readlinkat(link, "", text.data(), text.size()); });
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) >= text.size()) return ENAMETOOLONG;
    if (n == 0) return ENOENT;
    target.assign(text.data(), static_cast<std::size_t>(n));
    return 0;
}

// A descriptor of the directory that holds the last part of a link's
// target, and that part ("." when the target ends in a slash). `dir` is
// where a relative target starts; the result is -1 when that is `dir`
// itself, so that nothing needs to be opened for a target in the same
// directory.
WalkResult targetDirectory(int dir, const std::string& target, std::string& last, Walk& w);

WalkResult directoryBelow(int dir, const std::string& name, Walk& w);

WalkResult entryBelow(int dir, const std::string& name, int flags, mode_t mode, Walk& w);

// Follows the link `link` (held in `dir`, with status st) to what its
// target names: a directory, or the entry opened with flags.
WalkResult follow(int dir, int link, const struct stat& st, Walk& w, bool directory, int flags, mode_t mode) {
    std::string target;
    const int error = ++w.links > maxLinks ? ELOOP : targetOf(link, st, target);
    ::close(link);
    if (error != 0) return failed(error);
    std::string last;
    const WalkResult holder = targetDirectory(dir, target, last, w);
    if (holder.error != 0) return holder;
    const int in = holder.fd >= 0 ? holder.fd : dir;
    const WalkResult r = directory ? directoryBelow(in, last, w) : entryBelow(in, last, flags, mode, w);
    if (holder.fd >= 0) ::close(holder.fd);
    return r;
}

WalkResult targetDirectory(int dir, const std::string& target, std::string& last, Walk& w) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    while (begin <= target.size()) {
        std::size_t end = target.find('/', begin);
        if (end == std::string::npos) end = target.size();
        parts.push_back(target.substr(begin, end - begin));
        begin = end + 1;
    }
    last = parts.back().empty() ? "." : parts.back();
    parts.pop_back();
    WalkResult current{-1, 0};
    if (target.front() == '/') {
        current = openStart(false, w.check);
        if (current.error != 0) return current;
    }
    for (const std::string& part : parts) {
        if (part.empty()) continue;  // two slashes in a row, or the leading one
        const WalkResult next = directoryBelow(current.fd >= 0 ? current.fd : dir, part, w);
        if (current.fd >= 0) ::close(current.fd);
        if (next.error != 0) return next;
        current = next;
    }
    return current;
}

WalkResult directoryBelow(int dir, const std::string& name, Walk& w) {
    struct stat st {};
    const WalkResult e = entryItself(dir, name.empty() ? "." : name.c_str(), st);
    if (e.error != 0) return e;
    if (S_ISDIR(st.st_mode)) {
        if (mayTrust(st, w.check.rule)) return e;
        return untrusted(w, e.fd, st);
    }
    if (S_ISLNK(st.st_mode)) return follow(dir, e.fd, st, w, true, 0, 0);
    ::close(e.fd);
    return failed(ENOTDIR);
}

WalkResult entryBelow(int dir, const std::string& name, int flags, mode_t mode, Walk& w) {
    const char* const entry = name.empty() ? "." : name.c_str();
    const int fd = retrying([&] { return ::openat(dir, entry, flags | O_NOFOLLOW | O_CLOEXEC, mode); });
    if (fd >= 0) return {fd, 0};
    const int error = errno;
    // With O_NOFOLLOW, ELOOP says the entry is a link. A creation never
    // follows one (O_EXCL refuses a link with EEXIST).
    if (error != ELOOP || (flags & O_CREAT) != 0) return failed(error);
    struct stat st {};
    const WalkResult e = entryItself(dir, entry, st);
    if (e.error != 0) return e;
    if (!S_ISLNK(st.st_mode)) {
        // Not a link after all: the ELOOP came from elsewhere and stands.
        ::close(e.fd);
        return failed(ELOOP);
    }
    return follow(dir, e.fd, st, w, false, flags, mode);
}

// The directory that holds what `name` in `dir` names: dir itself, or
// where the link there leads, followed as entryBelow follows it.
WalkResult holderBelow(int dir, const std::string& name, Walk& w) {
    struct stat st {};
    const WalkResult e = entryItself(dir, name.empty() ? "." : name.c_str(), st);
    if (e.error != 0) return e;
    if (!S_ISLNK(st.st_mode)) {
        ::close(e.fd);
        const int held = retrying([&] { return ::fcntl(dir, F_DUPFD_CLOEXEC, 0); });
        return held >= 0 ? WalkResult{held, 0} : failed(errno);
    }
    std::string target;
    const int error = ++w.links > maxLinks ? ELOOP : targetOf(e.fd, st, target);
    ::close(e.fd);
    if (error != 0) return failed(error);
    std::string last;
    const WalkResult holder = targetDirectory(dir, target, last, w);
    if (holder.error != 0) return holder;
    const WalkResult r = holderBelow(holder.fd >= 0 ? holder.fd : dir, last, w);
    if (holder.fd >= 0) ::close(holder.fd);
    return r;
}

}  // namespace

Untrusted::~Untrusted() {
    if (fd >= 0) ::close(fd);
}

WalkResult openHolder(int dir, const std::string& name, const WalkCheck& check) {
    Walk w{.check = check};
    return holderBelow(dir, name, w);
}

WalkResult openStart(bool workingDirectory, const WalkCheck& check) {
    const char* const start = workingDirectory ? "." : "/";
    const int fd = retrying([&] { return ::openat(AT_FDCWD, start, O_PATH | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return failed(errno);
    if (!check.rule.checks) return {fd, 0};
    struct stat st {};
    if (retrying([&] { return ::fstat(fd, &st); }) != 0) {
        const int error = errno;
        ::close(fd);
        return failed(error);
    }
    if (mayTrust(st, check.rule)) return {fd, 0};
    Walk w{.check = check};
    return untrusted(w, fd, st);
}

WalkResult openDirectory(int dir, const std::string& name, const WalkCheck& check) {
    Walk w{.check = check};
    return directoryBelow(dir, name, w);
}

WalkResult openEntry(int dir, const std::string& name, int flags, mode_t mode, const WalkCheck& check) {
    Walk w{.check = check};
    return entryBelow(dir, name, flags, mode, w);
}

DIR* listDirectory(int dir) {
    const int fd = retrying([&] { return ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return nullptr;
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) ::close(fd);
    return listing;
}

void closeDirectory(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace brelna::host
