// SPDX-License-Identifier: MIT
#include "view/options.h"

#include <gtest/gtest.h>

namespace brelna::view {
namespace {

// Runs parseOptions over tables of command lines and compares the outcome field by field, for
// accepted lines, for help and version, and for usage errors. All tests share getopt_long's global
// state within the process, so they depend on each parse starting from the beginning, which the
// last test exercises directly after a failed one.
TEST(ParseOptions, GoodCommandLines) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        TextOutput text;
        std::string html, png, font;
    };
    const Case cases[] = {
        {{"B.BBS"}, "B.BBS", TextOutput::Automatic, "", "", ""},
        {{"--ansi", "B.BBS"}, "B.BBS", TextOutput::Ansi, "", "", ""},
        {{"B.BBS", "--plain"}, "B.BBS", TextOutput::Plain, "", "", ""},
        {{"--html", "o.html", "B.BBS"}, "B.BBS", TextOutput::None, "o.html", "", ""},
        {{"--png=o.png", "--font", "f.psf", "B.BBS"}, "B.BBS", TextOutput::None, "", "o.png", "f.psf"},
        {{"--png", "o.png", "--html", "o.html", "--ansi", "B.BBS"}, "B.BBS", TextOutput::Ansi, "o.html", "o.png", ""},
        // abbreviations, as long as they name one option
        {{"--pl", "--ht=o.html", "--f", "f.psf", "--pn", "o.png", "B.BBS"}, "B.BBS", TextOutput::Plain, "o.html",
         "o.png", "f.psf"},
        {{"--a", "B.BBS"}, "B.BBS", TextOutput::Ansi, "", "", ""},
        // the file between options
        {{"--html", "o.html", "B.BBS", "--png", "o.png"}, "B.BBS", TextOutput::None, "o.html", "o.png", ""},
        // a value that looks like an option is a value
        {{"--html", "--plain", "B.BBS"}, "B.BBS", TextOutput::None, "--plain", "", ""},
        {{"-"}, "-", TextOutput::Automatic, "", "", ""},
        {{"--plain", "-"}, "-", TextOutput::Plain, "", "", ""},
        {{"--", "--ansi"}, "--ansi", TextOutput::Automatic, "", "", ""},
        {{"--plain", "--", "-x"}, "-x", TextOutput::Plain, "", "", ""},
        {{"--", "--"}, "--", TextOutput::Automatic, "", "", ""},
    };
    for (const Case& c : cases) {
        ParsedOptions p = parseOptions(c.args);
        SCOPED_TRACE(testing::PrintToString(c.args));
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.options.input, c.input);
        EXPECT_EQ(p.options.text, c.text);
        EXPECT_EQ(p.options.htmlPath, c.html);
        EXPECT_EQ(p.options.pngPath, c.png);
        EXPECT_EQ(p.options.fontPath, c.font);
    }
}

// The shortened names also check abbreviation: "--he" fits only --help, whereas "--h" would fit
// --html too.
TEST(ParseOptions, HelpAndVersionNeedNoFile) {
    // The first element spells out its type because the loop deduces the list's type from it; the
    // bare braces after it then convert to the same vector type.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"-h"}, {"--he"}}) {
        ParsedOptions p = parseOptions(args);
        ASSERT_TRUE(p.ok) << args.front();
        EXPECT_TRUE(p.options.help);
    }
    ParsedOptions p = parseOptions({"--vers"});
    ASSERT_TRUE(p.ok);
    EXPECT_TRUE(p.options.version);
}

// Usage errors: the ones getopt_long reports itself leave the message empty.
TEST(ParseOptions, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // With no arguments argc is still 1, for the program name, so the file count is 1 - 1 = 0.
    // "--png=" reaches the parser's own empty-value check, while a final "--png" has no value at
    // all and is reported by getopt_long.
    const Case cases[] = {
        {{}, "no bulletin file given"},
        {{"--ansi"}, "no bulletin file given"},
        {{"a.BBS", "b.BBS"}, "one bulletin file at a time"},
        {{"--ansi", "--plain", "a.BBS"}, "--ansi and --plain exclude each other"},
        {{"--png=", "a.BBS"}, "option '--png' needs a file name"},
        {{"--bogus", "a.BBS"}, ""},
        {{"-x", "a.BBS"}, ""},
        {{"a.BBS", "--png"}, ""},
        {{"--ansi=yes", "a.BBS"}, ""},
        {{"--p", "a.BBS"}, ""},  // --plain or --png
    };
    for (const Case& c : cases) {
        ParsedOptions p = parseOptions(c.args);
        // EXPECT lets the remaining cases run after a failure, and each check prints the arguments
        // itself as there is no trace here.
        EXPECT_FALSE(p.ok) << testing::PrintToString(c.args);
        EXPECT_EQ(p.error, c.error) << testing::PrintToString(c.args);
    }
}

// getopt_long keeps its place between calls; every command line is read afresh.
TEST(ParseOptions, EachCommandLineAfresh) {
    // The parse stops at --bogus with a.BBS still unscanned, so the next call begins with a
    // half-finished scan behind it.
    ASSERT_FALSE(parseOptions({"--bogus", "a.BBS"}).ok);
    ParsedOptions p = parseOptions({"--plain", "b.BBS"});
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.options.input, "b.BBS");
}

}  // namespace
}  // namespace brelna::view
