// SPDX-License-Identifier: MIT
#include "view/options.h"

#include <getopt.h>

namespace brelna::view {

namespace {

// Turns the viewer's arguments into a ParsedOptions that is either ok with the chosen outputs or a
// failure, with usageError building the failing ones. parseOptions copies the arguments into an
// array getopt_long can reorder and collects the options in one loop. Conflicts, the file name and
// the text output are settled after the loop, because options may stand before or after each other
// and the file. getopt_long keeps its place in the globals optind and optarg, so two calls must
// not overlap.
ParsedOptions usageError(std::string text) {
    ParsedOptions p;
    p.error = std::move(text);
    return p;
}

// Long-only options start at 1000, above any character value, so none can collide with 'h' or with
// the '?' that getopt_long returns for an error.
enum : int { optAnsi = 1000, optPlain, optHtml, optPng, optFont, optVersion };

const option longOptions[] = {
    {"ansi", no_argument, nullptr, optAnsi},
    {"plain", no_argument, nullptr, optPlain},
    {"html", required_argument, nullptr, optHtml},
    {"png", required_argument, nullptr, optPng},
    {"font", required_argument, nullptr, optFont},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, optVersion},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

ParsedOptions parseOptions(const std::vector<std::string>& arguments) {
    ParsedOptions parsed;
    Options& o = parsed.options;
    // getopt_long works on a C argument vector, which it may reorder.
    std::vector<std::string> strings;
    strings.reserve(arguments.size() + 1);
    strings.push_back("brelna-view");  // the name getopt_long's messages give
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers are taken only once strings is complete: growing it later could move the
    // characters of short strings. strings must outlive argv for the same reason.
    for (std::string& a : strings) argv.push_back(a.data());
    // argv ends with a null pointer as main's does; argc comes from strings, so it does not count
    // it.
    argv.push_back(nullptr);
    const int argc = static_cast<int>(strings.size());

    bool sawAnsi = false;
    bool sawPlain = false;
    optind = 0;  // glibc: start afresh, so that a second command line is read whole
    opterr = 1;
    for (int c; (c = getopt_long(argc, argv.data(), "h", longOptions, nullptr)) != -1;) {
        switch (c) {
            case optAnsi: sawAnsi = true; break;
            case optPlain: sawPlain = true; break;
            case optHtml:
            case optPng:
            case optFont: {
                // optarg is set here because these options are declared with required_argument. An
                // empty value still gets this far, as "--html=" does.
                std::string value = optarg;
                if (value.empty())
                    return usageError(std::string("option '--") +
                                      (c == optHtml ? "html" : c == optPng ? "png" : "font") +
                                      "' needs a file name");
                (c == optHtml ? o.htmlPath : c == optPng ? o.pngPath : o.fontPath) = value;
                break;
            }
            case 'h': o.help = true; break;
            case optVersion: o.version = true; break;
            default: return usageError("");  // getopt_long has said what is wrong
        }
    }
    // Help and version come before the checks below, so "--help" needs no file and "--help --ansi
    // --plain" is accepted. A bad option met in the loop has already returned.
    if (o.help || o.version) {
        parsed.ok = true;
        return parsed;
    }
    if (sawAnsi && sawPlain) return usageError("--ansi and --plain exclude each other");
    // getopt_long has moved the file names behind the options, and optind is the index of the
    // first. For "B.BBS --plain" argc is 3 and optind ends at 2, which leaves one file.
    const int files = argc - optind;
    if (files == 0) return usageError("no bulletin file given");
    if (files > 1) return usageError("one bulletin file at a time");
    o.input = argv[static_cast<std::size_t>(optind)];
    // A named text output wins over the file outputs. With neither kind given, text stays
    // Automatic; --font alone does not change it.
    if (sawAnsi)
        o.text = TextOutput::Ansi;
    else if (sawPlain)
        o.text = TextOutput::Plain;
    else if (!o.htmlPath.empty() || !o.pngPath.empty())
        o.text = TextOutput::None;
    parsed.ok = true;
    return parsed;
}

const char* usageText() {
    return "Usage: brelna-view [OPTION]... FILE\n"
           "Shows a bulletin (code page 437 text with the board's @X colour codes) as the\n"
           "board's users see it. FILE - reads standard input.\n"
           "\n"
           "  --ansi        write it to standard output in colour, with ANSI escape\n"
           "                sequences (the default when standard output is a terminal)\n"
           "  --plain       write it to standard output as UTF-8 text without colours\n"
           "                (the default when standard output is not a terminal)\n"
           "  --html OUT    write a self-contained HTML page to OUT\n"
           "  --png OUT     write a PNG image to OUT: 8x16 pixels a character with the\n"
           "                default font, 80 columns wide or the longest line's width\n"
           "  --font PATH   the console font for --png (PSF1 or PSF2, gzip-compressed or\n"
           "                not); by default /usr/share/consolefonts/default8x16.psf.gz\n"
           "                from the console-data package\n"
           "  --help        show this help and exit\n"
           "  --version     show the version and exit\n"
           "\n"
           "With --html or --png alone nothing is written to standard output; add --ansi\n"
           "or --plain to get the text as well.\n"
           "\n"
           "Exit status: 0 when everything asked for was written, 1 when a file could\n"
           "not be read or written or no font was found, 2 for a usage error.\n";
}

}  // namespace brelna::view
