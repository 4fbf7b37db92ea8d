// SPDX-License-Identifier: MIT
// FIFOs and other special files where the board names a disk file: the run
// never waits for the other end, neither in the open nor afterwards, and
// ends at once with the message that the file's kind gives.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/board.h"
#include "support/lock_holder.h"

namespace brelna::test {
namespace {

const std::vector<User> someUsers = {{"03/15/70", 10}, {"12-25-70", 10}, {"1/5/70", 20}};
const std::string oldBulletin = "the bulletin of the night before\r\n";

// The other end of a FIFO, or whatever else a case holds during the run;
// closed when the case is over.
struct Held {
    std::vector<int> fds;
    std::unique_ptr<LockHolder> lease;  // a process holding a lease, ended with the case
    ~Held() {
        for (int fd : fds) ::close(fd);
    }
};

// A FIFO in place of the board's file at path.
void fifoInPlaceOf(const std::string& path) {
    ::unlink(path.c_str());
    if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + path);
}

// The test's end of a FIFO for reading; opening it never waits.
int readerOf(const std::string& fifo) {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("reader of " + fifo);
    return fd;
}

// A writer that has written bytes into a FIFO and stays. Opened for reading
// and writing, the FIFO opens at once and keeps the bytes.
int writerOf(const std::string& fifo, const std::string& bytes) {
    const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("writer of " + fifo);
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("write into " + fifo);
    return fd;
}

// A reader that is there but has no room left: the pipe is made as small as
// it can be and filled.
int fullReaderOf(const std::string& fifo) {
    const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || ::fcntl(fd, F_SETPIPE_SZ, 4096) < 0) throw std::runtime_error("small pipe " + fifo);
    const std::string page(4096, 'p');
    while (::write(fd, page.data(), page.size()) > 0) {
    }
    if (errno != EAGAIN) throw std::runtime_error("fill " + fifo);
    return fd;
}

// A socket bound at path, listening, mode 0644.
int socketAt(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path) throw std::runtime_error("socket " + path);
    std::strcpy(address.sun_path, path.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0 ||
        ::chmod(path.c_str(), 0644) != 0)
        throw std::runtime_error("bind " + path);
    return fd;
}

std::string twoLines() {
    const std::string all = config("", "BDAY", "100");
    const auto second = all.find("\r\n", all.find("\r\n") + 2);
    return all.substr(0, second + 2);
}

struct Case {
    const char* name;
    // Lays the special file in place of the board's file of that name, with
    // what stands at its other end.
    void (*lay)(const TempDir& dir, Held& held);
    std::optional<std::string> message;  // none: the run completes
};

