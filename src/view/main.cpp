// SPDX-License-Identifier: MIT
// brelna-view: shows a bulletin at the terminal, as an HTML page or as a PNG
// image, the way the board shows it to its users.
#include <cstdio>
#include <string>
#include <vector>

#include "view/ansi_writer.h"
#include "view/font.h"
#include "view/html_writer.h"
#include "view/options.h"
#include "view/png_writer.h"
#include "view/screen.h"
#include "view/view_files.h"

#ifndef BRELNA_VIEW_VERSION
// Turns the command line into options, then prints the help or version text or shows one bulletin.
// The bulletin is read and parsed once, and the terminal text, the HTML page and the PNG image are
// all made from that same Screen, in that order. Messages go to standard error, so standard output
// carries nothing but the text asked for. The first failure ends the run, and output already
// written stays.
#define BRELNA_VIEW_VERSION "1.0"
#endif

namespace {

using namespace brelna::view;

constexpr int exitOk = 0;
constexpr int exitFailure = 1;
// A wrong command line has its own status, so a script can tell it from a file that could not be
// read or written.
constexpr int exitUsage = 2;

// A bulletin is a few kilobytes; this only keeps a wrong file from filling memory.
constexpr std::size_t inputLimit = 64u << 20;
constexpr std::size_t fontLimit = 4u << 20;

void say(const std::string& text) {
    std::fprintf(stderr, "brelna-view: %s\n", text.c_str());
}

// When ok is false, loadFont has already told the user why, so the caller only has to stop. The
// path is kept for later messages about the font.
struct LoadedFont {
    bool ok = false;
    Font font;
    std::string path;
};

// A font named by the user is used or the load fails; there is no falling back to the defaults,
// which would hide the mistake.
LoadedFont loadFont(const std::string& named) {
    LoadedFont loaded;
    if (!named.empty()) {
        ReadResult file = readFile(named, fontLimit);
        if (!file.ok) {
            say("cannot read font " + named + ": " + file.error);
            return loaded;
        }
        FontResult font = parseFont(file.bytes);
        if (!font.ok) {
            say(named + ": not a usable console font: " + font.error);
            return loaded;
        }
        loaded = {true, std::move(font.font), named};
        return loaded;
    }
    for (const std::string& path : defaultFontPaths()) {
        ReadResult file = readFile(path, fontLimit);
        // A default font that is missing or unusable is passed over without a word, because a
        // later one may do. The user hears of it only when the whole list fails.
        if (!file.ok) continue;
        FontResult font = parseFont(file.bytes);
        if (!font.ok) continue;
        loaded = {true, std::move(font.font), path};
        return loaded;
    }
    std::string looked;
    for (const std::string& path : defaultFontPaths()) looked += "\n  " + path;
    say("no code page 437 console font found for --png; looked for:" + looked +
        "\nInstall Debian's console-data package, or name a PSF font with --font PATH.");
    return loaded;
}

std::string baseName(const std::string& path) {
    // "a/b.BBS" gives "b.BBS", and a path without a slash is returned whole.
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int run(const Options& o) {
    LoadedFont font;
    // The font is loaded before any output, so a missing one stops the run with nothing written.
    // Without a PNG to make, no font is looked for.
    if (!o.pngPath.empty()) {
        font = loadFont(o.fontPath);
        if (!font.ok) return exitFailure;
        if (font.font.codesWithoutGlyph > 0)
            say("note: the font " + font.path + " has no glyph for " +
                std::to_string(font.font.codesWithoutGlyph) +
                " characters of code page 437; they are drawn blank");
    }

    ReadResult input = readFile(o.input, inputLimit);
    if (!input.ok) {
        say("cannot read " + o.input + ": " + input.error);
        return exitFailure;
    }
    // Kept in a variable so that the notes below name the same limits the parser worked with.
    const ScreenLimits limits;
    Screen screen = parseBulletin(input.bytes, limits);
    // Cut input is worth a note but is no failure: what was read is still shown and the exit
    // status does not change.
    if (input.cut)
        say("note: " + o.input + " is longer than " + std::to_string(inputLimit >> 20) +
            " MiB; only its start is shown");
    if (screen.columnsCut)
        say("note: lines longer than " + std::to_string(limits.columns) + " characters are cut");
    if (screen.rowsCut) say("note: only the first " + std::to_string(limits.rows) + " lines are shown");

    TextOutput text = o.text;
    // Left to itself, the program sends colours to a terminal and plain text to a pipe or file; an
    // explicit choice is not overridden.
    if (text == TextOutput::Automatic) text = standardOutputIsTerminal() ? TextOutput::Ansi : TextOutput::Plain;
    if (text != TextOutput::None) {
        if (!writeStandardOutput(text == TextOutput::Ansi ? renderAnsi(screen) : renderPlain(screen))) {
            say("cannot write to standard output");
            return exitFailure;
        }
    }
    std::string error;
    if (!o.htmlPath.empty()) {
        // An input of "-" has no file name to show, so the page gets a general title.
        std::string title = o.input == "-" ? "bulletin" : baseName(o.input);
        if (!writeFile(o.htmlPath, renderHtml(screen, title), error)) {
            say("cannot write " + o.htmlPath + ": " + error);
            return exitFailure;
        }
    }
    if (!o.pngPath.empty()) {
        // The image is complete in memory before its file is written, so a failed encoding does
        // not touch an existing file at that path.
        PngResult png = encodePng(screen, font.font);
        if (!png.ok) {
            say("cannot make the image: " + png.error);
            return exitFailure;
        }
        if (!writeFile(o.pngPath, png.bytes, error)) {
            say("cannot write " + o.pngPath + ": " + error);
            return exitFailure;
        }
    }
    return exitOk;
}

}  // namespace

// --version in the form of the GNU tools: name and version, copyright,
// licence and the want of a warranty.
constexpr const char* versionText =
    "brelna-view " BRELNA_VIEW_VERSION "\n"
    "Copyright (C) 2027 The Brelna authors\n"
    "License MIT <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

int main(int argc, char** argv) {
    // The program name is skipped, unless argc is 0, when there is none and the list stays empty.
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    ParsedOptions parsed = parseOptions(arguments);
    if (!parsed.ok) {
        if (!parsed.error.empty()) say(parsed.error);
        std::fputs("Try 'brelna-view --help' for more information.\n", stderr);
        return exitUsage;
    }
    if (parsed.options.help) {
        std::fputs(usageText(), stdout);
        // fputs may only fill a buffer; flushing here lets a write error, such as a full disk,
        // reach the exit status.
        return std::fflush(stdout) == 0 ? exitOk : exitFailure;
    }
    if (parsed.options.version) {
        std::fputs(versionText, stdout);
        return std::fflush(stdout) == 0 ? exitOk : exitFailure;
    }
    return run(parsed.options);
}
