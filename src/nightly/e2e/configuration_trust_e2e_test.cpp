// SPDX-License-Identifier: MIT
// brelna-run --as-owner and the board's BRELNA.CFG: every directory the walk
// to it passes through, and the one that holds it, must be the owner's or
// root's and writable by no one else, so that what the wrapper checked is
// what the owner's run opens. A directory a third user may change is refused
// at once, with no race to win; a checked one cannot be swapped while the
// program stands at its open of BRELNA.CFG.
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/board.h"
#include "support/made_accounts.h"
#include "support/fault_run.h"
#include "reachable_programs.h"

namespace brelna::nightly {
namespace {

using test::MadeGroup;
using test::MadeUser;
using test::RunResult;
using test::TempDir;
using test::writeFile;

using reachable::brelna;
using reachable::printIds;
using reachable::wrapper;

std::string canonical(const std::string& path) { return std::filesystem::canonical(path).string(); }

void make(const std::string& dir, uid_t uid, gid_t gid, mode_t mode) {
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
    ASSERT_EQ(chown(dir.c_str(), uid, gid), 0) << dir;
    ASSERT_EQ(chmod(dir.c_str(), mode), 0) << dir;
}

void ownedFile(const std::string& path, const std::string& bytes, uid_t uid, gid_t gid) {
    writeFile(path, bytes);
    ASSERT_EQ(chown(path.c_str(), uid, gid), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), 0644), 0) << path;
}

void ownedLink(const std::string& target, const std::string& at, uid_t uid, gid_t gid) {
    ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0) << at;
    ASSERT_EQ(lchown(at.c_str(), uid, gid), 0) << at;
}

const char orUser[] = ", or schedule the board with User= in a drop-in, as a user who may write it\n";

class ConfigurationTrust : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "changing to another user needs root";
        ASSERT_TRUE(shared.made);
        ASSERT_TRUE(owner.made);
        ASSERT_TRUE(her.made);
        ASSERT_EQ(chmod(base.path.c_str(), 0755), 0);
        make(board, owner.uid, owner.gid, 0755);
    }
    MadeGroup shared;
    MadeUser owner{"own", "nogroup," + shared.name};
    MadeUser her{"her", shared.name};
    TempDir base;
    std::string board = base.at("board");
    std::string cfg = test::config("", "BDAY", "100");
};

