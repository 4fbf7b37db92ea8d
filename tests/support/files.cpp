// SPDX-License-Identifier: MIT
#include "support/files.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/text.h"

namespace brelna::test {

void writeFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream buffers what it is given, so an error such as a full disk may show only at the
    // flush; without this check a short file could pass as written.
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// access follows links, so a link whose target is gone counts as not existing.
bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Holds no times, owners or modes: a file rewritten with the same bytes gives the same map. Use
// tree where that has to show.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> s;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string name = std::filesystem::relative(e.path(), dir).string();
        s[name] = e.is_directory() ? std::string("<directory>") : readFile(e.path().string());
    }
    return s;
}

Tree tree(const std::string& dir) {
    Tree t;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string path = e.path().string();
        // Cutting off dir leaves the leading slash: "/tmp/b/USERS.DAT" under "/tmp/b" becomes
        // "/USERS.DAT". This needs dir to be given without a slash at its end.
        const std::string name = path.substr(dir.size());
        struct stat st {};
        // lstat describes a link itself, so its own owner is recorded and a dangling link is no
        // error.
        if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat " + path);
        const std::string owner = " (uid " + std::to_string(st.st_uid) + ")";
        if (S_ISLNK(st.st_mode)) {
            t[name] = "link to " + std::filesystem::read_symlink(e.path()).string() + owner;
        } else if (S_ISDIR(st.st_mode)) {
            char mode[8];
            // The mask leaves at most four octal digits, which fit the buffer with the closing
            // zero: 0755 gives "0755", a sticky 01777 gives "1777".
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            t[name] = "directory" + owner + " mode " + mode;
        } else {
            // The nanoseconds are not padded, so this is text to compare and not a decimal number.
            // It makes a rewrite with identical bytes show as a change.
            const std::string time = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
            t[name] = readFile(path) + " (modified " + time + ")";
        }
    }
    return t;
}

std::string differences(const Tree& before, const Tree& after) {
    std::string d;
    // Values over 120 bytes are given by size alone, so a long file changed in place can read as
    // the same size on both sides of the arrow.
    auto brief = [](const std::string& v) { return v.size() <= 120 ? shown(v) : std::to_string(v.size()) + " bytes"; };
    for (const auto& [name, value] : after) {
        const auto was = before.find(name);
        if (was == before.end())
            d += name + " is new: " + brief(value) + "\n";
        else if (was->second != value)
            d += name + " changed: " + brief(was->second) + " -> " + brief(value) + "\n";
    }
    // The first loop sees only names present after the run, so removed ones need this second pass.
    for (const auto& [name, value] : before)
        if (!after.count(name)) d += name + " is gone\n";
    return d;
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // The directory iterator gives names in no set order; sorting lets a test compare with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

std::uint64_t freeBytes(const std::string& path) {
    struct statvfs s {};
    if (::statvfs(path.c_str(), &s) != 0) throw std::runtime_error("statvfs " + path);
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 4 blocks of
    // 4096 give 16384. The cast comes first so that the product is taken in 64 bits.
    return static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
}

}  // namespace brelna::test
