// SPDX-License-Identifier: MIT
// Mounts of a test's own: the test process enters a mount namespace of its
// own, so that what it mounts there (a small tmpfs, a bind mount into a
// root it made) is seen only by it and the runs it starts, and goes away
// with the process whatever the test left. It needs root.
#pragma once

#include <string>

namespace brelna::test {

// Enters the namespace, once per process; throws when it cannot.
void enterOwnMountNamespace();

// A tmpfs of `size` (as mount(8) takes it: "16k") and mode 0755 mounted on
// the directory at path, in the test's own namespace; throws when it cannot.
void mountSmallDisk(const std::string& path, const std::string& size);

// The directory `from` mounted again at `at` (a directory), with what is
// mounted below it, in the test's own namespace; throws when it cannot.
void bindMount(const std::string& from, const std::string& at);

// What is mounted at `at` taken away (detached, with what is mounted below
// it), in the test's own namespace; false when it cannot be. For a test
// that must leave the namespace as it found it, because a later test of
// the same process mounts there again or its directories are removed.
bool unmount(const std::string& at);

}  // namespace brelna::test