// Each case starts from a whole board with an old bulletin; lay puts the
// special file in place of one of its files.
const Case cases[] = {
    {"BulletinFifoWithoutReader",
     [](const TempDir& d, Held&) {
         fifoInPlaceOf(d.at("BDAY.BBS"));
     },
     "Device unavailable"},
    {"BulletinFifoWithReader",
     [](const TempDir& d, Held& h) {
         fifoInPlaceOf(d.at("BDAY.BBS"));
         h.fds.push_back(readerOf(d.at("BDAY.BBS")));
     },
     std::nullopt},
    {"BulletinFifoWhoseReaderHasNoRoom",
     [](const TempDir& d, Held& h) {
         fifoInPlaceOf(d.at("BDAY.BBS"));
         h.fds.push_back(fullReaderOf(d.at("BDAY.BBS")));
     },
     "Device I/O error"},
    {"ConfigurationFifoWithoutWriter",
     [](const TempDir& d, Held&) {
         fifoInPlaceOf(d.at("BRELNA.CFG"));
     },
     "Input past end of file"},
    {"ConfigurationFifoWrittenWholeWriterStays",
     [](const TempDir& d, Held& h) {
         fifoInPlaceOf(d.at("BRELNA.CFG"));
         h.fds.push_back(writerOf(d.at("BRELNA.CFG"), config("", "BDAY", "100")));
     },
     std::nullopt},
    // What the writer has not written yet is not waited for.
    {"ConfigurationFifoTwoLinesWriterStays",
     [](const TempDir& d, Held& h) {
         fifoInPlaceOf(d.at("BRELNA.CFG"));
         h.fds.push_back(writerOf(d.at("BRELNA.CFG"), twoLines()));
     },
     "Input past end of file"},
    {"ConfigurationSocket",
     [](const TempDir& d, Held& h) {
         ::unlink(d.at("BRELNA.CFG").c_str());
         h.fds.push_back(socketAt(d.at("BRELNA.CFG")));
     },
     "Device unavailable"},
    // Another process's lease stands for access it keeps to itself.
    {"ConfigurationUnderAnotherProcesssLease",
     [](const TempDir& d, Held& h) { h.lease = std::make_unique<LockHolder>(d.at("BRELNA.CFG"), "lease-wr"); },
     "Permission denied"},
    // A stream has no length: no records, and the figures of none.
    {"UserFileFifoWithoutWriter",
     [](const TempDir& d, Held&) {
         fifoInPlaceOf(d.at("USERS.DAT"));
     },
     "Overflow"},
    {"UserFileFifoWithRecordsWriterStays",
     [](const TempDir& d, Held& h) {
         fifoInPlaceOf(d.at("USERS.DAT"));
         h.fds.push_back(writerOf(d.at("USERS.DAT"), userFile(someUsers)));
     },
     "Overflow"},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class SpecialFile : public ::testing::TestWithParam<Case> {};

// The names in the board with the kind of each, to show that nothing was
// created, removed or replaced (reading a FIFO's bytes could wait).
std::vector<std::string> kindsIn(const std::string& dir) {
    std::vector<std::string> kinds;
    for (const std::string& name : entries(dir)) {
        struct stat st {};
        ::lstat((dir + "/" + name).c_str(), &st);
        kinds.push_back(name + (S_ISREG(st.st_mode) ? " file" : S_ISFIFO(st.st_mode) ? " fifo" : " other"));
    }
    return kinds;
}

TEST_P(SpecialFile, TheRunEndsAtOnceWithItsMessage) {
    const Case& c = GetParam();
    TempDir dir;
    writeBoard(dir, someUsers);
    writeFile(dir.at("BDAY.BBS"), oldBulletin);
    struct stat bulletinBefore {};
    ASSERT_EQ(::stat(dir.at("BDAY.BBS").c_str(), &bulletinBefore), 0);
    std::optional<Held> held(std::in_place);
    c.lay(dir, *held);
    const std::vector<std::string> before = kindsIn(dir.path);
    const bool bulletinIsFifo = S_ISFIFO([&] {
        struct stat st {};
        ::stat(dir.at("BDAY.BBS").c_str(), &st);
        return st.st_mode;
    }());

    // A sound run ends long before the deadline; a run that waits is killed there.
    RunOptions options;
    options.deadlineSeconds = 30;
    const RunResult r = runWith(dir.path, options);
    ASSERT_FALSE(r.hung) << "the run waited on the special file";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(kindsIn(dir.path), before);

    if (!c.message) {
        EXPECT_EQ(r.output, plainBanner());
        // The bulletin as a reader of the FIFO got it, or as the file holds it.
        std::string bulletin;
        if (bulletinIsFifo) {
            bulletin = drain(held->fds.front());
        } else {
            bulletin = readFile(dir.at("BDAY.BBS"));
        }
        EXPECT_EQ(bulletin, bulletinOfOneUserIn({1, 3, 12}));
        return;
    }
    EXPECT_EQ(reportedMessages(r.output), std::vector<std::string>{*c.message}) << r.output;
    held.reset();
    if (!bulletinIsFifo) {
        EXPECT_EQ(readFile(dir.at("BDAY.BBS")), oldBulletin);
        struct stat after {};
        ASSERT_EQ(::stat(dir.at("BDAY.BBS").c_str(), &after), 0);
        EXPECT_EQ(after.st_mtim.tv_sec, bulletinBefore.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, bulletinBefore.st_mtim.tv_nsec);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialFile, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace brelna::test
