// SPDX-License-Identifier: MIT
// brelna-run --as-owner, run by root on boards that belong to other users:
// the program runs with the owner's uid, groups and nothing of root's, the
// files it creates belong to the owner, and a switch that fails runs nothing.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/board.h"
#include "support/lock_holder.h"
#include "support/made_accounts.h"
#include "support/run.h"
#include "reachable_programs.h"

namespace brelna::nightly {
namespace {

using test::RunResult;
using test::MadeGroup;
using test::MadeUser;
using test::readFile;
using test::runWith;
using test::TempDir;
using test::writeFile;

using reachable::brelna;
using reachable::printIds;
using reachable::wrapper;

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

// A directory's path as the wrapper, in it, finds it.
std::string canonical(const std::string& path) { return std::filesystem::canonical(path).string(); }

// The refusal of a board whose owner has no account.
std::string noAccountLine(const std::string& board, uid_t uid) {
    return "brelna-run: not run: the owner of " + board + ", uid " + std::to_string(uid) +
           ", has no account (no passwd entry); chown the board to the user who keeps it, or schedule it with User= "
           "in a drop-in\n";
}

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
        bool refused = false;  // the owner has no account: nothing runs
    };
    const Case cases[] = {
        // The passwd entry decides the groups, not the directory's group.
        {"a user with a supplementary group", user.uid, 0, user.uid, user.gid, {user.gid, nogroupGid}, noCaps},
        {"nobody", nobodyUid, 0, nobodyUid, nogroupGid, {nogroupGid}, noCaps},
        {"a uid without a passwd entry", unnamedUid, unnamedGid, unnamedUid, unnamedGid, {}, noCaps, true},
        {"root", 0, 0, 0, getegid(), ownGroups(), ownCaps()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.owner);
        TempDir board;
        ASSERT_EQ(chown(board.path.c_str(), c.dirUid, c.dirGid), 0) << std::strerror(errno);
        ASSERT_EQ(chmod(board.path.c_str(), 0700), 0);

        RunResult ids = runWith(board.path, {.program = wrapper, .args = {"--as-owner", printIds}});
        if (c.refused) {
            EXPECT_EQ(ids.status, 1);
            EXPECT_EQ(ids.output, "") << "the program ran";
            EXPECT_EQ(ids.errors, noAccountLine(canonical(board.path), c.dirUid));
            writeFile(board.at("BRELNA.CFG"), test::config("", "BDAY", "100"));
            RunResult run = runWith(board.path, {.program = wrapper, .args = {"--as-owner", brelna}});
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.output, "") << "the program ran";
            EXPECT_EQ(test::entries(board.path), std::vector<std::string>{"BRELNA.CFG"});
            continue;
        }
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

// Ends what is left of the processes of a user made for the test, found by
// their uid in /proc.
void killProcessesOf(uid_t uid) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat st {};
        if (stat(entry.path().c_str(), &st) == 0 && st.st_uid == uid) ::kill(std::stoi(name), SIGKILL);
    }
}

