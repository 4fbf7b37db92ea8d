// SPDX-License-Identifier: MIT
// What the fault sweeps (tests/fault_sweep_test.cpp, over the file
// operations, and tests/prompt_sweep_test.cpp, over the key prompt) share in
// running their faulted runs: the tally of the runs and of what went wrong,
// the runs made on a few threads, and a text with a directory written as a
// placeholder.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace brelna::test::sweep {

// The text with every `what` in it written `with`.
std::string replaced(std::string text, const std::string& what, const std::string& with);

// The runs of a sweep and what went wrong in them, from several threads.
struct Tally {
    std::atomic<int> runs{0}, crashed{0}, hung{0}, wrong{0};
    std::mutex m;
    std::vector<std::string> faults;  // the first 30, for the test's messages
    std::map<std::string, int> noted;  // a fact not compared, or a known disagreement, with its role: the runs of it
    void fail(const std::string& what);
    void note(const std::string& what);
};

// Runs job(0) .. job(n - 1) on a few threads: each faulted run has a
// directory of its own.
void inParallel(std::size_t n, const std::function<void(std::size_t)>& job);

}  // namespace brelna::test::sweep
