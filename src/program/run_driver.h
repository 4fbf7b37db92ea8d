// SPDX-License-Identifier: MIT
// The top level: the banner, then each stage to its end before the next.
#pragma once

namespace brelna {

extern const char* const bannerTitle;  // "Brelna v1.0"
extern const char* const bannerLine;   // the second banner line

// RunDriver: the whole run; the command line is not read. Gives the exit
// status, 0 after a complete run and after a reported failure alike.
namespace RunDriver {
int run();
void showBanner(bool terminal);
}  // namespace RunDriver

}  // namespace brelna