// Root as the service starts it, with no capability but the three the
// watcher needs, cannot even look up "." in a board of mode 0700 that
// belongs to its user; the owner is found all the same, and the owner's run
// is still ended at the time limit when he stops everything of his.
TEST_F(AsOwner, RootWithTheServicesCapabilitiesFindsTheOwnerOfAClosedBoard) {
    MadeUser user;
    ASSERT_TRUE(user.made);
    TempDir board;
    ASSERT_EQ(chown(board.path.c_str(), user.uid, user.gid), 0);
    ASSERT_EQ(chmod(board.path.c_str(), 0700), 0);
    const std::vector<std::string> asTheService = {"--bounding-set", "-all,+setuid,+setgid,+kill", "--inh-caps=-all",
                                                   "--", wrapper, "--as-owner"};
    std::vector<std::string> args = asTheService;
    args.push_back(printIds);
    RunResult f = runWith(board.path, {.program = "/usr/bin/setpriv", .args = args});
    EXPECT_EQ(f.status, 0) << f.errors;
    EXPECT_EQ(f.errors, "");
    EXPECT_EQ(f.output, idsLine(user.uid, user.gid, {user.gid, nogroupGid}, noCaps));
    // Without CAP_KILL root cannot end the stopped run: it still ends, and says so.
    for (const bool kill : {true, false}) {
        SCOPED_TRACE(kill ? "with CAP_KILL" : "without");
        args = asTheService;
        if (!kill) args[1] = "-all,+setuid,+setgid";
        for (const std::string& a : {std::string("--timeout=1"), printIds, std::string("--stop-all")})
            args.push_back(a);
        RunResult stopped = runWith(board.path, {.program = "/usr/bin/setpriv", .args = args});
        EXPECT_EQ(stopped.status, 1);
        EXPECT_NE(stopped.errors.find("time limit of 1 second"), std::string::npos) << stopped.errors;
        const std::string ended = kill ? "was ended by signal 15"
                                       : "brelna-run: cannot end the run as the owner: kill: Operation not permitted\n";
        EXPECT_NE(stopped.errors.find(ended), std::string::npos) << stopped.errors;
        killProcessesOf(user.uid);
    }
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
// which step failed and runs nothing, as root or half switched. Root's
// inheritable capabilities (a container may give it all) would bring a
// capability dropped from the bounding set back across the exec: the test
// takes them away.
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
                                           .args = {"--bounding-set", c.dropped, "--inh-caps=-all", "--", wrapper,
                                                    "--as-owner", printIds}});
        EXPECT_EQ(f.status, 1);
        EXPECT_EQ(f.output, "") << "the program ran";
        EXPECT_EQ(f.errors, std::string("brelna-run: cannot run as the owner of the working directory (user nobody, uid "
                                     "65534): ") +
                             c.step + ": Operation not permitted\n");
    }
}

// Root with inheritable and ambient capabilities, as some containers start
// it: the owner's program gets no capability of any set, not even one that
// a program with file capabilities would take up across its exec.
TEST_F(AsOwner, TheOwnersProgramGetsNoCapabilityOfRootsInheritableSets) {
    TempDir board;
    ASSERT_EQ(chown(board.path.c_str(), nobodyUid, nogroupGid), 0);
    const std::string caps = "+chown,+dac_override,+fowner,+setgid,+setuid";
    RunResult f = runWith(board.path, {.program = "/usr/bin/setpriv",
                                       .args = {"--inh-caps=" + caps, "--ambient-caps=" + caps, "--", wrapper,
                                                "--as-owner", "/bin/grep", "-E", "^Cap(Inh|Prm|Eff|Amb):",
                                                "/proc/self/status"}});
    EXPECT_EQ(f.status, 0) << f.errors;
    EXPECT_EQ(f.errors, "");
    EXPECT_EQ(f.output, "CapInh:\t0000000000000000\nCapPrm:\t0000000000000000\nCapEff:\t0000000000000000\n"
                        "CapAmb:\t0000000000000000\n");
}

// What the stand-in prints with --given when the wrapper has handed it
// nothing of root's: descriptors 0 to 2 only, none a terminal, a session of
// its own without a controlling terminal, no terminal to push a character
// into, and no look into the wrapper, which holds root's terminal.
// The report channel is a pipe of the wrapper's, made for this run.
const std::string givenNothingOfRoots =
    "fd 0: /dev/null\n"
    "fd 1: pipe\n"
    "fd 2: pipe\n"
    "fd report: pipe\n"
    "terminal on 0, 1, 2: no no no\n"
    "session: its own\n"
    "/dev/tty: ENXIO\n"
    "TIOCSTI on 0, 1, 2: ENOTTY ENOTTY ENOTTY\n"
    "parent's fd 0: EACCES\n";

// A file only root may read, held open on a descriptor that is not
// close-on-exec in the process that starts the wrapper, as a root shell or
// script leaves one.
struct RootsSecret {
    TempDir dir{"brelna-secret"};
    std::string path = dir.at("ROOT.KEY");
    int fd = -1;
    RootsSecret() {
        writeFile(path, "root's own\n");
        EXPECT_EQ(chmod(path.c_str(), 0600), 0);
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);  // run.h clears the flag in the child only
        EXPECT_GE(fd, 0) << std::strerror(errno);
    }
    ~RootsSecret() {
        if (fd >= 0) close(fd);
    }
    RootsSecret(const RootsSecret&) = delete;
    RootsSecret& operator=(const RootsSecret&) = delete;
};

