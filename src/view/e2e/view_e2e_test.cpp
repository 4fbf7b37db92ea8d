// SPDX-License-Identifier: MIT
// The built viewer, run on real files in fresh temporary directories.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "e2e/png_reader.h"
#include "support/files.h"
#include "support/run.h"
#include "support/temp_dirs.h"
#include "view/palette.h"

namespace brelna::view::testing {
namespace {

using namespace brelna::test;

// Runs the viewer as a separate process and judges it by its exit status, its two output streams
// and the files it writes. Each test works in its own temporary directory through the fixture.
// Pictures are decoded and sampled at known cells, and the same probes serve the PNG and a browser
// screenshot of the HTML page, with only the cell geometry changed. Further tests compare the
// page's text with the plain output, feed in broken bulletins and check the error messages.
const std::string viewer = BRELNA_VIEW_BINARY;
const std::string testdata = VIEW_TESTDATA;
const std::string workedExample = WORKED_EXAMPLE;
const std::string chromium = "/usr/bin/chromium";

// GoogleTest builds a new fixture for each test, so no test sees files left by another.
class ViewE2e : public ::testing::Test {
protected:
    // The viewer runs inside dir, so a relative name in args, such as o.png, means a file in that
    // directory.
    RunResult view(const std::vector<std::string>& args) { return runWith(dir, {.program = viewer, .args = args}); }
    const TempDir scratch{"brelna-view"};
    // Must stay declared after scratch: members are initialised in declaration order, and this one
    // reads scratch.path.
    const std::string dir = scratch.path;
};

// --- the terminal --------------------------------------------------------

TEST_F(ViewE2e, TerminalRenderingByteForByte) {
    // The output is captured and not a terminal, so --ansi is needed to get colours here.
    RunResult f = view({"--ansi", testdata + "/small.BBS"});
    EXPECT_EQ(f.status, 0) << f.errors;
    EXPECT_EQ(f.errors, "");
    EXPECT_EQ(f.output, readFile(testdata + "/small.ansi"));
}

TEST_F(ViewE2e, NoColoursWhenStandardOutputIsNoTerminal) {
    RunResult automatic = view({testdata + "/small.BBS"});
    RunResult plain = view({"--plain", testdata + "/small.BBS"});
    EXPECT_EQ(automatic.status, 0);
    EXPECT_EQ(automatic.output.find('\x1b'), std::string::npos);
    EXPECT_EQ(automatic.output, plain.output);
    // The text starts with a line end because the bulletin's first line holds display codes only
    // and so shows as an empty row.
    EXPECT_TRUE(plain.output.starts_with("\n\xE2\x96\x88\xE2\x96\x80\xE2\x96\x80 Hi \xE2\x96\x88\n")) << plain.output;
}

TEST_F(ViewE2e, ColoursByDefaultAtATerminal) {
    // Standard output on a pseudo-terminal, read until the terminal closes.
    PtyRun pty(dir, {.program = viewer, .args = {testdata + "/small.BBS"}, .stdinNull = true});
    EXPECT_EQ(pty.finish().status, 0);
    EXPECT_EQ(pty.seen, readFile(testdata + "/small.ansi"));
}

// --- the picture probes, for the PNG and for the page in a browser ------------

enum class Part { Top, Bottom, Middle };

// One point of the picture with the colour it must have. Top and Bottom tell the two halves of a
// half block apart; Middle suits cells of one colour.
struct Probe {
    const char* what;
    unsigned row, column;  // cells, from 0
    Part part;
    std::uint8_t colour;   // the palette number the codes name
};

// The worked example's bulletin (tests/fixtures/worked_example.BBS, of a
// test board with 250 counted users): row 0 is the line of display codes,
// row 1 the title bar, rows 3 to 14 the months (March is row 5), row 16 the
// footer.
const Probe workedExampleProbes[] = {
    {"display code line is empty", 0, 10, Part::Middle, 0x0},
    {"title bar: upper half under @X7F, top", 1, 1, Part::Top, 0xF},
    {"title bar: upper half under @X7F, bottom", 1, 1, Part::Bottom, 0x7},
    {"title bar: blank of the title under @X71", 1, 27, Part::Middle, 0x7},
    {"title bar: frame block under @X0F", 1, 0, Part::Middle, 0xF},
    {"title bar: frame block under @X08", 1, 74, Part::Middle, 0x8},
    {"frame block under @X0F", 3, 0, Part::Top, 0xF},
    {"frame block under @X07", 3, 1, Part::Bottom, 0x7},
    {"frame block under @X11", 3, 2, Part::Middle, 0x1},
    {"frame block under @X11, right", 3, 72, Part::Middle, 0x1},
    {"frame block under @X08, right", 3, 74, Part::Top, 0x8},
    {"March bar: upper half under @X1A, top", 5, 32, Part::Top, 0xA},
    {"March bar: upper half under @X1A, bottom", 5, 32, Part::Bottom, 0x1},
    {"March bar: last of 37 cells", 5, 68, Part::Top, 0xA},
    {"March bar: the blank after it", 5, 69, Part::Top, 0x1},
    {"January bar: the blank after 30 cells", 3, 62, Part::Top, 0x1},
    {"footer: lower half under @X78, top", 16, 1, Part::Top, 0x7},
    {"footer: lower half under @X78, bottom", 16, 1, Part::Bottom, 0x8},
    {"past the line's end: black", 3, 79, Part::Middle, 0x0},
};

// All in pixels. The PNG has no margin and cells of 8 by 16; the page has a margin of 10 and cells
// of 10 by 20.
struct Geometry {
    unsigned margin, cellWidth, cellHeight;
};

// Samples one pixel for each probe. In the PNG, the last cell of the March bar (row 5, column 68)
// gives x = 68 * 8 + 4 = 548 and y = 5 * 16 + 4 = 84, where colour 10 is expected.
void checkProbes(const Image& image, Geometry g) {
    for (const Probe& p : workedExampleProbes) {
        unsigned x = g.margin + p.column * g.cellWidth + g.cellWidth / 2;
        unsigned top = g.margin + p.row * g.cellHeight;
        unsigned y = p.part == Part::Top ? top + g.cellHeight / 4
                   : p.part == Part::Bottom ? top + g.cellHeight * 3 / 4
                   : top + g.cellHeight / 2;
        Rgb seen = pixelAt(image, x, y);
        Rgb expected = vgaColour(p.colour);
        // The colour parts are converted to int because a stream would print eight-bit values as
        // characters.
        EXPECT_EQ(seen, expected) << p.what << " at " << x << "," << y << ": seen " << int(seen.red) << ","
                                  << int(seen.green) << "," << int(seen.blue);
    }
}

TEST_F(ViewE2e, PngOfTheWorkedExample) {
    std::string out = dir + "/bulletin.png";
    RunResult f = view({"--png", out, workedExample});
    // ASSERT stops the test here, since without a successful run there is no picture to decode.
    ASSERT_EQ(f.status, 0) << f.errors;
    EXPECT_EQ(f.output, "") << "--png alone writes nothing to standard output";
    Image image = readPngFile(out);
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.width, 80u * 8);   // 80 columns of 8 pixels (the lines show 75)
    EXPECT_EQ(image.height, 17u * 16); // 17 lines of 16 pixels
    checkProbes(image, Geometry{0, 8, 16});
}

// The README's picture and text sample of the bulletin are those of the
// bundled example board as the programs make them now.
TEST_F(ViewE2e, ReadmeShowsTheExampleBoardsBulletin) {
    const std::string source = SOURCE_DIR;
    // The example's input files are copied, so the program works in the temporary directory and
    // leaves the source tree as it is.
    for (const char* name : {"BRELNA.CFG", "USERS.DAT"})
        std::filesystem::copy_file(source + "/example/" + name, dir + "/" + name);
    const RunResult run = runWith(dir, {.program = BRELNA_PROGRAM});
    ASSERT_EQ(run.status, 0);
    // Status 0 is not enough: the test also stops when the program's output holds this text.
    ASSERT_EQ(run.output.find(" in module "), std::string::npos) << run.output;

    // The text: the code block after the picture is the --plain view without
    // its first line (which holds only display codes).
    const RunResult plain = view({"--plain", dir + "/BDAY.BBS"});
    ASSERT_EQ(plain.status, 0) << plain.errors;
    const std::string readme = readFile(source + "/README.md");
    const std::size_t picture = readme.find("](docs/bulletin.png)");
    ASSERT_NE(picture, std::string::npos);
    // The search starts at the picture, so code blocks earlier in the README are passed over.
    const std::size_t open = readme.find("\n```\n", picture);
    ASSERT_NE(open, std::string::npos);
    // The opening mark, line end, three backticks and line end, is 5 characters long; starting
    // after it keeps the search from finding the same mark again.
    const std::size_t close = readme.find("\n```\n", open + 5);
    ASSERT_NE(close, std::string::npos);
    // Splits at line ends. A final line end adds no empty line, while empty lines inside the text
    // are kept: "a\n\nb\n" gives "a", "" and "b".
    auto lines = [](const std::string& text) {
        std::vector<std::string> v;
        for (std::size_t at = 0, next; at < text.size(); at = next + 1)
            v.push_back(text.substr(at, (next = std::min(text.find('\n', at), text.size())) - at));
        return v;
    };
    // The range runs from the character after the opening mark up to and including the line end
    // that begins the closing mark.
    const std::vector<std::string> sample = lines(readme.substr(open + 5, close + 1 - (open + 5)));
    // Drops the first line. Without any line end, npos + 1 wraps to 0 and the whole text is kept.
    const std::vector<std::string> made = lines(plain.output.substr(plain.output.find('\n') + 1));
    // Equal sizes are a precondition of the loop below, which indexes both lists with the same
    // number.
    ASSERT_EQ(sample.size(), made.size());
    for (std::size_t i = 0; i < made.size(); ++i) EXPECT_EQ(sample[i], made[i]) << "line " << i + 1 << " of the sample";

    // The picture, pixel by pixel (the bytes may differ with the compressor).
    const RunResult png = view({"--png", dir + "/bulletin.png", dir + "/BDAY.BBS"});
    ASSERT_EQ(png.status, 0) << png.errors;
    const Image fresh = readPngFile(dir + "/bulletin.png");
    const Image shown = readPngFile(source + "/docs/bulletin.png");
    ASSERT_TRUE(fresh.ok) << fresh.error;
    ASSERT_TRUE(shown.ok) << shown.error;
    EXPECT_EQ(shown.width, fresh.width);
    EXPECT_EQ(shown.height, fresh.height);
    // Comparing inside EXPECT_TRUE makes a mismatch print the hint on how to rebuild the picture
    // instead of pixel values.
    EXPECT_TRUE(shown.rgb == fresh.rgb) << "docs/bulletin.png is out of date: cmake --build build/release --target bulletin-png";
}

// Chromium as the project runs it: headless, no network features, a fresh
// profile, and no sandbox only for root (the sandbox refuses to run as root).
RunResult runChromium(const std::string& dir, const std::string& page, const std::vector<std::string>& what) {
    std::string profile = dir + "/profile";
    // A directory that already exists is no error here, so several browser runs within one test
    // share the profile.
    std::filesystem::create_directory(profile);
    std::vector<std::string> args = {"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                     "--disable-background-networking", "--disable-component-update",
                                     "--disable-sync", "--user-data-dir=" + profile};
    args.insert(args.end(), what.begin(), what.end());
    if (geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back("file://" + page);
    // A browser is slow to start: a longer guard against a hang than the usual one.
    return runWith(dir, {.program = chromium, .args = args, .deadlineSeconds = 110});
}

// A scale factor of 1 makes one CSS pixel one image pixel, which the probe positions rely on.
// Scrollbars are hidden because they would cover part of the page.
RunResult screenshot(const std::string& dir, const std::string& page, const std::string& png, unsigned width,
                    unsigned height) {
    return runChromium(dir, page,
                       {"--force-device-scale-factor=1", "--hide-scrollbars", "--screenshot=" + png,
                        "--window-size=" + std::to_string(width) + "," + std::to_string(height)});
}

// The page's text as the browser reads it: a copy of the page with a probe
// script at its end that puts document.body.innerText, percent-encoded, into
// an element of its own, read back from --dump-dom.
std::string innerTextOf(const std::string& dir, const std::string& page, std::string& error) {
    std::string probed = readFile(page);
    const std::string probe =
        "<script>let t = document.body.innerText; let p = document.createElement('p'); p.id = 'probe'; "
        "p.textContent = encodeURIComponent(t); document.body.appendChild(p);</script>\n";
    // Placed before the last </body>, the script runs when the page's content is already parsed.
    // It reads innerText before it adds its own element, so the probe does not appear in the text
    // it reports.
    std::size_t end = probed.rfind("</body>");
    // The comma expression sets error and then returns an empty string. On success error is left
    // untouched, so the caller passes in an empty one.
    if (end == std::string::npos) return error = "no </body> in the page", "";
    probed.insert(end, probe);
    std::string copy = dir + "/probed.html";
    writeFile(copy, probed);
    RunResult c = runChromium(dir, copy, {"--dump-dom"});
    const std::string mark = "<p id=\"probe\">";
    std::size_t from = c.output.find(mark);
    // If the mark was not found, from is npos and this search finds nothing either; both are
    // tested together below. The encoded text holds no "<", so the first </p> after the mark
    // closes the probe.
    std::size_t to = c.output.find("</p>", from);
    if (c.status != 0 || from == std::string::npos || to == std::string::npos)
        return error = "no probe result (status " + std::to_string(c.status) + "): " + c.errors, "";
    std::string text;
    // Undoes the percent-encoding byte by byte: %E2%96%80 becomes the three UTF-8 bytes of the
    // upper half block. Two extra steps skip the hex digits, and the loop itself skips the percent
    // sign.
    for (std::size_t i = from + mark.size(); i < to; ++i) {
        if (c.output[i] == '%' && i + 2 < to) {
            text += static_cast<char>(std::stoi(c.output.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            text += c.output[i];
        }
    }
    return text;
}

TEST_F(ViewE2e, HtmlPageInHeadlessChromium) {
    ASSERT_EQ(access(chromium.c_str(), X_OK), 0) << chromium << " is missing: run scripts/setup";
    std::string page = dir + "/bulletin.html";
    RunResult f = view({"--html", page, workedExample});
    ASSERT_EQ(f.status, 0) << f.errors;
    // 80 columns of 10 px and 17 rows of 20 px, inside a 10 px margin.
    const unsigned width = 10 + 80 * 10 + 10;
    // 360 pixels, with a width of 820. The window has exactly the page's size, so the image can be
    // checked against both numbers.
    const unsigned height = 10 + 17 * 20 + 10;
    std::string shot = dir + "/shot.png";
    RunResult c = screenshot(dir, page, shot, width, height);
    ASSERT_EQ(c.status, 0) << c.errors;
    Image image = readPngFile(shot);
    ASSERT_TRUE(image.ok) << image.error << "\n" << c.errors;
    EXPECT_EQ(image.width, width);
    EXPECT_EQ(image.height, height);
    checkProbes(image, Geometry{10, 10, 20});
}

// The page's text, as a browser reads it, is the bulletin's plain text line
// for line: the worked example, a bulletin with colours, and markup, blanks,
// empty lines and a last line without a line end.
TEST_F(ViewE2e, HtmlPageTextInHeadlessChromium) {
    ASSERT_EQ(access(chromium.c_str(), X_OK), 0) << chromium << " is missing: run scripts/setup";
    // The markup must reach the reader as literal text, so the page has to escape it. Byte FF
    // becomes a no-break space, which must stay distinct from the ordinary blanks around it.
    writeFile(dir + "/awkward.BBS", "@X0F@CLS@\r\n\r\n@X1F<b>&amp;</b>  two  blanks \r\n\r\n\xDB\xB3\xFF\xDF\r\nend");
    for (const std::string& bulletin : {workedExample, testdata + "/small.BBS", dir + "/awkward.BBS"}) {
        SCOPED_TRACE(bulletin);
        std::string page = dir + "/bulletin.html";
        // One run writes the page to a file and the plain text to standard output, so both come
        // from the same reading of the bulletin.
        RunResult f = view({"--html", page, "--plain", bulletin});
        ASSERT_EQ(f.status, 0) << f.errors;
        std::string error;
        std::string text = innerTextOf(dir, page, error);
        ASSERT_EQ(error, "");
        std::vector<std::string> seen, plain;
        for (std::size_t at = 0, next; at < text.size(); at = next + 1)
            seen.push_back(text.substr(at, (next = std::min(text.find('\n', at), text.size())) - at));
        for (std::size_t at = 0, next; at < f.output.size(); at = next + 1)
            plain.push_back(f.output.substr(at, (next = std::min(f.output.find('\n', at), f.output.size())) - at));
        // Comparing line by line first makes a difference easy to find in the report. The whole
        // texts are compared as well because splitting hides a missing final line end: "a" and
        // "a\n" both give one line.
        EXPECT_EQ(seen, plain);
        EXPECT_EQ(text, f.output);
    }
}

// --- whatever the input, every output is made ----------------------------------

TEST_F(ViewE2e, BrokenInputsRenderInEveryMode) {
    // The seed is fixed and the standard defines this generator's sequence, so every run tests the
    // same bytes.
    std::mt19937 random(437);
    std::string binary;
    for (int i = 0; i < 50000; ++i) binary += static_cast<char>(random() & 0xFF);
    std::string manyLines;
    for (int i = 0; i < 5000; ++i) manyLines += "@X1Aline\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        const char* note;  // a word that stderr must hold, or "": stderr stays empty
    };
    // Two cases exceed a display limit. They must still succeed with status 0, but say on standard
    // error that something was left out.
    const Case cases[] = {
        {"empty", "", ""},
        {"random bytes", binary, ""},
        {"one huge line without a line end", std::string(3000000, '\xDB'), "cut"},
        {"CR only", std::string(100, '\r'), ""},
        {"codes only", "@X1F@X@X0@XZ@CLS@@", ""},
        {"NUL bytes", std::string(500, '\0'), ""},
        {"more lines than are shown", manyLines, "lines are shown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string in = dir + "/in.BBS";
        writeFile(in, c.bytes);
        // Two runs cover the four kinds of output, and the second also shows that three of them
        // can be asked for at once.
        RunResult text = view({"--ansi", in});
        EXPECT_EQ(text.status, 0) << text.errors;
        RunResult files = view({"--plain", "--html", dir + "/o.html", "--png", dir + "/o.png", in});
        EXPECT_EQ(files.status, 0) << files.errors;
        for (const std::string* err : {&text.errors, &files.errors}) {
            if (std::string(c.note).empty())
                EXPECT_EQ(*err, "");
            else
                EXPECT_NE(err->find(c.note), std::string::npos) << *err;
        }
        // The closing tag shows that the page was written to its end.
        EXPECT_NE(readFile(dir + "/o.html").find("</html>"), std::string::npos);
        Image image = readPngFile(dir + "/o.png");
        EXPECT_TRUE(image.ok) << image.error;
        // Columns are 8 pixels wide, so a whole number of them leaves no remainder.
        EXPECT_EQ(image.width % 8, 0u);
    }
}

TEST_F(ViewE2e, StandardInputAsTheFile) {
    // The name - stands for standard input, which is connected to the bulletin here.
    RunResult f = runWith(dir, {.program = viewer, .input = testdata + "/small.BBS", .args = {"--ansi", "-"}});
    EXPECT_EQ(f.status, 0) << f.errors;
    EXPECT_EQ(f.output, readFile(testdata + "/small.ansi"));
}

// --- failures and usage ----------------------------------------------------

TEST_F(ViewE2e, FailuresAndUsageErrors) {
    // Five bytes that match no PSF header, so the file can be opened and read but is rejected as a
    // font.
    writeFile(dir + "/notafont.psf", "hello");
    const std::string small = testdata + "/small.BBS";
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    // Status 2 stands for a wrong command line, status 1 for a file that cannot be read, used or
    // written. The option --p is ambiguous because both --plain and --png begin with it.
    const Case cases[] = {
        {{}, 2, "no bulletin file given"},
        // getopt_long's usual messages
        {{"--bogus", small}, 2, "unrecognized option '--bogus'"},
        {{"-x", small}, 2, "invalid option -- 'x'"},
        {{small, "--png"}, 2, "option '--png' requires an argument"},
        {{"--plain=yes", small}, 2, "option '--plain' doesn't allow an argument"},
        {{"--p", small}, 2, "option '--p' is ambiguous"},
        {{"--png=", small}, 2, "option '--png' needs a file name"},
        {{"missing.BBS"}, 1, "cannot read missing.BBS: No such file or directory"},
        {{"."}, 1, "cannot read .: Is a directory"},
        {{"--png", "o.png", "--font", "missing.psf", small}, 1, "cannot read font missing.psf"},
        {{"--png", "o.png", "--font", "notafont.psf", small}, 1, "notafont.psf: not a usable console font"},
        {{"--html", "no/such/dir/o.html", small}, 1, "cannot write no/such/dir/o.html"},
        {{"--png", "no/such/dir/o.png", small}, 1, "cannot write no/such/dir/o.png"},
    };
    for (const Case& c : cases) {
        RunResult f = view(c.args);
        EXPECT_EQ(f.status, c.status) << c.message;
        EXPECT_NE(f.errors.find(c.message), std::string::npos) << f.errors;
        // Position 0 means that the program's name opens the error output, with nothing before it.
        EXPECT_EQ(f.errors.find("brelna-view: "), 0u) << f.errors;
        if (c.status == 2) {
            EXPECT_NE(f.errors.find("Try 'brelna-view --help'"), std::string::npos) << f.errors;
        }
    }
    // The font cases name o.png as their output, so a file here would mean that it was created
    // before the font was known to be usable.
    EXPECT_FALSE(std::filesystem::exists(dir + "/o.png")) << "no image without a font";
}

TEST_F(ViewE2e, HelpTellsTheOptions) {
    RunResult f = view({"--help"});
    EXPECT_EQ(f.status, 0);
    for (const char* option : {"--ansi", "--plain", "--html OUT", "--png OUT", "--font PATH", "Exit status"})
        EXPECT_NE(f.output.find(option), std::string::npos) << option;
}

TEST_F(ViewE2e, VersionNamesTheLicence) {
    RunResult f = view({"--version"});
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.output,
              "brelna-view 1.0\n"
              "Copyright (C) 2027 The Brelna authors\n"
              "License MIT <https://opensource.org/licenses/MIT>.\n"
              "This is free software: you are free to change and redistribute it.\n"
              "There is NO WARRANTY, to the extent permitted by law.\n");
    EXPECT_EQ(f.errors, "");
}

// Without any installed console font (the font folders hidden in a mount
// namespace of its own) the image cannot be drawn: a clear message and status 1.
TEST_F(ViewE2e, NoFontInstalled) {
    // With sh -c, the first argument after the script becomes $0, here the viewer, and the others
    // become "$@". exec replaces the shell, so the status seen is the viewer's own; 99 is kept for
    // a failed mount.
    std::string script =
        "for d in /usr/share/consolefonts /usr/share/kbd/consolefonts /usr/lib/kbd/consolefonts; do "
        "if [ -d \"$d\" ]; then mount -t tmpfs none \"$d\" || exit 99; fi; done; exec \"$0\" \"$@\"";
    // Private propagation keeps the empty mounts inside the new namespace, so the font folders of
    // the running system stay visible to other processes.
    std::vector<std::string> args = {"--mount", "--propagation", "private"};
    // An ordinary user may not mount; mapping to root in a new user namespace permits it there.
    if (geteuid() != 0) args.push_back("--map-root-user");
    for (const std::string& a : {std::string("sh"), std::string("-c"), script, viewer, std::string("--png"),
                                 dir + "/o.png", testdata + "/small.BBS"})
        args.push_back(a);
    RunResult f = runWith(dir, {.program = "/usr/bin/unshare", .args = args});
    // Tells a failed preparation apart from a wrong answer by the viewer.
    ASSERT_NE(f.status, 99) << "cannot hide the fonts: " << f.errors;
    EXPECT_EQ(f.status, 1) << f.errors;
    EXPECT_NE(f.errors.find("no code page 437 console font found"), std::string::npos) << f.errors;
    EXPECT_NE(f.errors.find("console-data"), std::string::npos) << f.errors;
    EXPECT_NE(f.errors.find("--font PATH"), std::string::npos) << f.errors;
    EXPECT_FALSE(std::filesystem::exists(dir + "/o.png"));
}

}  // namespace
}  // namespace brelna::view::testing
