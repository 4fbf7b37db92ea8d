// brelna-run --as-owner, run by root on boards that belong to other users:
// the program runs with the owner's uid, groups and nothing of root's, the
// files it creates belong to the owner, and a switch that fails runs nothing.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/board.h"
#include "support/run.h"

namespace brelna::nightly {
namespace {

using test::RunResult;
using test::readFile;
using test::runWith;
using test::TempDir;
using test::writeFile;

// The programs that run as the board's owner or as another user, where they can reach them.
const std::string brelna = test::reachableCopy(BRELNA_BINARY);
const std::string wrapper = test::reachableCopy(BRELNA_RUN_BINARY);
const std::string printIds = test::reachableCopy(PRINT_IDS_BINARY);

// A uid and a gid that no passwd or group entry names.
constexpr uid_t unnamedUid = 2100000000;
constexpr gid_t unnamedGid = 2100000001;
constexpr uid_t nobodyUid = 65534;
constexpr gid_t nogroupGid = 65534;

// The line the stand-in prints for these credentials; caps is the
// permitted set as /proc/self/status shows it.
std::string idsLine(uid_t uid, gid_t gid, std::vector<gid_t> groups, const std::string& caps) {
    std::sort(groups.begin(), groups.end());
    std::string joined;
    for (gid_t g : groups) joined += (joined.empty() ? "" : ",") + std::to_string(g);
    const std::string u = std::to_string(uid), g = std::to_string(gid);
    return "uid=" + u + "," + u + "," + u + " gid=" + g + "," + g + "," + g + " groups=" + joined +
           " caps=" + caps + "\n";
}

const std::string noCaps = "0000000000000000";

std::string ownCaps() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("CapPrm:\t", 0) == 0) return line.substr(8);
    return "?";
}

std::vector<gid_t> ownGroups() {
    std::vector<gid_t> groups(static_cast<std::size_t>(getgroups(0, nullptr)));
    groups.resize(static_cast<std::size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
    return groups;
}

// A system user made for the test, with a group of its own and nogroup as
// a supplementary group, removed at the end.
struct MadeUser {
    std::string name = "brelna-own-" + std::to_string(getpid());
    uid_t uid = 0;
    gid_t gid = 0;
    bool made = false;
    MadeUser() {
        RunResult added = runWith("/", {.program = "/usr/sbin/useradd",
                                        .args = {"--system", "--no-create-home", "--user-group", "--groups",
                                                 "nogroup", "--shell", "/usr/sbin/nologin", name}});
        made = added.status == 0;
        if (!made) {
            ADD_FAILURE() << "useradd " << name << ": " << added.errors;
            return;
        }
        const passwd* entry = getpwnam(name.c_str());
        if (entry == nullptr) {
            ADD_FAILURE() << "no passwd entry for " << name;
            return;
        }
        uid = entry->pw_uid;
        gid = entry->pw_gid;
    }
    ~MadeUser() {
        if (made) runWith("/", {.program = "/usr/sbin/userdel", .args = {name}});
    }
    MadeUser(const MadeUser&) = delete;
    MadeUser& operator=(const MadeUser&) = delete;
};

struct Ownership {
    uid_t uid;
    gid_t gid;
};

Ownership ownershipOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
    return {st.st_uid, st.st_gid};
}

void expectOwnedBy(const std::string& path, uid_t uid, gid_t gid) {
    const Ownership o = ownershipOf(path);
    EXPECT_EQ(o.uid, uid) << path;
    EXPECT_EQ(o.gid, gid) << path;
}

class AsOwner : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "changing to another user needs root";
        ASSERT_EQ(getpwuid(unnamedUid), nullptr) << "uid " << unnamedUid << " has a passwd entry here";
        ASSERT_EQ(getgrgid(unnamedGid), nullptr) << "gid " << unnamedGid << " has a group entry here";
        const passwd* nobody = getpwuid(nobodyUid);
        ASSERT_NE(nobody, nullptr) << "no user nobody";
        ASSERT_EQ(nobody->pw_gid, nogroupGid);
    }
};

