#include "view/options.h"

#include <gtest/gtest.h>

namespace brelna::view {
namespace {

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
        {{"-"}, "-", TextOutput::Automatic, "", "", ""},
        {{"--", "--ansi"}, "--ansi", TextOutput::Automatic, "", "", ""},
    };
    for (const Case& c : cases) {
        ParsedOptions p = parseOptions(c.args);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.options.input, c.input);
        EXPECT_EQ(p.options.text, c.text) << c.args.front();
        EXPECT_EQ(p.options.htmlPath, c.html);
        EXPECT_EQ(p.options.pngPath, c.png);
        EXPECT_EQ(p.options.fontPath, c.font);
    }
}

TEST(ParseOptions, HelpNeedsNoFile) {
    ParsedOptions p = parseOptions({"--help"});
    ASSERT_TRUE(p.ok);
    EXPECT_TRUE(p.options.help);
}

TEST(ParseOptions, UsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--ansi"},
        {"a.BBS", "b.BBS"},
        {"--bogus", "a.BBS"},
        {"-x", "a.BBS"},
        {"a.BBS", "--png"},
        {"--png=", "a.BBS"},
        {"--ansi=yes", "a.BBS"},
        {"--ansi", "--plain", "a.BBS"},
    };
    for (const auto& args : cases) {
        ParsedOptions p = parseOptions(args);
        EXPECT_FALSE(p.ok) << (args.empty() ? "(none)" : args.front());
        EXPECT_FALSE(p.error.empty());
    }
}

}  // namespace
}  // namespace brelna::view
