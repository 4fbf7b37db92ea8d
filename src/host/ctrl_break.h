// Ctrl-Break is switched off for the length of a run: SIGINT and SIGQUIT are
// ignored and set back at the end. SIGPIPE and SIGXFSZ are ignored too, so
// that a closed pipe and a file-size limit reach the file layer as errors.
#pragma once

#include <signal.h>

namespace brelna {

struct BreakSetting {
    struct sigaction interrupt {};
    struct sigaction quit {};
    struct sigaction brokenPipe {};
    struct sigaction fileSize {};
};

BreakSetting switchOffBreak();
void restoreBreak(const BreakSetting& saved);

}  // namespace brelna
