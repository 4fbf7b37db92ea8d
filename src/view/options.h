// SPDX-License-Identifier: MIT
// The viewer's command line.
#pragma once

#include <string>
#include <vector>

namespace brelna::view {

enum class TextOutput { Automatic, Ansi, Plain, None };

struct Options {
    std::string input;        // the bulletin file; "-" is standard input
    TextOutput text = TextOutput::Automatic;
    std::string htmlPath;     // empty: no page
    std::string pngPath;      // empty: no image
    std::string fontPath;     // empty: the first default font that exists
    bool help = false;
    bool version = false;
};

struct ParsedOptions {
    bool ok = false;
    Options options;
    std::string error;  // a usage error, when !ok; empty when getopt_long has reported it
};

// Read by getopt_long: options may come before or after the file, long
// options may be abbreviated while that is unambiguous, "--name=value" and
// "--name value" are both taken, "--" ends the options and "-" is a file.
// An unknown option, a missing value or an ambiguous abbreviation is reported
// on standard error by getopt_long itself, in its usual words. With --html or
// --png and neither --ansi nor --plain, nothing is written to standard output.
ParsedOptions parseOptions(const std::vector<std::string>& arguments);

// The text of --help.
const char* usageText();

}  // namespace brelna::view
