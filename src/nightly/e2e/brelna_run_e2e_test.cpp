// SPDX-License-Identifier: MIT
// The built wrapper around the built brelna, on real boards in fresh
// temporary directories: its output must be brelna's byte for byte, and its
// exit status must tell a failed run from a good one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/report_line.h"
#include "support/run.h"
#include "support/temp_dirs.h"
#include "support/user_record.h"

namespace brelna::nightly {
namespace {

using test::RunResult;
using test::TempDir;
using test::readFile;
using test::runWith;
using test::writeFile;

const std::string brelna = BRELNA_BINARY;
const std::string wrapper = BRELNA_RUN_BINARY;
const std::string exampleBoard = EXAMPLE_BOARD;

const std::string reportMark = " in module BRELNA10 at address ";

std::string config(const std::string& bulletinPrefix) {
    return "Brelna settings\r\n\r\n" + bulletinPrefix + "\r\n100\r\n\r\n";
}

// A user file of a few users born in March, all of them counted.
std::string fewUsers(int count) {
    return test::userFile(std::vector<test::User>(static_cast<std::size_t>(count), {"03/15/70", 10}), '\0');
}

class BrelnaRun : public ::testing::Test {
protected:

    void copyExampleBoard() {
        for (const char* name : {"BRELNA.CFG", "USERS.DAT"})
            std::filesystem::copy_file(exampleBoard + "/" + name, dir + "/" + name);
    }
    // The same board run by brelna alone and through the wrapper: the
    // wrapper's output must be brelna's, byte for byte. Standard error is
    // empty after a good run and holds the explanation of a failed one.
    static void expectSameOutput(const RunResult& alone, const RunResult& wrapped) {
        EXPECT_EQ(alone.status, 0) << "brelna always ends with 0";
        EXPECT_EQ(wrapped.output, alone.output);
        if (wrapped.status == 0)
            EXPECT_EQ(wrapped.errors, "");
        else
            EXPECT_EQ(wrapped.errors.rfind("brelna-run: in ", 0), 0u) << wrapped.errors;
    }
    RunResult wrapped(std::vector<std::string> options) {
        options.push_back(brelna);
        return runWith(dir, {.program = wrapper, .args = options});
    }
    const TempDir scratch{"brelna-run"};
    const std::string dir = scratch.path;
};

TEST_F(BrelnaRun, AGoodRunPassesItsOutputAndEndsWithZero) {
    copyExampleBoard();
    RunResult alone = runWith(dir, {.program = brelna});
    std::string bulletin = readFile(dir + "/BDAY.BBS");
    ASSERT_EQ(bulletin.size(), 2181u);
    std::filesystem::remove(dir + "/BDAY.BBS");
    RunResult through = wrapped({});
    EXPECT_EQ(through.status, 0) << through.errors;
    expectSameOutput(alone, through);
    EXPECT_EQ(through.output.find(reportMark), std::string::npos);
    EXPECT_EQ(readFile(dir + "/BDAY.BBS"), bulletin);

    RunResult quiet = wrapped({"--quiet"});
    EXPECT_EQ(quiet.status, 0) << quiet.errors;
    EXPECT_EQ(quiet.output, "") << "--quiet keeps a good run's output back";
}

// A bulletin written to standard output is passed on and is not a report.
TEST_F(BrelnaRun, ABulletinOnStandardOutputIsNoReport) {
    copyExampleBoard();
    writeFile(dir + "/BRELNA.CFG", config("SCRN:"));
    RunResult alone = runWith(dir, {.program = brelna});
    ASSERT_NE(alone.output.find("Natal Months Census"), std::string::npos) << alone.output;
    RunResult through = wrapped({});
    EXPECT_EQ(through.status, 0) << through.errors;
    expectSameOutput(alone, through);
}

TEST_F(BrelnaRun, AMissingConfigurationIsAFailedRun) {
    RunResult alone = runWith(dir, {.program = brelna});
    ASSERT_EQ(test::reportedMessages(alone.output), std::vector<std::string>{"File not found"}) << alone.output;
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--quiet"}}) {
        SCOPED_TRACE(options.empty() ? "passed through" : "kept back by --quiet");
        RunResult through = wrapped(options);
        EXPECT_EQ(through.status, 1) << through.errors;
        expectSameOutput(alone, through);
    }
}

// The disk fills while the bulletin is written: a tmpfs of two pages, in a
// mount namespace of the run's own, holds the configuration and the user
// file and has no room left for the bulletin; its root is mode 0755, as a
// run as root trusts no directory that others can write.
RunResult runOnFullDisk(const std::string& dir, const std::vector<std::string>& command) {
    std::string script =
        "mount -t tmpfs -o size=8k,mode=0755 brelna-test disk || exit 99; "
        "cp BRELNA.CFG USERS.DAT disk/ && cd disk && exec \"$@\"";
    std::vector<std::string> args = {"--mount", "--propagation", "private"};
    if (geteuid() != 0) args.push_back("--map-root-user");
    for (const std::string& a : {std::string("sh"), std::string("-c"), script, std::string("sh")}) args.push_back(a);
    args.insert(args.end(), command.begin(), command.end());
    return runWith(dir, {.program = "/usr/bin/unshare", .args = args});
}

TEST_F(BrelnaRun, AFullDiskIsAFailedRun) {
    std::filesystem::create_directory(dir + "/disk");
    writeFile(dir + "/BRELNA.CFG", config("BDAY"));
    writeFile(dir + "/USERS.DAT", fewUsers(3));
    RunResult alone = runOnFullDisk(dir, {brelna});
    ASSERT_NE(alone.status, 99) << "cannot mount a small tmpfs: " << alone.errors;
    ASSERT_EQ(test::reportedMessages(alone.output), std::vector<std::string>{"Disk full"}) << alone.output;
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--quiet"}}) {
        std::vector<std::string> command = {wrapper};
        command.insert(command.end(), options.begin(), options.end());
        command.push_back(brelna);
        SCOPED_TRACE(options.empty() ? "passed through" : "kept back by --quiet");
        RunResult through = runOnFullDisk(dir, command);
        EXPECT_EQ(through.status, 1) << through.errors;
        expectSameOutput(alone, through);
    }
}