// Started by root with root's descriptor open, redirected or at root's
// terminal, the owner's program gets none of root's descriptors, no
// terminal and no look into the wrapper. The stand-in started directly in
// the same way shows what it would otherwise have seen.
TEST_F(AsOwner, TheOwnersProgramGetsNoDescriptorTerminalOrSessionOfRoots) {
    MadeUser user;
    ASSERT_TRUE(user.made);
    RootsSecret secret;
    ASSERT_GE(secret.fd, 0);
    TempDir board;
    ASSERT_EQ(chown(board.path.c_str(), user.uid, user.gid), 0);
    const std::string ids = idsLine(user.uid, user.gid, {user.gid, nogroupGid}, noCaps);
    const test::RunOptions throughWrapper{.program = wrapper,
                                          .args = {"--as-owner", printIds, "--given"},
                                          .inherited = {secret.fd}};
    {
        SCOPED_TRACE("redirected");
        RunResult r = runWith(board.path, throughWrapper);
        EXPECT_EQ(r.status, 0) << r.errors;
        EXPECT_EQ(r.errors, "");
        EXPECT_EQ(r.output, ids + givenNothingOfRoots);
    }
    {
        SCOPED_TRACE("at root's terminal");
        test::PtyRun pty(board.path, throughWrapper);
        const test::RunEnd end = pty.finish();
        EXPECT_EQ(end.status, 0);
        EXPECT_EQ(pty.seen, ids + givenNothingOfRoots);
    }
    {
        SCOPED_TRACE("the stand-in itself at root's terminal, as root");
        test::PtyRun pty(board.path, {.program = printIds, .args = {"--given"}, .inherited = {secret.fd}});
        const test::RunEnd end = pty.finish();
        EXPECT_EQ(end.status, 0);
        EXPECT_NE(pty.seen.find("fd " + std::to_string(secret.fd) + ": " + canonical(secret.path) + "\n"),
                  std::string::npos)
            << pty.seen;
        EXPECT_NE(pty.seen.find("terminal on 0, 1, 2: yes yes yes\n"), std::string::npos) << pty.seen;
        EXPECT_NE(pty.seen.find("session: its own\n"), std::string::npos) << pty.seen;
        EXPECT_NE(pty.seen.find("/dev/tty: TIOCSTI pushed\n"), std::string::npos) << pty.seen;
        EXPECT_NE(pty.seen.find("parent's fd 0: "), std::string::npos) << pty.seen;
        EXPECT_EQ(pty.seen.find("parent's fd 0: EACCES"), std::string::npos) << pty.seen;
    }
}

// Of root's environment the owner's program gets the search path and the
// time zone and language settings only; the names of the account are his.
TEST_F(AsOwner, TheOwnersProgramGetsTheOwnersEnvironmentAndNothingElseOfRoots) {
    MadeUser user;
    ASSERT_TRUE(user.made);
    const passwd* entry = getpwuid(user.uid);
    ASSERT_NE(entry, nullptr);
    const std::string home = entry->pw_dir;
    TempDir board;
    ASSERT_EQ(chown(board.path.c_str(), user.uid, user.gid), 0);
    const std::string env = test::reachableCopy("/usr/bin/env");
    RunResult r = runWith(board.path, {.program = wrapper,
                                       .args = {"--as-owner", env},
                                       .environment = {"BRELNA_ROOTS_SECRET=root's own", "HOME=/root", "USER=root",
                                                       "LOGNAME=root", "SHELL=/bin/bash", "TZ=Europe/Oslo",
                                                       "LANG=C.UTF-8", "LC_TIME=C", "PATH=/usr/bin:/bin",
                                                       "LD_LIBRARY_PATH=/root/lib"}});
    EXPECT_EQ(r.status, 0) << r.errors;
    std::vector<std::string> got;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    std::sort(got.begin(), got.end());
    const std::vector<std::string> wanted = {"HOME=" + home,      "LANG=C.UTF-8",        "LC_TIME=C",
                                             "LOGNAME=" + user.name, "PATH=/usr/bin:/bin", "SHELL=/usr/sbin/nologin",
                                             "TZ=Europe/Oslo",    "USER=" + user.name};
    // The test's own settings of the kept kinds (LANGUAGE, other LC_*, the
    // sanitizers' of a test build) pass as well; the report channel is the
    // wrapper's own.
    std::vector<std::string> others;
    int channels = 0;
    for (const std::string& line : got) {
        if (line.starts_with("BRELNA_REPORT_FD=")) ++channels;
        else if (std::find(wanted.begin(), wanted.end(), line) == wanted.end()) others.push_back(line);
    }
    EXPECT_EQ(channels, 1);
    for (const std::string& line : wanted) EXPECT_NE(std::find(got.begin(), got.end(), line), got.end()) << line;
    for (const std::string& line : others)
        EXPECT_TRUE(line.starts_with("LANGUAGE=") || line.starts_with("LC_") || line.starts_with("ASAN_OPTIONS=") ||
                    line.starts_with("UBSAN_OPTIONS="))
            << "passed on from root's: " << line;
}

