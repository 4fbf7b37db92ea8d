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
WalkResult targetDirectory(int dir, const std::string& target, std::string& last, int& links);

WalkResult directoryBelow(int dir, const std::string& name, int& links);

WalkResult entryBelow(int dir, const std::string& name, int flags, mode_t mode, int& links);

// Follows the link `link` (held in `dir`, with status st) to what its
// target names: a directory, or the entry opened with flags.
WalkResult follow(int dir, int link, const struct stat& st, int& links, bool directory, int flags, mode_t mode) {
    std::string target;
    const int error = ++links > maxLinks ? ELOOP : targetOf(link, st, target);
    ::close(link);
    if (error != 0) return failed(error);
    std::string last;
    const WalkResult holder = targetDirectory(dir, target, last, links);
    if (holder.error != 0) return holder;
    const int in = holder.fd >= 0 ? holder.fd : dir;
    const WalkResult w = directory ? directoryBelow(in, last, links) : entryBelow(in, last, flags, mode, links);
    if (holder.fd >= 0) ::close(holder.fd);
    return w;
}

WalkResult targetDirectory(int dir, const std::string& target, std::string& last, int& links) {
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
        current = openStart(false);
        if (current.error != 0) return current;
    }
    for (const std::string& part : parts) {
        if (part.empty()) continue;  // two slashes in a row, or the leading one
        const WalkResult next = directoryBelow(current.fd >= 0 ? current.fd : dir, part, links);
        if (current.fd >= 0) ::close(current.fd);
        if (next.error != 0) return next;
        current = next;
    }
    return current;
}

WalkResult directoryBelow(int dir, const std::string& name, int& links) {
    struct stat st {};
    const WalkResult e = entryItself(dir, name.empty() ? "." : name.c_str(), st);
    if (e.error != 0) return e;
    if (S_ISDIR(st.st_mode)) {
        if (mayTrust(st)) return e;
        ::close(e.fd);
        return failed(EACCES);
    }
    if (S_ISLNK(st.st_mode)) return follow(dir, e.fd, st, links, true, 0, 0);
    ::close(e.fd);
    return failed(ENOTDIR);
}

WalkResult entryBelow(int dir, const std::string& name, int flags, mode_t mode, int& links) {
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
    return follow(dir, e.fd, st, links, false, flags, mode);
}

// The directory that holds what `name` in `dir` names: dir itself, or
// where the link there leads, followed as entryBelow follows it.
WalkResult holderBelow(int dir, const std::string& name, int& links) {
    struct stat st {};
    const WalkResult e = entryItself(dir, name.empty() ? "." : name.c_str(), st);
    if (e.error != 0) return e;
    if (!S_ISLNK(st.st_mode)) {
        ::close(e.fd);
        const int held = retrying([&] { return ::fcntl(dir, F_DUPFD_CLOEXEC, 0); });
        return held >= 0 ? WalkResult{held, 0} : failed(errno);
    }
    std::string target;
    const int error = ++links > maxLinks ? ELOOP : targetOf(e.fd, st, target);
    ::close(e.fd);
    if (error != 0) return failed(error);
    std::string last;
    const WalkResult holder = targetDirectory(dir, target, last, links);
    if (holder.error != 0) return holder;
    const WalkResult w = holderBelow(holder.fd >= 0 ? holder.fd : dir, last, links);
    if (holder.fd >= 0) ::close(holder.fd);
    return w;
}

}  // namespace

WalkResult openHolder(int dir, const std::string& name) {
    int links = 0;
    return holderBelow(dir, name, links);
}

WalkResult openStart(bool workingDirectory) {
    const char* const start = workingDirectory ? "." : "/";
    const int fd = retrying([&] { return ::openat(AT_FDCWD, start, O_PATH | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return failed(errno);
    const int refused = trustOf(fd);
    if (refused == 0) return {fd, 0};
    ::close(fd);
    return failed(refused);
}

WalkResult openDirectory(int dir, const std::string& name) {
    int links = 0;
    return directoryBelow(dir, name, links);
}

WalkResult openEntry(int dir, const std::string& name, int flags, mode_t mode) {
    int links = 0;
    return entryBelow(dir, name, flags, mode, links);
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
