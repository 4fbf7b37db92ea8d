// SPDX-License-Identifier: MIT
#include "host/opening.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "host/host_names.h"
#include "host/open_file_table.h"
#include "support/own_mounts.h"
#include "support/working_directory.h"

namespace brelna::host {
namespace {

class OpeningWithoutWaiting : public test::WorkingDirectoryTest {};

// Whether reads and writes of an open file wait, as the file layer leaves it.
bool waits(Handle h) { return (::fcntl(openFile(h).fd, F_GETFL) & O_NONBLOCK) == 0; }

constexpr Access readOnly[] = {Access::Read};
constexpr Access readWrite[] = {Access::ReadWrite, Access::Write, Access::Read};
constexpr Access writeOnly[] = {Access::Write};

// An existing file of the working directory opened in the ways given.
template <std::size_t N>
Handle openNamed(const char* name, const Access (&ways)[N], bool decidesNames) {
    const FullName full = fullFileNameHere(name);
    HostPlace place;
    findPlace(full, place, {}, nullptr, std::source_location::current());
    return openExisting(place, {ways, decidesNames, false}, {}, std::source_location::current());
}

// As root, a small tmpfs on NODES in the working directory, in the test's
// own mount namespace, where device nodes work; unmounted at its end.
struct NodeDisk {
    static constexpr const char* node = "NODES/NULL.DEV";
    NodeDisk() {
        if (::geteuid() != 0) return;
        std::filesystem::create_directory("NODES");
        test::mountSmallDisk("NODES", "16k");
    }
    ~NodeDisk() {
        if (::geteuid() == 0) ::umount2("NODES", MNT_DETACH);
    }
    NodeDisk(const NodeDisk&) = delete;
    NodeDisk& operator=(const NodeDisk&) = delete;
};

// A file named as a disk file is opened without waiting. Afterwards a disk
// file is read and written as always; anything else stays without waiting:
// a FIFO, and a device named through a link (a terminal, a serial line),
// whose reads and writes would otherwise wait for the other end.
TEST_F(OpeningWithoutWaiting, OnlyADiskFileIsLeftToWait) {
    struct Case {
        const char* name;
        void (*make)(const char* path);
        Handle (*open)(const char* name);
        bool waits;
    };
    const auto file = [](const char* path) { writeFile(path, "x"); };
    // As root the configuration must be a file no one else can write, and
    // /dev/null is writable by all: root links to a null device of its own.
    // It is made on a tmpfs of the test's own, since the test's directory
    // may lie on a file system mounted nodev (as /run is on a booted
    // machine), where no device node opens.
    const NodeDisk nodes;
    const auto device = [](const char* path) {
        const char* target = "/dev/null";
        if (::geteuid() == 0) {
            ::unlink(NodeDisk::node);
            ASSERT_EQ(::mknod(NodeDisk::node, S_IFCHR | 0644, ::makedev(1, 3)), 0);
            target = NodeDisk::node;
        }
        ASSERT_EQ(::symlink(target, path), 0);
    };
    const auto fifo = [](const char* path) { ASSERT_EQ(::mkfifo(path, 0644), 0); };
    // Reading a file that decides names, reading and writing, writing only.
    const auto deciding = [](const char* n) { return openNamed(n, readOnly, true); };
    const auto both = [](const char* n) { return openNamed(n, readWrite, false); };
    const auto writing = [](const char* n) { return openNamed(n, writeOnly, false); };
    const Case cases[] = {
        {"read, deciding names, a file", file, deciding, true},
        {"read, deciding names, a link to a character device", device, deciding, false},
        {"read, deciding names, a FIFO", fifo, deciding, false},
        {"read and written, a file", file, both, true},
        {"read and written, a FIFO", fifo, both, false},
        {"written, a file", file, writing, true},
        {"read and written, a link to a character device", device, both, false},
        {"written, a link to a character device", device, writing, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink("F.DAT");
        c.make("F.DAT");
        Handle h = c.open("F.DAT");
        EXPECT_EQ(waits(h), c.waits);
        closeFile(h);
    }
}

}  // namespace
}  // namespace brelna::host
