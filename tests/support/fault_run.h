// SPDX-License-Identifier: MIT
// The fault shim for the fault tests: where it is, the environment that
// preloads it into a run of the program (see runWith and PtyRun in
// support/run.h) with a fault to inject, and the log of the calls it saw.
//
// A test that uses the shim requires it: every way to preload it goes
// through faultShimPath, which fails the test when the shim has not been
// built (it never skips: a fault test that cannot run has not passed).
#pragma once

#include <string>
#include <vector>

namespace brelna::test {

// The shim library in the build tree. Throws, failing the test that needs
// it with one message, when the library is missing.
std::string faultShimPath();

// What LD_PRELOAD holds for a run with the shim: the AddressSanitizer runtime
// first when the tests (and so the program) were built with it, which it
// requires, then the shim.
std::string faultPreload();

// The environment entries that preload `library` ahead of everything else
// into a run: before the AddressSanitizer runtime too when the tests run
// with it, which is then told to let another library come first.
std::vector<std::string> preloadAhead(const std::string& library);

// One fault: the k-th call of an operation fails with errno `error` (a name
// such as "ENOSPC"), or moves only half its bytes when shortCount is set.
// An empty op injects nothing: the shim only logs.
struct Fault {
    std::string op;
    long nth = 0;
    std::string error;
    bool shortCount = false;
};

// The environment entries (NAME=value) that preload the shim with a fault,
// logging every call to logPath when it is not empty.
std::vector<std::string> faultEnvironment(const Fault& fault, const std::string& logPath = "");

// One call as the shim logged it.
struct ShimCall {
    std::string op;
    long k = 0;        // its number among the calls of its operation
    int fd = -1;       // the descriptor, -100 for the working directory, -1 for none
    std::string name;  // the path it names, "-" when none is known
    long detail = 0;   // open flags, fcntl command, flock operation, byte count or offset
    std::string path;  // the path in full (absolute, without "." parts), "-" when none is known
};
std::vector<ShimCall> readShimLog(const std::string& path);

}  // namespace brelna::test
