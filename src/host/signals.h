// SPDX-License-Identifier: MIT
// The signal settings of a run: Ctrl-C and Ctrl-\ (SIGINT, SIGQUIT) do not
// interrupt it, and a closed pipe or a file-size limit (SIGPIPE, SIGXFSZ)
// reaches the file layer as a refused write instead of ending the process.
// The settings found are set back at the end.
#pragma once

#include <signal.h>

namespace brelna {

struct SignalSettings {
    struct sigaction interrupt {};
    struct sigaction quit {};
    struct sigaction brokenPipe {};
    struct sigaction fileSize {};
};

// The four signals, as a set.
sigset_t runSignals();

// Ignores the four signals; gives the settings they had.
SignalSettings ignoreRunSignals();
void restoreSignals(const SignalSettings& saved);

}  // namespace brelna