// What the owner's program writes to its standard output reaches root's
// terminal with its control bytes escaped, but for its line ends and tabs:
// C1 controls too, raw and in UTF-8, and a backslash that would read as an
// escape; letters (of the code page from 0xA0 up, of UTF-8) stay. Run as
// root, without --as-owner, the output passes byte for byte.
TEST_F(AsOwner, TheOwnersOutputReachesRootEscaped) {
    MadeUser user;
    ASSERT_TRUE(user.made);
    TempDir board;
    ASSERT_EQ(chown(board.path.c_str(), user.uid, user.gid), 0);
    const std::string printf = test::reachableCopy("/usr/bin/printf");
    struct Case {
        const char* what;
        std::string format;  // printf's
        std::string written;
        std::string passedOn;  // under --as-owner
    };
    const Case cases[] = {
        {"an escape sequence", "a\\033[2Jb\\n", "a\x1b[2Jb\n", "a\\x1B[2Jb\n"},
        {"a bell and a delete", "ring\\007\\177\\n", "ring\x07\x7f\n", "ring\\x07\\x7F\n"},
        {"a lone carriage return", "over\\rwrite\\n", "over\rwrite\n", "over\\x0Dwrite\n"},
        {"a carriage return at the end", "end\\r", "end\r", "end\\x0D"},
        {"a carriage return before another", "two\\r\\r\\n", "two\r\r\n", "two\\x0D\r\n"},
        {"line ends and tabs", "a\\tb\\r\\nc\\n", "a\tb\r\nc\n", "a\tb\r\nc\n"},
        {"the code page's letters from 0xA0 up", "\\260\\333\\376\\n", "\xb0\xdb\xfe\n", "\xb0\xdb\xfe\n"},
        {"C1 controls, raw", "\\200\\233\\237\\n", "\x80\x9b\x9f\n", "\\x80\\x9B\\x9F\n"},
        {"C1 controls in UTF-8: CSI and OSC", "\\302\\2332J\\302\\235\\n", "\xc2\x9b" "2J\xc2\x9d\n",
         "\\xC2\\x9B2J\\xC2\\x9D\n"},
        {"UTF-8 letters", "\\303\\251\\302\\240\\n", "\xc3\xa9\xc2\xa0\n", "\xc3\xa9\xc2\xa0\n"},
        {"a backslash that reads as an escape", "a\\\\x1B\\\\b\\n", "a\\x1B\\b\n", "a\\x5Cx1B\\b\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunResult owners = runWith(board.path, {.program = wrapper, .args = {"--as-owner", printf, c.format}});
        EXPECT_EQ(owners.status, 0) << owners.errors;
        EXPECT_EQ(owners.output, c.passedOn);
        TempDir roots;
        RunResult own = runWith(roots.path, {.program = wrapper, .args = {"--as-owner", printf, c.format}});
        EXPECT_EQ(own.status, 0) << own.errors;
        EXPECT_EQ(own.output, c.written) << "root's own run";
    }
}

// A hang-up of root's terminal (its master closed) while the owner's run
// has cut the bulletin: the wrapper passes it on, puts the old bulletin
// back as the owner and ends with status 1. The program is held by a lock
// that the test holds, after it has said on its output that it cut the
// bulletin; released at the end, it could go on only to its end.
TEST_F(AsOwner, AHangUpOfRootsTerminalStillPutsTheBulletinBack) {
    MadeUser user;
    ASSERT_TRUE(user.made);
    TempDir board;
    ASSERT_EQ(chown(board.path.c_str(), user.uid, user.gid), 0);
    const std::string old = "@X0FAn older bulletin, whole\r\n";
    for (const auto& [name, text] : {std::pair<std::string, std::string>{"BRELNA.CFG", test::config("", "BDAY", "100")},
                                     {"BDAY.BBS", old}, {"HOLD.LCK", ""}}) {
        writeFile(board.at(name), text);
        ASSERT_EQ(chown(board.at(name).c_str(), user.uid, user.gid), 0);
        ASSERT_EQ(chmod(board.at(name).c_str(), 0644), 0);
    }
    auto lock = std::make_unique<test::LockHolder>(board.at("HOLD.LCK"), "flock-ex");
    test::PtyRun pty(board.path, {.program = wrapper,
                                  .args = {"--as-owner", "--keep-bulletin", "/bin/sh", "-c",
                                           ": > BDAY.BBS; echo cut; exec /usr/bin/flock HOLD.LCK /bin/true"}});
    ASSERT_TRUE(pty.waitFor("cut\n")) << pty.seen;
    ASSERT_EQ(test::readFile(board.at("BDAY.BBS")), "");
    pty.hangUp();
    const test::RunEnd end = pty.finish();
    lock.reset();
    EXPECT_EQ(end.signal, 0) << "the wrapper was ended by the hang-up";
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(test::readFile(board.at("BDAY.BBS")), old);
}

// The line of a refusal that others may change the board.
const char orUser[] = ", or schedule the board with User= in a drop-in, as a user who may write it\n";

std::string directoryLine(const std::string& board, const std::string& who, const std::string& chmod) {
    return "brelna-run: not run: " + board + " is not its owner's alone: " + who + "; chmod " + chmod + " " + board +
           orUser;
}

std::string configurationLine(const std::string& path, const std::string& why, const std::string& fix) {
    return "brelna-run: not run: " + path + " is not the board owner's alone: " + why + "; " + fix + " " + path +
           orUser;
}

// Under --as-owner, started as root, a board is run only when its owner
// has an account and alone can change the board's directory and its
// BRELNA.CFG (as the run finds it); any other is refused with one line,
// status 1, and nothing run.
TEST_F(AsOwner, ABoardThatOthersCanChangeIsRefusedAndNothingRuns) {
    MadeGroup shared;
    ASSERT_TRUE(shared.made);
    MadeUser owner("own", "nogroup," + shared.name);
    MadeUser her("her", shared.name);
    ASSERT_TRUE(owner.made);
    ASSERT_TRUE(her.made);
    const std::string cfg = test::config("", "NOTES", "100");

    struct Board {
        TempDir base;
        std::string dir = base.at("board");  // where the wrapper is started
        std::string shown;                   // the directory that the refusal names
    };
    struct Case {
        const char* what;
        std::function<void(Board&)> make;
        std::function<std::string(const Board&)> line;
        std::string program = printIds;
    };
    auto ownersBoard = [&](Board& b, mode_t mode) {
        ASSERT_EQ(mkdir(b.dir.c_str(), 0700), 0);
        ASSERT_EQ(chown(b.dir.c_str(), owner.uid, owner.gid), 0);
        ASSERT_EQ(chmod(b.dir.c_str(), mode), 0);
        b.shown = canonical(b.dir);
    };
    auto ownersFile = [&](const std::string& path, mode_t mode) {
        writeFile(path, cfg);
        ASSERT_EQ(chown(path.c_str(), owner.uid, owner.gid), 0);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    };
    const Case cases[] = {
        {"an owner without an account",
         [&](Board& b) {
             ASSERT_EQ(mkdir(b.dir.c_str(), 0755), 0);
             ASSERT_EQ(chown(b.dir.c_str(), unnamedUid, 0), 0);
             writeFile(b.dir + "/BRELNA.CFG", cfg);
             b.shown = canonical(b.dir);
         },
         [](const Board& b) { return noAccountLine(b.shown, unnamedUid); }},
        {"a board its group may write",
         [&](Board& b) { ownersBoard(b, 0770); },
         [](const Board& b) { return directoryLine(b.shown, "its group may write it", "g-w"); }},
        {"a board everybody may write",
         [&](Board& b) { ownersBoard(b, 0757); },
         [](const Board& b) { return directoryLine(b.shown, "others may write it", "o-w"); }},
        {"a sticky board",
         [&](Board& b) { ownersBoard(b, 01755); },
         [](const Board& b) { return directoryLine(b.shown, "it is sticky", "-t"); }},
        {"a board like /tmp",
         [&](Board& b) { ownersBoard(b, 01777); },
         [](const Board& b) {
             return directoryLine(b.shown, "its group and others may write it and it is sticky", "go-w,-t");
         }},
        {"a BRELNA.CFG its group may write",
         [&](Board& b) {
             ownersBoard(b, 0755);
             ownersFile(b.dir + "/BRELNA.CFG", 0664);
         },
         [](const Board& b) {
             return configurationLine(b.shown + "/BRELNA.CFG", "its group may write it", "chmod g-w");
         }},
        {"a brelna.cfg, found in small letters, that everybody may write",
         [&](Board& b) {
             ownersBoard(b, 0755);
             ownersFile(b.dir + "/brelna.cfg", 0646);
         },
         [](const Board& b) { return configurationLine(b.shown + "/brelna.cfg", "others may write it", "chmod o-w"); }},
        {"a BRELNA.CFG of another user",
         [&](Board& b) {
             ownersBoard(b, 0755);
             writeFile(b.dir + "/BRELNA.CFG", cfg);
             ASSERT_EQ(chown((b.dir + "/BRELNA.CFG").c_str(), nobodyUid, nogroupGid), 0);
         },
         [&](const Board& b) {
             return configurationLine(b.shown + "/BRELNA.CFG", "it belongs to nobody", "chown " + owner.name);
         }},
        {"a BRELNA.CFG of a uid without an account",
         [&](Board& b) {
             ownersBoard(b, 0755);
             writeFile(b.dir + "/BRELNA.CFG", cfg);
             ASSERT_EQ(chown((b.dir + "/BRELNA.CFG").c_str(), unnamedUid, unnamedGid), 0);
         },
         [&](const Board& b) {
             return configurationLine(b.shown + "/BRELNA.CFG", "it belongs to uid " + std::to_string(unnamedUid),
                                      "chown " + owner.name);
         }},
        {"the owner's link BRELNA.CFG to a file of another user",
         [&](Board& b) {
             ownersBoard(b, 0755);
             ASSERT_EQ(chmod(b.base.path.c_str(), 0755), 0);
             writeFile(b.base.at("THEIRS.CFG"), cfg);
             ASSERT_EQ(chown(b.base.at("THEIRS.CFG").c_str(), nobodyUid, nogroupGid), 0);
             ASSERT_EQ(symlink(b.base.at("THEIRS.CFG").c_str(), (b.dir + "/BRELNA.CFG").c_str()), 0);
             ASSERT_EQ(lchown((b.dir + "/BRELNA.CFG").c_str(), owner.uid, owner.gid), 0);
         },
         [&](const Board& b) {
             return configurationLine(b.shown + "/BRELNA.CFG", "it belongs to nobody", "chown " + owner.name);
         }},
        // His own configuration, through his own link, in a directory that
        // others may change: one of them may put another file at its name.
        {"the owner's link BRELNA.CFG into another user's group-shared directory",
         [&](Board& b) {
             ownersBoard(b, 0755);
             const std::string theirs = b.base.at("shared");
             ASSERT_EQ(chmod(b.base.path.c_str(), 0755), 0);
             ASSERT_EQ(mkdir(theirs.c_str(), 0770), 0);
             ASSERT_EQ(chown(theirs.c_str(), her.uid, shared.gid), 0);
             ASSERT_EQ(chmod(theirs.c_str(), 02770), 0);
             ownersFile(theirs + "/cfg", 0644);
             ASSERT_EQ(symlink((theirs + "/cfg").c_str(), (b.dir + "/BRELNA.CFG").c_str()), 0);
             ASSERT_EQ(lchown((b.dir + "/BRELNA.CFG").c_str(), owner.uid, owner.gid), 0);
         },
         [&](const Board& b) {
             return "brelna-run: not run: " + b.shown + "/BRELNA.CFG is not the board owner's alone: it lies in " +
                    canonical(b.base.at("shared")) + ", which belongs to " + her.name +
                    "; keep it in a directory of the board owner's" + orUser;
         }},
        {"the owner's link BRELNA.CFG into his own directory that his group may write",
         [&](Board& b) {
             ownersBoard(b, 0755);
             const std::string his = b.base.at("his");
             ASSERT_EQ(chmod(b.base.path.c_str(), 0755), 0);
             ASSERT_EQ(mkdir(his.c_str(), 0775), 0);
             ASSERT_EQ(chown(his.c_str(), owner.uid, shared.gid), 0);
             ASSERT_EQ(chmod(his.c_str(), 0775), 0);
             ownersFile(his + "/cfg", 0644);
             ASSERT_EQ(symlink("../his/cfg", (b.dir + "/BRELNA.CFG").c_str()), 0);
             ASSERT_EQ(lchown((b.dir + "/BRELNA.CFG").c_str(), owner.uid, owner.gid), 0);
         },
         [&](const Board& b) {
             const std::string his = canonical(b.base.at("his"));
             return "brelna-run: not run: " + b.shown + "/BRELNA.CFG is not the board owner's alone: it lies in " +
                    his + ", which its group may write; chmod g-w " + his + orUser;
         }},
        {"the owner's link BRELNA.CFG into a directory like /tmp",
         [&](Board& b) {
             ownersBoard(b, 0755);
             const std::string common = b.base.at("common");
             ASSERT_EQ(chmod(b.base.path.c_str(), 0755), 0);
             ASSERT_EQ(mkdir(common.c_str(), 0777), 0);
             ASSERT_EQ(chmod(common.c_str(), 01777), 0);
             ownersFile(common + "/cfg", 0644);
             ASSERT_EQ(symlink((common + "/cfg").c_str(), (b.dir + "/BRELNA.CFG").c_str()), 0);
             ASSERT_EQ(lchown((b.dir + "/BRELNA.CFG").c_str(), owner.uid, owner.gid), 0);
         },
         [&](const Board& b) {
             const std::string common = canonical(b.base.at("common"));
             return "brelna-run: not run: " + b.shown + "/BRELNA.CFG is not the board owner's alone: it lies in " +
                    common + ", which its group and others may write and is sticky; chmod go-w,-t " + common + orUser;
         }},
        // The owner of a directory on the way (his home) puts a link to a
        // third user's group-shared directory where the board was, with a
        // configuration of his that names her private file as the bulletin.
        {"the board owner's link into another user's group-shared directory",
         [&](Board& b) {
             const std::string home = b.base.at("home"), theirs = b.base.at("shared");
             ASSERT_EQ(chmod(b.base.path.c_str(), 0755), 0);
             ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
             ASSERT_EQ(chown(home.c_str(), owner.uid, owner.gid), 0);
             ASSERT_EQ(mkdir(theirs.c_str(), 0770), 0);
             ASSERT_EQ(chown(theirs.c_str(), her.uid, shared.gid), 0);
             ASSERT_EQ(chmod(theirs.c_str(), 02770), 0);
             writeFile(theirs + "/NOTES.BBS", "her own notes\n");
             ASSERT_EQ(chown((theirs + "/NOTES.BBS").c_str(), her.uid, her.gid), 0);
             ASSERT_EQ(chmod((theirs + "/NOTES.BBS").c_str(), 0600), 0);
             writeFile(theirs + "/BRELNA.CFG", cfg);
             ASSERT_EQ(chown((theirs + "/BRELNA.CFG").c_str(), owner.uid, shared.gid), 0);
             b.dir = home + "/board";
             ASSERT_EQ(symlink(theirs.c_str(), b.dir.c_str()), 0);
             ASSERT_EQ(lchown(b.dir.c_str(), owner.uid, owner.gid), 0);
             b.shown = canonical(theirs);
         },
         [](const Board& b) { return directoryLine(b.shown, "its group may write it", "g-w"); }, brelna},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board b;
        c.make(b);
        if (::testing::Test::HasFatalFailure()) return;
        const test::Tree before = test::tree(b.base.path);
        RunResult r = runWith(b.dir, {.program = wrapper, .args = {"--as-owner", c.program}});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, "") << "the program ran";
        EXPECT_EQ(r.errors, c.line(b));
        EXPECT_EQ(test::differences(before, test::tree(b.base.path)), "");
    }
}

