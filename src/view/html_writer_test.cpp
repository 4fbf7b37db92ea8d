// SPDX-License-Identifier: MIT
#include "view/html_writer.h"

#include <gtest/gtest.h>

#include "view/ansi_writer.h"

#include <string>

namespace brelna::view {
namespace {

// Renders small bulletins with renderHtml and searches the resulting page for exact pieces of
// markup and CSS, so a change in the writer's spelling or order of attributes shows up here. The
// page's text is also recovered by taking out the tags and is compared with renderPlain, which
// ties the two writers together. Nothing is laid out by a browser; sizes and colours are checked
// as text only.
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

// The text inside the page's text block, tags taken out and characters
// unescaped: what a browser shows as the page's text.
std::string textOfPage(const std::string& page) {
    const std::string open = "<div class=\"s\">";
    std::size_t from = page.find(open);
    // Bulletin text is escaped, so the first closing tag after the opening one ends the block. If
    // the opening tag is missing, this search starts at npos and fails as well.
    std::size_t to = page.find("</div>", from);
    if (from == std::string::npos || to == std::string::npos) return "(no text block)";
    std::string text;
    bool inTag = false;
    for (std::size_t i = from + open.size(); i < to; ++i) {
        char c = page[i];
        // The flag is set before the copy and cleared after it, so neither bracket of a tag gets
        // into the text.
        if (c == '<') inTag = true;
        if (!inTag) text += c;
        if (c == '>') inTag = false;
    }
    // The ampersand comes last: a bulletin's own "&lt;" is written as "&amp;lt;" and must come
    // back as "&lt;", not as "<".
    for (const auto& [entity, c] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}})
        for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
            text.replace(at, std::string(entity).size(), c);
    return text;
}

TEST(RenderHtml, ItsTextIsThePlainText) {
    const char* const bulletins[] = {
        "",
        "ab\r\n",
        "@X0F@CLS@\r\n@X1Fa b  c\r\n\r\n\xDB\xDF\xB3<&>\"\xFF\r\nlast, without a line end",
        "\r\n\r\n\r\n",
    };
    for (const char* bytes : bulletins) {
        Screen s = parseBulletin(bytes);
        // Comparing with the plain writer covers line ends as well, including those of empty lines
        // and of a last line without one.
        EXPECT_EQ(textOfPage(renderHtml(s, "t")), renderPlain(s)) << bytes;
    }
}

TEST(RenderHtml, CellsOfFixedSizeInTheWidestLine) {
    // The page is as wide as the longer of 85 cells and the 80 columns, and
    // one cell for each character, the short line not padded.
    Screen s = parseBulletin("ab\r\n" + std::string(85, 'x') + "\r\n");
    std::string page = renderHtml(s, "t");
    // 2 + 85 characters make 87 cells; padding the short line would give 170.
    EXPECT_EQ(count(page, "<span"), 87u);
    // 85 cells of 10 px are 850 px wide, and two lines of 20 px are 40 px high.
    EXPECT_NE(page.find("width:850px;min-height:40px"), std::string::npos);
    EXPECT_NE(page.find(".s>span{display:inline-block;vertical-align:top;width:10px;height:20px;"), std::string::npos);
    EXPECT_NE(renderHtml(parseBulletin("ab"), "t").find("width:800px;"), std::string::npos);
}

TEST(RenderHtml, ColoursOfTheCodes) {
    std::string page = renderHtml(parseBulletin("@X1Aa@X70b"), "t");
    // The first digit of the class is the background and the second the foreground, the order used
    // in the @X code.
    EXPECT_NE(page.find(".x1A{--b:#0000AA;--f:#55FF55}"), std::string::npos);
    EXPECT_NE(page.find(".x70{--b:#AAAAAA;--f:#000000}"), std::string::npos);
    EXPECT_NE(page.find("<span class=\"x1A\">a</span><span class=\"x70\">b</span>"), std::string::npos);
    EXPECT_EQ(page.find(".x07{"), std::string::npos) << "only the colour pairs in use get a class";
}

TEST(RenderHtml, BlocksAndLinesAreDrawnNotTyped) {
    // The four bytes are codes 223, 219, 179 and 176; the number in a k class is the code in
    // decimal.
    std::string page = renderHtml(parseBulletin("@X1A\xDF\xDB\xB3\xB0"), "t");
    EXPECT_NE(page.find("<span class=\"x1A k k223\">\xE2\x96\x80</span>"), std::string::npos);
    EXPECT_NE(page.find("<span class=\"x1A k k219\">\xE2\x96\x88</span>"), std::string::npos);
    EXPECT_NE(page.find("<span class=\"x1A k k179\">\xE2\x94\x82</span>"), std::string::npos);
    EXPECT_NE(page.find("<span class=\"x1A\">\xE2\x96\x91</span>"), std::string::npos) << "shades stay text";
    // One rectangle needs one gradient: full width and half height, starting at the top left
    // corner.
    EXPECT_NE(page.find(".k223{background-image:linear-gradient(var(--f),var(--f));"
                        "background-position:0 0;background-size:100% 50%}"),
              std::string::npos);
}

TEST(RenderHtml, MarkupInTheTextAndTitleIsEscaped) {
    std::string page = renderHtml(parseBulletin("<b>&\"</b>"), "<x>&\x01.BBS");
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(page.find("&lt;</span><span class=\"x07\">b</span>"), std::string::npos);
    EXPECT_NE(page.find("&amp;"), std::string::npos);
    // The control byte 1 has no place in a title and becomes a question mark.
    EXPECT_NE(page.find("<title>&lt;x&gt;&amp;?.BBS</title>"), std::string::npos);
}

}  // namespace
}  // namespace brelna::view