// A good run whose output cannot be passed on (a full disk under the log) is
// no good run: the output is lost, so the status says so.
TEST_F(BrelnaRun, OutputThatCannotBePassedOnIsAFailedRun) {
    copyExampleBoard();
    RunResult f =
        runWith(dir, {.program = "/bin/sh", .args = {"-c", "exec \"$0\" \"$1\" > /dev/full", wrapper, brelna}});
    EXPECT_EQ(f.status, 1) << f.errors;
    EXPECT_EQ(f.errors, "brelna-run: cannot write to standard output\n");
    EXPECT_EQ(readFile(dir + "/BDAY.BBS").size(), 2181u) << "brelna ran to its end all the same";
}

// A process that the program started and left behind keeps its standard
// output open (as the board's owner can do with any process of his): the
// wrapper passes on what the program wrote and ends with the program,
// without waiting for that process. It waits on a pipe of the test's,
// closed once the wrapper has ended.
TEST_F(BrelnaRun, AProcessLeftBehindWithTheOutputOpenDoesNotHoldTheRun) {
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--quiet"}}) {
        SCOPED_TRACE(options.empty() ? "passed through" : "kept back by --quiet");
        int hold[2];
        ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
        std::vector<std::string> args = options;
        for (const std::string& a : {std::string("/bin/sh"), std::string("-c"),
                                     std::string("printf 'before\\n'; cat <&\"$0\" 2>/dev/null & exit 3"),
                                     std::to_string(hold[0])})
            args.push_back(a);
        test::StartedRun started(dir, {.program = wrapper, .args = args, .inherited = {hold[0]}});
        close(hold[0]);
        const RunResult r = started.finish();
        close(hold[1]);  // the process left behind ends
        EXPECT_FALSE(r.hung) << "the wrapper waited for the process left behind";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, "before\n");
        EXPECT_EQ(r.errors, "brelna-run: /bin/sh ended with status 3\n");
    }
}

// Nor does one that goes on writing into the output: what the pipe held
// when the program ended is passed on, and no more. The test reads the
// wrapper's output a byte at a time, so that the writer left behind keeps
// the pipe full whenever the wrapper reads it; the process ends once the
// wrapper lets go of the pipe.
TEST_F(BrelnaRun, AProcessLeftBehindThatGoesOnWritingDoesNotHoldTheRun) {
    // The program ends once the writer has written (a byte through a FIFO)
    // and it has written 256 KiB of its own, more than the pipes between
    // it and the test hold: at its end they are full.
    const std::string started = dir + "/started";
    ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
    const std::string script = "{ yes | { head -c 1 >\"$0\"; cat; }; } 2>/dev/null & head -c 1 \"$0\" >/dev/null; "
                               "head -c 262144 /dev/zero; exit 0";
    test::StartedRun run(dir, {.program = wrapper, .args = {"/bin/sh", "-c", script, started}});
    // Far more than the pipe holds and the program wrote.
    constexpr std::size_t bound = std::size_t{4} << 20;
    std::size_t passed = 0;
    char byte = 0;
    while (passed <= bound && ::read(run.output, &byte, 1) == 1) ++passed;
    ASSERT_LE(passed, bound) << "the wrapper passed on what the process left behind wrote after the end";
    const RunResult r = run.finish();
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
}

