#include "view/options.h"

namespace brelna::view {

namespace {

ParsedOptions usageError(std::string text) {
    ParsedOptions p;
    p.error = std::move(text);
    return p;
}

}  // namespace

ParsedOptions parseOptions(const std::vector<std::string>& arguments) {
    ParsedOptions parsed;
    Options& o = parsed.options;
    std::vector<std::string> files;
    bool optionsEnded = false;
    bool sawAnsi = false;
    bool sawPlain = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (optionsEnded || a == "-" || !a.starts_with("-")) {
            files.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = a;
        std::string value;
        bool hasValue = false;
        if (std::size_t eq = a.find('='); a.starts_with("--") && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            hasValue = true;
        }
        if (name == "--html" || name == "--png" || name == "--font") {
            if (!hasValue) {
                if (i + 1 >= arguments.size()) return usageError("option " + name + " needs a file name");
                value = arguments[++i];
            }
            if (value.empty()) return usageError("option " + name + " needs a file name");
            (name == "--html" ? o.htmlPath : name == "--png" ? o.pngPath : o.fontPath) = value;
            continue;
        }
        if (hasValue) return usageError("option " + name + " takes no value");
        if (name == "--ansi") {
            sawAnsi = true;
        } else if (name == "--plain") {
            sawPlain = true;
        } else if (name == "--help" || name == "-h") {
            o.help = true;
        } else if (name == "--version") {
            o.version = true;
        } else {
            return usageError("unknown option " + name);
        }
    }
    if (o.help || o.version) {
        parsed.ok = true;
        return parsed;
    }
    if (sawAnsi && sawPlain) return usageError("--ansi and --plain exclude each other");
    if (files.empty()) return usageError("no bulletin file given");
    if (files.size() > 1) return usageError("one bulletin file at a time");
    o.input = files.front();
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