// The owner's own configuration in a directory of his that only he may
// write, reached through a directory that someone else may change: one of
// them could put another directory in its place between the check and the
// open. The refusal says so at once, whatever the timing.
TEST_F(ConfigurationTrust, ADirectoryOnTheWayThatAnotherMayChangeIsRefusedWithoutARace) {
    struct Case {
        const char* what;
        uid_t uid;
        gid_t gid;
        mode_t mode;
        bool absolute;  // the link names an absolute path, walked from /
        std::function<std::string(const std::string& way)> why;
    };
    const Case cases[] = {
        {"his own directory that his group may write", owner.uid, shared.gid, 0775, false,
         [](const std::string& way) { return "which its group may write; chmod g-w " + way; }},
        {"her group-shared directory", her.uid, shared.gid, 02770, true,
         [&](const std::string&) {
             return "which belongs to " + her.name + "; keep it in a directory of the board owner's";
         }},
        {"a directory like /tmp", 0, 0, 01777, true,
         [](const std::string& way) {
             return "which its group and others may write and is sticky; chmod go-w,-t " + way;
         }},
        {"root's directory that is sticky", 0, 0, 01755, false,
         [](const std::string& way) { return "which is sticky; chmod -t " + way; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir each;
        ASSERT_EQ(chmod(each.path.c_str(), 0755), 0);
        const std::string here = each.at("board"), way = each.at("way"), his = way + "/his";
        make(here, owner.uid, owner.gid, 0755);
        make(way, c.uid, c.gid, c.mode);
        make(his, owner.uid, owner.gid, 0755);
        ownedFile(his + "/cfg", cfg, owner.uid, owner.gid);
        ownedLink(c.absolute ? his + "/cfg" : "../way/his/cfg", here + "/BRELNA.CFG", owner.uid, owner.gid);
        if (::testing::Test::HasFatalFailure()) return;
        const test::Tree before = test::tree(each.path);
        const RunResult r = test::runWith(here, {.program = wrapper, .args = {"--as-owner", printIds}});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, "") << "the program ran";
        EXPECT_EQ(r.errors, "brelna-run: not run: " + canonical(here) +
                                "/BRELNA.CFG is not the board owner's alone: the way to it passes through " +
                                canonical(way) + ", " + c.why(canonical(way)) + orUser);
        EXPECT_EQ(test::differences(before, test::tree(each.path)), "");
    }
}

// The walk from / through root's directories and the owner's own, and the
// way up and down again from the board, are the owner's alone: run.
TEST_F(ConfigurationTrust, AWayOfTheOwnersAndRootsAloneIsRun) {
    const std::string his = base.at("his"), deep = his + "/deep";
    make(his, owner.uid, owner.gid, 0755);
    make(deep, 0, 0, 0755);
    ownedFile(deep + "/cfg", cfg, owner.uid, owner.gid);
    for (const std::string& target : {deep + "/cfg", std::string("../his/deep/../deep/cfg")}) {
        SCOPED_TRACE(target);
        std::filesystem::remove(board + "/BRELNA.CFG");
        ownedLink(target, board + "/BRELNA.CFG", owner.uid, owner.gid);
        if (::testing::Test::HasFatalFailure()) return;
        const RunResult r = test::runWith(board, {.program = wrapper, .args = {"--as-owner", printIds}});
        EXPECT_EQ(r.status, 0) << r.errors;
        EXPECT_EQ(r.errors, "");
        EXPECT_NE(r.output.find("uid=" + std::to_string(owner.uid)), std::string::npos) << r.output;
    }
}

// A FIFO made for the owner's side to reach the test by: the shim's
// descriptors cannot be handed to the owner's program (the wrapper closes
// every descriptor of root's), so a launcher of his opens them by name.
struct Fifo {
    std::string path;
    int fd = -1;  // the test's end
    Fifo(const std::string& at, uid_t uid, int flags) : path(at) {
        if (mkfifo(path.c_str(), 0600) != 0 || chown(path.c_str(), uid, 0) != 0) return;
        fd = open(path.c_str(), flags | O_CLOEXEC);
    }
    ~Fifo() {
        if (fd >= 0) close(fd);
    }
    void closeEnd() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

// The program the wrapper runs as the owner: a shell that opens the two
// FIFOs as descriptors 3 (the shim's notice) and 4 (its release), then
// brelna with the shim preloaded, held at its k-th open.
std::vector<std::string> heldBrelna(const std::string& notice, const std::string& release, long nth,
                                    const std::string& log) {
    std::vector<std::string> args = {"--as-owner", "/bin/sh", "-c",
                                     "exec 3>\"$1\" 4<\"$2\" || exit 9; shift 2; exec /usr/bin/env \"$@\"", "sh",
                                     notice, release};
    const std::string shim = test::faultShimPath();
    for (std::string entry : test::faultEnvironment({}, log)) {
        // The shim where the owner can reach it.
        if (entry.starts_with("LD_PRELOAD="))
            entry.replace(entry.find(shim), shim.size(), test::reachableCopy(shim));
        args.push_back(entry);
    }
    if (nth > 0) {
        for (const std::string e : {"BRELNA_FAULT_OP=open", "BRELNA_FAULT_NOTIFY=3", "BRELNA_FAULT_PAUSE=4"})
            args.push_back(e);
        args.push_back("BRELNA_FAULT_NTH=" + std::to_string(nth));
    }
    args.push_back(brelna);
    return args;
}

// The program is held at its open of BRELNA.CFG, where a third user tries to
// exchange the directory on the way for one of hers, whose configuration
// would write another bulletin; then it goes on. Where only the owner may
// change that directory she cannot, and the run uses the file checked;
// where her group may, the wrapper refused the board and nothing ran.
TEST_F(ConfigurationTrust, AConfigurationHeldAtItsOpenCannotBeSwapped) {
    struct Case {
        const char* what;
        mode_t storeMode;
        bool refused;
    };
    for (const Case c : {Case{"a store only the owner may write", 0755, false},
                         Case{"a store her group may write", 0775, true}}) {
        SCOPED_TRACE(c.what);
        TempDir each;
        ASSERT_EQ(chmod(each.path.c_str(), 0755), 0);
        const std::string here = each.at("board"), store = each.at("store"), hers = each.at("hers");
        make(here, owner.uid, owner.gid, 0755);
        make(store, owner.uid, shared.gid, c.storeMode);
        make(store + "/cfgs", owner.uid, owner.gid, 0755);
        ownedFile(store + "/cfgs/BRELNA.CFG", cfg, owner.uid, owner.gid);
        make(hers, her.uid, her.gid, 0755);
        make(hers + "/cfgs", her.uid, her.gid, 0755);
        ownedFile(hers + "/cfgs/BRELNA.CFG", test::config("", "HERS", "100"), her.uid, her.gid);
        ownedLink("../store/cfgs/BRELNA.CFG", here + "/BRELNA.CFG", owner.uid, owner.gid);
        test::writeFile(here + "/USERS.DAT", test::userFile({{"03/15/70", 10}}));
        ASSERT_EQ(chown((here + "/USERS.DAT").c_str(), owner.uid, owner.gid), 0);
        if (::testing::Test::HasFatalFailure()) return;

        // Where the open of BRELNA.CFG comes among the program's opens, from
        // a run that only logs them (its bulletin removed after).
        long nth = 0;
        if (!c.refused) {
            const std::string log = each.at("calls.log");
            Fifo notice(each.at("notice0"), owner.uid, O_RDONLY | O_NONBLOCK),
                release(each.at("release0"), owner.uid, O_RDWR);
            ASSERT_GE(notice.fd, 0);
            ASSERT_GE(release.fd, 0);
            writeFile(log, "");
            ASSERT_EQ(chown(log.c_str(), owner.uid, owner.gid), 0);
            const RunResult logged = test::runWith(
                here, {.program = wrapper, .args = heldBrelna(notice.path, release.path, 0, log)});
            ASSERT_EQ(logged.status, 0) << logged.errors;
            // Its first open by that name, before the walk follows the link.
            for (const test::ShimCall& call : test::readShimLog(log))
                if (nth == 0 && call.op == "open" && call.name == "BRELNA.CFG" && (call.detail & O_PATH) == 0)
                    nth = call.k;
            ASSERT_GT(nth, 0) << "the program never opened the checked BRELNA.CFG";
            std::filesystem::remove(here + "/BDAY.BBS");
        }

        Fifo notice(each.at("notice"), owner.uid, O_RDONLY | O_NONBLOCK),
            release(each.at("release"), owner.uid, O_RDWR);
        ASSERT_GE(notice.fd, 0);
        ASSERT_GE(release.fd, 0);
        test::StartedRun run(
            here, {.program = wrapper, .args = heldBrelna(notice.path, release.path, nth > 0 ? nth : 1, "")});
        if (c.refused) {
            // Nothing waits on the test: a program held for all that goes on.
            release.closeEnd();
        } else {
            // The notice, or the end of its writer when the program ends first.
            pollfd p{notice.fd, POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, -1), 1);
            char mark = 0;
            ASSERT_EQ(read(notice.fd, &mark, 1), 1) << "the program ended before its open of BRELNA.CFG";
            // Her exchange of the checked directory for hers is refused.
            EXPECT_NO_THROW(test::actAs(her.uid, [&] {
                if (renameat2(AT_FDCWD, (store + "/cfgs").c_str(), AT_FDCWD, (hers + "/cfgs").c_str(),
                              RENAME_EXCHANGE) == 0)
                    throw std::runtime_error("she exchanged the checked directory");
                if (errno != EACCES) throw std::runtime_error(std::string("exchange: ") + std::strerror(errno));
            }));
            ASSERT_EQ(write(release.fd, "g", 1), 1);
        }
        const RunResult r = run.finish();
        EXPECT_FALSE(std::filesystem::exists(here + "/HERS.BBS")) << "the run took her configuration";
        if (c.refused) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.output, "") << "the program ran";
            EXPECT_NE(r.errors.find("the way to it passes through " + canonical(store) + ", which its group may write"),
                      std::string::npos) << r.errors;
            EXPECT_FALSE(std::filesystem::exists(here + "/BDAY.BBS"));
        } else {
            EXPECT_EQ(r.status, 0) << r.errors;
            EXPECT_TRUE(std::filesystem::exists(here + "/BDAY.BBS")) << r.errors;
        }
    }
}

}  // namespace
}  // namespace brelna::nightly