// -C enters the board's directory before anything else, as make -C and
// git -C do; one that cannot be entered is named in the one line said.
TEST_F(BrelnaRun, TheBoardsDirectoryIsEnteredFirst) {
    copyExampleBoard();
    const RunResult alone = runWith(dir, {.program = brelna});
    std::filesystem::remove(dir + "/BDAY.BBS");
    struct Case {
        const char* what;
        std::vector<std::string> options;
        int status;
        std::string errors;
    };
    const std::string missing = dir + "/no-such-board";
    const Case cases[] = {
        {"-C DIR", {"-C", dir}, 0, ""},
        {"--directory=DIR", {"--directory=" + dir}, 0, ""},
        {"--directory DIR", {"--directory", dir}, 0, ""},
        {"a directory that is not there", {"-C", missing}, 1,
         "brelna-run: cannot enter the board's directory " + missing + ": No such file or directory\n"},
        {"a file", {"-C", dir + "/USERS.DAT"}, 1,
         "brelna-run: cannot enter the board's directory " + dir + "/USERS.DAT: Not a directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.options;
        args.push_back(brelna);
        const RunResult r = runWith("/", {.program = wrapper, .args = args});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.errors, c.errors);
        EXPECT_EQ(r.output, c.status == 0 ? alone.output : "");
        EXPECT_EQ(test::exists(dir + "/BDAY.BBS"), c.status == 0);
        std::filesystem::remove(dir + "/BDAY.BBS");
    }
}

// --version in the usual form; --timeout takes a number of seconds.
TEST_F(BrelnaRun, TheVersionAndTheTimeLimitsForm) {
    const RunResult v = runWith(dir, {.program = wrapper, .args = {"--version"}});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.output,
              "brelna-run 1.0\n"
              "Copyright (C) 2027 The Brelna authors\n"
              "License MIT <https://opensource.org/licenses/MIT>.\n"
              "This is free software: you are free to change and redistribute it.\n"
              "There is NO WARRANTY, to the extent permitted by law.\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* errors;  // stderr starts with it
    };
    const Case cases[] = {
        {{"--timeout=0", "/bin/true"}, 0, ""},
        {{"--timeout", "5", "/bin/true"}, 0, ""},
        {{"--timeout=1", "/bin/sh", "-c", "exec sleep 30"}, 1,
         "brelna-run: the run took longer than its time limit of 1 second (--timeout) and was stopped\n"
         "brelna-run: /bin/sh was ended by signal 15\n"},
        {{"--timeout=ten", "/bin/true"}, 2, "brelna-run: invalid number of seconds 'ten'\n"},
        {{"--timeout=-1", "/bin/true"}, 2, "brelna-run: invalid number of seconds '-1'\n"},
        {{"--timeout="}, 2, "brelna-run: invalid number of seconds ''\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const RunResult r = runWith(dir, {.program = wrapper, .args = c.args});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.errors.rfind(c.errors, 0), 0u) << r.errors;
    }
}

TEST_F(BrelnaRun, WhatIsNotARunOfBrelna) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;  // stderr starts with it
    };
    const Case cases[] = {
        {{}, 2, "brelna-run: no program given"},
        {{"--quiet"}, 2, "brelna-run: no program given"},
        {{"--bogus", brelna}, 2, "brelna-run: unrecognized option '--bogus'"},
        {{"-x", brelna}, 2, "brelna-run: invalid option -- 'x'"},
        {{dir + "/no-such-program"}, 1, "brelna-run: cannot run"},
        {{"/bin/sh", "-c", "exit 3"}, 1, "brelna-run: /bin/sh ended with status 3"},
        {{"/bin/sh", "-c", "kill -TERM $$"}, 1, "brelna-run: /bin/sh was ended by signal 15"},
    };
    for (const Case& c : cases) {
        RunResult f = runWith(dir, {.program = wrapper, .args = c.args});
        EXPECT_EQ(f.status, c.status) << c.message;
        EXPECT_EQ(f.errors.find(c.message), 0u) << f.errors;
    }
}

}  // namespace
}  // namespace brelna::nightly
