// SPDX-License-Identifier: MIT
#include "nightly/options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#ifndef BRELNA_VERSION
// Used when the build defines no BRELNA_VERSION. Either way it must be a string literal, because
// the version text joins it to its neighbours at compile time.
#define BRELNA_VERSION "1.0"
#endif

namespace brelna::nightly {

namespace {

// Written by hand: an option added to readCommandLine needs its entry here as well as in
// longOptions and the switch.
const char usage[] =
    "Usage: brelna-run [--directory=DIR] [--quiet] [--as-owner] [--keep-bulletin]\n"
    "                  [--timeout=SECONDS] PROGRAM [ARGUMENT]...\n"
    "Runs PROGRAM (brelna) with its standard output passed through unchanged and\n"
    "exits with status 1 when the run reported a failure, 0 otherwise. A failure\n"
    "is explained on standard error: the file, what was being done, and a hint.\n"
    "\n"
    "  -C, --directory=DIR\n"
    "                change into DIR before anything else (the board's directory)\n"
    "  -q, --quiet   keep the output of a good run to itself, so that cron\n"
    "                mails only the output of a failed run\n"
    "      --as-owner\n"
    "                started as root, run PROGRAM as the user who owns the\n"
    "                working directory, with that user's groups (as root only\n"
    "                where root owns it), given nothing of root's; refused\n"
    "                unless that user has an account and alone can change the\n"
    "                directory and BRELNA.CFG; as any other user, change nothing\n"
    "  -k, --keep-bulletin\n"
    "                keep a copy of the bulletin before the run, and put it\n"
    "                back after a run that was not good (a report line, a\n"
    "                signal, a status other than 0, the time limit) once its\n"
    "                bytes differ; never into another file, nor one that\n"
    "                another process holds a lock or a lease on\n"
    "      --timeout=SECONDS\n"
    "                stop the run once it has taken SECONDS (1800 unless given,\n"
    "                0 for no limit): SIGTERM, then SIGKILL after a short grace;\n"
    "                time that the run spends stopped counts\n"
    "      --help    show this help and exit\n"
    "      --version show the version and exit\n"
    "\n"
    "Exit status: 0 for a good run, 1 when the run printed a report line, could\n"
    "not be started (or not as the owner), did not end with status 0, passed its\n"
    "time limit or its output could not be passed on, 2 for a usage error.\n";

const char version[] =
    "brelna-run " BRELNA_VERSION "\n"
    "Copyright (C) 2027 The Brelna authors\n"
    "License MIT <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

const char tryHelp[] = "Try 'brelna-run --help' for more information.\n";

// Flushes at once, so that a failed write of the buffered text still turns into exitFailed while
// the status can be chosen.
int printed(const char* text) {
    std::fputs(text, stdout);
    return std::fflush(stdout) == 0 ? exitOk : exitFailed;
}

// With a null what, only the pointer to --help is printed, for callers whose error has been told
// already; otherwise value must not be null, as it goes to %s.
int usageError(const char* what, const char* value) {
    if (what != nullptr) std::fprintf(stderr, "brelna-run: %s '%s'\n", what, value);
    std::fputs(tryHelp, stderr);
    return exitUsage;
}

// A number of seconds: digits alone, at most a year's.
std::optional<long> secondsOf(const char* text) {
    // "--timeout=" gives an empty text, which strtol would read as 0, and 0 means no limit.
    if (text == nullptr || *text == '\0') return std::nullopt;
    // strtol alone would skip leading blanks, take a sign and stop at the first other character:
    // "10m" would pass as 10.
    for (const char* c = text; *c != '\0'; ++c)
        if (*c < '0' || *c > '9') return std::nullopt;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // refuse a good number.
    errno = 0;
    const long value = std::strtol(text, nullptr, 10);
    // The bound is 31622400 seconds, itself accepted; 31622401 is refused.
    if (errno != 0 || value > 366L * 24 * 3600) return std::nullopt;
    return value;
}

}  // namespace

CommandLine readCommandLine(int argc, char** argv) {
    // Options without a short letter; values from 256 up cannot collide with a character that
    // getopt_long returns.
    enum : int { asOwner = 256, timeout, help, showVersion };
    // Long options with a short form return its letter, so one case serves both spellings. The
    // zero entry ends the table.
    static const option longOptions[] = {
        {"quiet", no_argument, nullptr, 'q'},
        {"as-owner", no_argument, nullptr, asOwner},
        {"keep-bulletin", no_argument, nullptr, 'k'},
        {"directory", required_argument, nullptr, 'C'},
        {"timeout", required_argument, nullptr, timeout},
        {"help", no_argument, nullptr, help},
        {"version", no_argument, nullptr, showVersion},
        {nullptr, 0, nullptr, 0},
    };
    CommandLine line;
    Options& o = line.options;
    // getopt_long's messages name argv[0]; they name the program as it is known.
    static char name[] = "brelna-run";
    // The array is static because argv[0] goes on pointing to it after the return. With argc 0
    // there is no name to replace.
    if (argc > 0) argv[0] = name;
    // "+": the options end at PROGRAM, so its own arguments stay its own.
    for (int c; (c = getopt_long(argc, argv, "+qkC:", longOptions, nullptr)) != -1;) {
        switch (c) {
        case 'q': o.quiet = true; break;
        case asOwner: o.asOwner = true; break;
        case 'k': o.keepBulletin = true; break;
        case 'C': o.directory = optarg; break;
        case timeout:
            // Tests whether there is a value, not the value itself, so 0 is accepted.
            if (const auto seconds = secondsOf(optarg)) {
                o.timeoutSeconds = *seconds;
                break;
            }
            line.endNow = usageError("invalid number of seconds", optarg);
            return line;
        // Ends the reading here: options after --help are not checked.
        case help: line.endNow = printed(usage); return line;
        case showVersion: line.endNow = printed(version); return line;
        // getopt_long has already printed what was wrong with the option, so only the hint is
        // added.
        default: line.endNow = usageError(nullptr, nullptr); return line;
        }
    }
    if (optind >= argc) {
        std::fputs("brelna-run: no program given\n", stderr);
        line.endNow = usageError(nullptr, nullptr);
        return line;
    }
    // Points into argv and copies nothing: for "brelna-run -q brelna -x", optind is 2 and program
    // holds "brelna", "-x" and argv's closing null.
    o.program = argv + optind;
    return line;
}

}  // namespace brelna::nightly
