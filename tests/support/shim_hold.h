// SPDX-License-Identifier: MIT
// A point of a run where the fault shim holds the program: at the k-th call
// of an operation the shim signals the test and waits until the test lets it
// go on, so that a test can act at that very point (type keys, change a
// file, close the other end of a FIFO) without guessing at timing.
#pragma once

#include <string>
#include <vector>

namespace brelna::test {

struct ShimHold {
    int ours = -1;    // the test's end of a socket pair
    int theirs = -1;  // the program's end: RunOptions::inherited

    ShimHold();
    ~ShimHold();
    ShimHold(const ShimHold&) = delete;
    ShimHold& operator=(const ShimHold&) = delete;

    // The environment entries that preload the shim and hold the program at
    // the nth call of op.
    std::vector<std::string> environment(const std::string& op, long nth) const;
    // Once the program has started: the test keeps only its own end, so that
    // a program that ends without reaching the point ends the wait too.
    void started();
    // Waits until the program is held there; false when it ended first (or
    // at the guard deadline, which a sound run never meets).
    bool reached(int deadlineSeconds = 60);
    // Lets the program go on.
    void release();
};

}  // namespace brelna::test
