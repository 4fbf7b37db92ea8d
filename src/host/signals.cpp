// SPDX-License-Identifier: MIT
#include "host/signals.h"

#include <initializer_list>

namespace brelna {

sigset_t runSignals() {
    sigset_t set;
    sigemptyset(&set);
    // The same four that ignoreRunSignals and restoreSignals handle one by one; keep the lists
    // alike.
    for (int s : {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ}) sigaddset(&set, s);
    return set;
}

// Called twice without restoreSignals between, the second result holds SIG_IGN itself, not the
// settings from before the first.
SignalSettings ignoreRunSignals() {
    SignalSettings saved;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &saved.interrupt);
    ::sigaction(SIGQUIT, &ignore, &saved.quit);
    ::sigaction(SIGPIPE, &ignore, &saved.brokenPipe);
    ::sigaction(SIGXFSZ, &ignore, &saved.fileSize);
    return saved;
}

// Puts handler, mask and flags back whole, so a signal ignored beforehand stays ignored.
void restoreSignals(const SignalSettings& saved) {
    ::sigaction(SIGINT, &saved.interrupt, nullptr);
    ::sigaction(SIGQUIT, &saved.quit, nullptr);
    ::sigaction(SIGPIPE, &saved.brokenPipe, nullptr);
    ::sigaction(SIGXFSZ, &saved.fileSize, nullptr);
}

}  // namespace brelna
