// SPDX-License-Identifier: MIT
// Standard output and the terminal: the console's output, whether the run
// is at a terminal, and the key prompt's wait for one key.
#pragma once

#include <string_view>

namespace brelna::host {

// Holds every standard descriptor (input, output, error) that the run was
// started without with /dev/null, opened the other way (input for writing,
// output and error for reading), so that it still refuses what a closed one
// refuses, and no file that the run opens takes its number and receives the
// banner or a report line. Called first, before anything is opened.
void holdClosedStandardDescriptors();

// Standard output, unbuffered; a failure to write is ignored: the run goes
// on all the same.
void writeStandardOutput(std::string_view bytes);

bool standardOutputIsTerminal();

// Standard input and standard output are both terminals: the run is at the
// console, and a failed run waits for a key.
bool runsAtConsole();

// The key prompt's wait: a short pause, the type-ahead discarded, one key
// read without echo and without signal keys (Ctrl-C is a key too), the
// terminal set back. The end of input, or input that cannot be read, ends
// the wait too.
void waitForKey();

}  // namespace brelna::host
