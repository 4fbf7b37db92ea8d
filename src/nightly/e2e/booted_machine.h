// SPDX-License-Identifier: MIT
// The machine that the units' tests run under a real systemd: booted with
// systemd-nspawn over an overlay of this system's root (so that nothing it
// does reaches the system), this build installed into the overlay under
// /usr/local, and three boards bind-mounted at /srv, owned by a user that
// only the machine knows:
//   /srv/good   a good board, mode 0700
//   /srv/empty  no configuration
//   /srv/fifo   a board whose run cannot end: a drop-in that shortens the
//               service's start timeout and runs, in brelna's place, a
//               stand-in that waits for a writer of a FIFO that nobody
//               opens for writing
//   /srv/newsN  a board whose bulletin goes into the Nth directory that a
//               drop-in example of the README or its pages names in
//               ReadWritePaths=, outside the board (dropInDirectories)
// and no /srv/bsb, the board of a mistyped instance (whose OnFailure= unit
// writes the failed unit's name into the FIFO notes/failed), nor /srv/bbs,
// which the README's set-up recipe makes. Everything happens in a mount namespace
// of the test's own, so the mounts end with it whatever happens; the
// machine is booted once for the whole test program and halted (or killed)
// at its end. Its code is test code, in booted_machine_test.cpp.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brelna::test {
struct RunResult;  // support/run.h, which the tests include
}

namespace brelna::nightly {

// The boards' owner, known only inside the machine.
constexpr unsigned ownerId = 2100000100;

struct Machine {
    std::string name;
    std::string scratch;  // a tmpfs: the overlay's layers, the boards, the console log
    bool scratchMounted = false;
    bool rootMounted = false;
    pid_t nspawn = -1;
    int nspawnFd = -1;  // a pidfd of systemd-nspawn
    pid_t leader = -1;  // the machine's init, as this system sees it
    std::string failure;  // why it did not come up; empty once it runs

    // A path of the scratch directory, as this system sees it (the boards
    // are at boards/good and so on).
    std::string at(const std::string& path) const { return scratch + "/" + path; }
    std::string console() const;

    void boot();
    void halt();
    // A command run inside the machine.
    test::RunResult inside(const std::vector<std::string>& command) const;
};

// The directories that the drop-in examples of the README and of the pages
// under docs/ name in ReadWritePaths=, in the order they come.
std::vector<std::string> dropInDirectories();

// The one machine of the test program, booted before its first test (as
// root; otherwise the tests skip).
extern Machine machine;

// A test that acts on the machine.
class UnitsUnderSystemd : public ::testing::Test {
protected:
    void SetUp() override;

    static test::RunResult systemctl(const std::vector<std::string>& args);
    static std::string property(const std::string& unit, const std::string& name);
    // What the unit's runs wrote in the journal, every line in full.
    static std::string journal(const std::string& unit);
};

}  // namespace brelna::nightly
