// The top level: the banner, then each stage to its end before the next.
#pragma once

namespace brelna {

extern const char* const bannerTitle;  // "Brelna v1.0"
extern const char* const bannerLine;   // the second banner line

struct RunDriver {
    // The whole run; the command line is not read. The exit status is 0.
    int run();
    void showBanner(bool terminal);
};

}  // namespace brelna
