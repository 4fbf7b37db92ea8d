// SPDX-License-Identifier: MIT
// The watcher: under --as-owner, the process root started stays root's
// until the run has ended, as a careful change of user keeps a watching
// parent. Only a child of it becomes the owner and does the owner's part of
// the run; the watcher keeps root's standard descriptors and terminal and
// the right to signal that child, and nothing of the board's. Everything
// the owner's side writes reaches root's standard output and standard error
// through it, escaped and within its bounds. The time limit is its own: its
// clock runs on while the owner's side is stopped, and it can end that side
// even then. Nothing of the owner's can signal, stop, trace or limit it: it
// keeps root's uid, and the owner's side is in a session of its own.
#pragma once

#include <functional>

#include "nightly/options.h"

namespace brelna::nightly {

// Runs ownersPart in the owner's side (a child, in a session of its own,
// given nothing of ours but the two pipes), passes on what it writes, and
// gives the run's exit status.
int watchOwnersRun(const Options& options, const std::function<int()>& ownersPart);

}  // namespace brelna::nightly