// Each board's owner, and who the program must then run as.
TEST_F(AsOwner, TheProgramRunsAsTheBoardsOwnerAndItsFilesAreTheOwners) {
    MadeUser user;
    ASSERT_TRUE(user.made);
    struct Case {
        const char* owner;
        uid_t dirUid;
        gid_t dirGid;
        uid_t uid;  // what the program runs as
        gid_t gid;
        std::vector<gid_t> groups;
        std::string caps;
    };
    const Case cases[] = {
        // The passwd entry decides the groups, not the directory's group.
        {"a user with a supplementary group", user.uid, 0, user.uid, user.gid, {user.gid, nogroupGid}, noCaps},
        {"nobody", nobodyUid, 0, nobodyUid, nogroupGid, {nogroupGid}, noCaps},
        {"a uid without a passwd entry", unnamedUid, unnamedGid, unnamedUid, unnamedGid, {}, noCaps},
        {"root", 0, 0, 0, getegid(), ownGroups(), ownCaps()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.owner);
        TempDir board;
        ASSERT_EQ(chown(board.path.c_str(), c.dirUid, c.dirGid), 0) << std::strerror(errno);
        ASSERT_EQ(chmod(board.path.c_str(), 0700), 0);

        RunResult ids = runWith(board.path, {.program = wrapper, .args = {"--as-owner", printIds}});
        EXPECT_EQ(ids.status, 0) << ids.errors;
        EXPECT_EQ(ids.errors, "");
        EXPECT_EQ(ids.output, idsLine(c.uid, c.gid, c.groups, c.caps));

        // A missing user file is created empty, by the owner; nobody is
        // counted in it, which the run reports.
        writeFile(board.at("BRELNA.CFG"), test::config("", "BDAY", "100"));
        RunResult first = runWith(board.path, {.program = wrapper, .args = {"--as-owner", brelna}});
        EXPECT_EQ(first.status, 1) << first.errors;
        EXPECT_EQ(test::reportedMessage(first.output), "Overflow") << first.output;
        EXPECT_EQ(readFile(board.at("USERS.DAT")), "");
        expectOwnedBy(board.at("USERS.DAT"), c.uid, c.gid);
        EXPECT_FALSE(test::exists(board.at("BDAY.BBS")));

        // With a user in it, the bulletin, written by the owner.
        writeFile(board.at("USERS.DAT"), test::userFile({{"03/15/70", 10}}));
        RunResult second = runWith(board.path, {.program = wrapper, .args = {"--as-owner", brelna}});
        EXPECT_EQ(second.status, 0) << second.errors << second.output;
        EXPECT_EQ(second.errors, "");
        EXPECT_EQ(test::reportedMessage(second.output), "");
        EXPECT_EQ(readFile(board.at("BDAY.BBS")), test::bulletinOfOneUserIn({3}));
        expectOwnedBy(board.at("BDAY.BBS"), c.uid, c.gid);
    }
}

// Root as the service starts it, with no capability but the two the switch
// needs, cannot even look up "." in a board of mode 0700 that belongs to
// its user; the owner is found all the same.
TEST_F(AsOwner, RootWithTheServicesCapabilitiesFindsTheOwnerOfAClosedBoard) {
    TempDir board;
    ASSERT_EQ(chown(board.path.c_str(), nobodyUid, nogroupGid), 0);
    ASSERT_EQ(chmod(board.path.c_str(), 0700), 0);
    RunResult f = runWith(board.path, {.program = "/usr/bin/setpriv",
                                       .args = {"--bounding-set", "-all,+setuid,+setgid", "--", wrapper,
                                                "--as-owner", printIds}});
    EXPECT_EQ(f.status, 0) << f.errors;
    EXPECT_EQ(f.errors, "");
    EXPECT_EQ(f.output, idsLine(nobodyUid, nogroupGid, {nogroupGid}, noCaps));
}

// Started as another user, the wrapper leaves its credentials as they are,
// even in a directory of mode 0700 that belongs to a third.
TEST_F(AsOwner, AnotherUserRunsTheProgramAsItself) {
    TempDir board;
    ASSERT_EQ(chown(board.path.c_str(), unnamedUid, unnamedGid), 0);
    ASSERT_EQ(chmod(board.path.c_str(), 0700), 0);
    RunResult f = runWith(board.path, {.program = "/usr/bin/setpriv",
                                       .args = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", wrapper,
                                                "--as-owner", printIds}});
    EXPECT_EQ(f.status, 0) << f.errors;
    EXPECT_EQ(f.errors, "");
    EXPECT_EQ(f.output, idsLine(nobodyUid, nogroupGid, {}, noCaps));
}

// Root without the power to change its groups or its uid: the wrapper says
// which step failed and runs nothing, as root or half switched.
TEST_F(AsOwner, ASwitchThatFailsRunsNothing) {
    struct Case {
        const char* dropped;  // from the bounding set, so that root lacks it
        const char* step;
    };
    const Case cases[] = {{"-setgid", "setgroups"}, {"-setuid", "setresuid"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dropped);
        TempDir board;
        ASSERT_EQ(chown(board.path.c_str(), nobodyUid, 0), 0);
        RunResult f = runWith(board.path, {.program = "/usr/bin/setpriv",
                                           .args = {"--bounding-set", c.dropped, "--", wrapper, "--as-owner",
                                                    printIds}});
        EXPECT_EQ(f.status, 1);
        EXPECT_EQ(f.output, "") << "the program ran";
        EXPECT_EQ(f.errors, std::string("brelna-run: cannot run as the owner of the working directory (user nobody, uid "
                                     "65534): ") +
                             c.step + ": Operation not permitted\n");
    }
}

}  // namespace
}  // namespace brelna::nightly
