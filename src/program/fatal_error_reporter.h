// SPDX-License-Identifier: MIT
// The end of a failed run: the report line (and, on the wrapper's report
// channel if the run has one, its channel line), every open file flushed and
// closed with a further report for each that fails, the key prompt at the
// console, the signal settings set back.
#pragma once

#include "core/failure.h"
#include "host/signals.h"

namespace brelna {

struct FatalErrorReporter {
    bool atConsole = false;  // standard input and output are terminals: wait for a key
    SignalSettings saved;

    // Reports the failure and ends the run; the caller then ends the process
    // with status 0. Allocates nothing.
    void report(const FatalError& error) const;
};

}  // namespace brelna
