#include "view/html_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace brelna::view {
namespace {

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(RenderHtml, NeedsNothingFromOutside) {
    std::string page = renderHtml(parseBulletin("@X1Aa\xDF\r\n"), "B.BBS");
    for (const char* outside : {"<script", "<link", "<img", "src=", "href=", "url(", "@import", "@font-face", "http"})
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
}

TEST(RenderHtml, AFullGridOfCells) {
    // 2 rows, the longer of 85 cells: 85 x 2 cells, the short row padded.
    Screen s = parseBulletin("ab\r\n" + std::string(85, 'x') + "\r\n");
    std::string page = renderHtml(s, "t");
    EXPECT_EQ(count(page, "<span"), 170u);
    EXPECT_NE(page.find("grid-template-columns:repeat(85,10px)"), std::string::npos);
    EXPECT_EQ(count(page, "<span></span>"), 83u);
}

TEST(RenderHtml, ColoursOfTheCodes) {
    std::string page = renderHtml(parseBulletin("@X1Aa@X70b"), "t");
    EXPECT_NE(page.find(".x1A{--b:#0000AA;--f:#55FF55}"), std::string::npos);
    EXPECT_NE(page.find(".x70{--b:#AAAAAA;--f:#000000}"), std::string::npos);
    EXPECT_NE(page.find("<span class=\"x1A\">a</span><span class=\"x70\">b</span>"), std::string::npos);
    EXPECT_EQ(page.find(".x07{"), std::string::npos) << "only the colour pairs in use get a class";
}

TEST(RenderHtml, BlocksAndLinesAreDrawnNotTyped) {
    std::string page = renderHtml(parseBulletin("@X1A\xDF\xDB\xB3\xB0"), "t");
    EXPECT_NE(page.find("<span class=\"x1A k k223\">\xE2\x96\x80</span>"), std::string::npos);
    EXPECT_NE(page.find("<span class=\"x1A k k219\">\xE2\x96\x88</span>"), std::string::npos);
    EXPECT_NE(page.find("<span class=\"x1A k k179\">\xE2\x94\x82</span>"), std::string::npos);
    EXPECT_NE(page.find("<span class=\"x1A\">\xE2\x96\x91</span>"), std::string::npos) << "shades stay text";
    EXPECT_NE(page.find(".k223{background-image:linear-gradient(var(--f),var(--f));"
                        "background-position:0 0;background-size:100% 50%}"),
              std::string::npos);
}

TEST(RenderHtml, MarkupInTheTextAndTitleIsEscaped) {
    std::string page = renderHtml(parseBulletin("<b>&\"</b>"), "<x>&\x01.BBS");
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(page.find("&lt;</span><span class=\"x07\">b</span>"), std::string::npos);
    EXPECT_NE(page.find("&amp;"), std::string::npos);
    EXPECT_NE(page.find("<title>&lt;x&gt;&amp;?.BBS</title>"), std::string::npos);
}

}  // namespace
}  // namespace brelna::view
