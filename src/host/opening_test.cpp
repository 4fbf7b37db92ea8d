#include "host/opening.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/host_names.h"
#include "host/open_file_table.h"
#include "support/working_directory.h"

namespace brelna::host {
namespace {

class OpeningWithoutWaiting : public test::WorkingDirectoryTest {};

// Whether reads and writes of an open file wait, as the file layer leaves it.
bool waits(Handle h) { return (::fcntl(openFile(h).fd, F_GETFL) & O_NONBLOCK) == 0; }

// A file named as a disk file is opened without waiting. Afterwards a disk
// file is read and written as always; anything else stays without waiting:
// a FIFO, and a device named through a link (a terminal, a serial line),
// whose reads and writes would otherwise wait for the other end.
TEST_F(OpeningWithoutWaiting, OnlyADiskFileIsLeftToWait) {
    struct Case {
        const char* name;
        void (*make)(const char* path);
        Handle (*open)(const FullName& name);
        bool waits;
    };
    const auto file = [](const char* path) { writeFile(path, "x"); };
    // As root the configuration must be a file no one else can write, and
    // /dev/null is writable by all: root links to a null device of its own.
    const auto device = [](const char* path) {
        const char* target = "/dev/null";
        if (::geteuid() == 0) {
            ::unlink("NULL.DEV");
            ASSERT_EQ(::mknod("NULL.DEV", S_IFCHR | 0644, ::makedev(1, 3)), 0);
            target = "NULL.DEV";
        }
        ASSERT_EQ(::symlink(target, path), 0);
    };
    const auto fifo = [](const char* path) { ASSERT_EQ(::mkfifo(path, 0644), 0); };
    const auto configuration = [](const FullName& n) { return openConfiguration(n); };
    const auto userFile = [](const FullName& n) { return openUserFile(n); };
    const auto bulletin = [](const FullName& n) { return openBulletin(n); };
    const Case cases[] = {
        {"the configuration, a file", file, configuration, true},
        {"the configuration, a link to a character device", device, configuration, false},
        {"the configuration, a FIFO", fifo, configuration, false},
        {"the user file, a file", file, userFile, true},
        {"the user file, a FIFO", fifo, userFile, false},
        {"the bulletin, a file", file, bulletin, true},
        {"the user file, a link to a character device", device, userFile, false},
        {"the bulletin, a link to a character device", device, bulletin, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink("F.DAT");
        c.make("F.DAT");
        Handle h = c.open(fullFileNameHere("F.DAT"));
        EXPECT_EQ(waits(h), c.waits);
        closeFile(h);
    }
}

}  // namespace
}  // namespace brelna::host
