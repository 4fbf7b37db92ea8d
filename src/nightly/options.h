// SPDX-License-Identifier: MIT
// brelna-run's command line: its options, then the program and its own
// arguments.
#pragma once

#include <optional>
#include <string>

namespace brelna::nightly {

struct Options {
    bool quiet = false;
    bool asOwner = false;
    bool keepBulletin = false;
    long timeoutSeconds = 1800;  // 0 for none
    std::optional<std::string> directory;  // -C: entered before anything else
    char** program = nullptr;  // the program and its arguments, ended by nullptr
};

// What the command line came to: the options, or the status to end with
// at once (after --help or --version, or a usage error, which it has told).
struct CommandLine {
    Options options;
    std::optional<int> endNow;
};

constexpr int exitOk = 0;
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;

CommandLine readCommandLine(int argc, char** argv);

}  // namespace brelna::nightly
