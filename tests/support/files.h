// SPDX-License-Identifier: MIT
// Files in the tests: a file written or read whole, and what a directory
// holds, so that a test can tell what a run changed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace brelna::test {

// A file written whole (created or truncated); throws when it cannot be.
void writeFile(const std::string& path, std::string_view bytes);
// The bytes of a file, whole; throws when it cannot be read, so that a
// missing file is never taken for an empty one.
std::string readFile(const std::string& path);
bool exists(const std::string& path);

// Every file and directory under dir (by its path relative to dir), with the
// content of each file, so that a test can tell that nothing else changed.
std::map<std::string, std::string> snapshot(const std::string& dir);

// Everything under dir (by its path relative to dir, with a leading "/"),
// links not followed: a file's bytes and modification time, a link's target
// and owner, a directory's owner and mode. Two trees differ wherever a run
// touched anything.
using Tree = std::map<std::string, std::string>;
Tree tree(const std::string& dir);

// The entries that differ between two trees, each with what it holds after
// (shown in full only when short); "" when none differ.
std::string differences(const Tree& before, const Tree& after);

// The names in a directory, sorted, without "." and "..".
std::vector<std::string> entries(const std::string& dir);

// The bytes free for use on the file system that holds path.
std::uint64_t freeBytes(const std::string& path);

}  // namespace brelna::test
