// SPDX-License-Identifier: MIT
#include "fault/sweep_runs.h"

#include <algorithm>
#include <thread>

namespace brelna::test::sweep {

std::string replaced(std::string text, const std::string& what, const std::string& with) {
    // Resuming after the inserted text keeps a `with` that contains `what` from being matched
    // again; `what` must not be empty.
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
        text.replace(at, what.size(), with);
    return text;
}

void Tally::fail(const std::string& what) {
    ++wrong;
    const std::lock_guard<std::mutex> lock(m);
    // Past 30 texts only `wrong` still grows.
    if (faults.size() < 30) faults.push_back(what);
}

void Tally::note(const std::string& what) {
    const std::lock_guard<std::mutex> lock(m);
    ++noted[what];
}

void inParallel(std::size_t n, const std::function<void(std::size_t)>& job) {
    // 8 hardware threads give 4 workers, 16 give 6, and an unknown count (0) gives 2.
    const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 2, 6);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < workers; ++w)
        threads.emplace_back([&] {
            // The atomic increment hands each index to one worker; an exception leaving `job`
            // would terminate the program.
            for (std::size_t i = next++; i < n; i = next++) job(i);
        });
    for (std::thread& t : threads) t.join();
}

}  // namespace brelna::test::sweep