// What only the owner or root can change is run as the owner: his own
// BRELNA.CFG or root's, through his own link too, and a board without one
// (the run reports that itself).
TEST_F(AsOwner, ABoardOnlyItsOwnerCanChangeIsRun) {
    MadeUser owner;
    ASSERT_TRUE(owner.made);
    struct Case {
        const char* what;
        std::function<void(const TempDir& base, const std::string& board)> make;
    };
    const std::string cfg = test::config("", "BDAY", "100");
    const Case cases[] = {
        {"no BRELNA.CFG", [](const TempDir&, const std::string&) {}},
        {"the owner's BRELNA.CFG",
         [&](const TempDir&, const std::string& board) {
             writeFile(board + "/BRELNA.CFG", cfg);
             ASSERT_EQ(chown((board + "/BRELNA.CFG").c_str(), owner.uid, owner.gid), 0);
             ASSERT_EQ(chmod((board + "/BRELNA.CFG").c_str(), 0600), 0);
         }},
        {"root's BRELNA.CFG",
         [&](const TempDir&, const std::string& board) {
             writeFile(board + "/BRELNA.CFG", cfg);
             ASSERT_EQ(chmod((board + "/BRELNA.CFG").c_str(), 0644), 0);
         }},
        {"the owner's link to root's configuration",
         [&](const TempDir& base, const std::string& board) {
             writeFile(base.at("ROOTS.CFG"), cfg);
             ASSERT_EQ(chmod(base.at("ROOTS.CFG").c_str(), 0644), 0);
             ASSERT_EQ(symlink(base.at("ROOTS.CFG").c_str(), (board + "/brelna.cfg").c_str()), 0);
             ASSERT_EQ(lchown((board + "/brelna.cfg").c_str(), owner.uid, owner.gid), 0);
         }},
        {"the owner's link into a directory of his that only he may write",
         [&](const TempDir& base, const std::string& board) {
             const std::string his = base.at("his");
             ASSERT_EQ(mkdir(his.c_str(), 0755), 0);
             ASSERT_EQ(chown(his.c_str(), owner.uid, owner.gid), 0);
             writeFile(his + "/cfg", cfg);
             ASSERT_EQ(chown((his + "/cfg").c_str(), owner.uid, owner.gid), 0);
             ASSERT_EQ(symlink("../his/cfg", (board + "/BRELNA.CFG").c_str()), 0);
             ASSERT_EQ(lchown((board + "/BRELNA.CFG").c_str(), owner.uid, owner.gid), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir base;
        ASSERT_EQ(chmod(base.path.c_str(), 0755), 0);
        const std::string board = base.at("board");
        ASSERT_EQ(mkdir(board.c_str(), 0755), 0);
        ASSERT_EQ(chown(board.c_str(), owner.uid, owner.gid), 0);
        c.make(base, board);
        if (::testing::Test::HasFatalFailure()) return;
        RunResult r = runWith(board, {.program = wrapper, .args = {"--as-owner", printIds}});
        EXPECT_EQ(r.status, 0) << r.errors;
        EXPECT_EQ(r.errors, "");
        EXPECT_EQ(r.output, idsLine(owner.uid, owner.gid, {owner.gid, nogroupGid}, noCaps));
    }
}

// A board's name of terminal escapes (erase the line, carriage return,
// bell, C1's CSI raw and in UTF-8) and of a backslash that reads as one
// reaches standard error escaped in every line the wrapper writes: its
// refusals, its explanations, and the program's own standard error.
TEST_F(AsOwner, ControlBytesInNamesAndTextsReachStandardErrorEscaped) {
    MadeUser owner;
    ASSERT_TRUE(owner.made);
    const std::string name = "bo\x1b[2K\r\x07\x9b" "2J\xc2\x9b" "2J\\x1B" "ard";
    const std::string escaped = "bo\\x1B[2K\\x0D\\x07\\x9B2J\\xC2\\x9B2J\\x5Cx1Bard";
    struct Case {
        const char* what;
        uid_t uid;
        mode_t mode;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"a refusal of a board its group may write", owner.uid, 0770, {"--as-owner", printIds}},
        {"a refusal of an owner without an account", unnamedUid, 0755, {"--as-owner", printIds}},
        {"the explanation of the owner's failed run", owner.uid, 0755, {"--as-owner", "--keep-bulletin", brelna}},
        {"the explanation of a run as root", 0, 0755, {brelna}},
        {"the standard error of the owner's program", owner.uid, 0755, {"--as-owner", printIds, "--directory-to-stderr"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir base;
        ASSERT_EQ(chmod(base.path.c_str(), 0755), 0);
        const std::string board = base.at(name);
        ASSERT_EQ(mkdir(board.c_str(), 0700), 0);
        ASSERT_EQ(chown(board.c_str(), c.uid, c.uid == 0 ? 0 : owner.gid), 0);
        ASSERT_EQ(chmod(board.c_str(), c.mode), 0);
        RunResult r = runWith(board, {.program = wrapper, .args = c.args});
        EXPECT_NE(r.errors.find(escaped), std::string::npos) << r.errors;
        for (char ch : r.errors) {
            const auto byte = static_cast<unsigned char>(ch);
            EXPECT_TRUE(ch == '\n' || (byte >= 32 && byte < 127)) << "byte " << int{byte} << " in " << r.errors;
        }
    }
}

}  // namespace
}  // namespace brelna::nightly
