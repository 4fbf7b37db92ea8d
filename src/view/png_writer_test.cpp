// SPDX-License-Identifier: MIT
#include "view/png_writer.h"

#include <gtest/gtest.h>

#include "e2e/png_reader.h"
#include "view/palette.h"

namespace brelna::view {
namespace {

using testing::decodePng;
using testing::pixelAt;

// A 2 x 2 font: every glyph has only its top left pixel set, and code 'n' has
// no glyph at all.
Font tinyFont() {
    Font f;
    f.width = 2;
    f.height = 2;
    f.glyphCount = 256;
    f.bytesPerRow = 1;
    f.bitmaps.assign(256 * 2, 0);
    for (std::size_t g = 0; g < 256; ++g) f.bitmaps[g * 2] = 0x80;
    for (int c = 0; c < 256; ++c) f.glyphOfCode[static_cast<std::size_t>(c)] = c;
    f.glyphOfCode['n'] = noGlyph;
    return f;
}

TEST(EncodePng, CellsInTheirColours) {
    PngResult png = encodePng(parseBulletin("@X1Aab\r\n@X4En"), tinyFont());
    ASSERT_TRUE(png.ok) << png.error;
    testing::Image image = decodePng(png.bytes);
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.width, 160u);  // 80 columns of 2 pixels
    EXPECT_EQ(image.height, 4u);   // 2 rows of 2 pixels
    struct Probe {
        unsigned x, y;
        std::uint8_t colour;
    };
    const Probe probes[] = {
        {0, 0, 0xA}, {1, 0, 0x1}, {0, 1, 0x1}, {1, 1, 0x1},  // "a": its pixel light green on blue
        {2, 0, 0xA}, {3, 1, 0x1},                            // "b"
        {4, 0, 0x0}, {159, 1, 0x0},                          // past the row's end: black
        {0, 2, 0x4}, {1, 3, 0x4},                            // no glyph: background only
        {2, 2, 0x0},
    };
    for (const Probe& p : probes)
        EXPECT_EQ(pixelAt(image, p.x, p.y), vgaColour(p.colour)) << p.x << "," << p.y;
}

TEST(EncodePng, WideAndEmptyPictures) {
    struct Case {
        std::string input;
        unsigned width, height;
    };
    const Case cases[] = {
        {"", 160, 2},                            // nothing: one blank row of 80 columns
        {std::string(100, 'x'), 200, 2},         // the longest line's width past 80
        {"a\r\n\r\n\r\n", 160, 6},
    };
    for (const Case& c : cases) {
        PngResult png = encodePng(parseBulletin(c.input), tinyFont());
        ASSERT_TRUE(png.ok) << png.error;
        testing::Image image = decodePng(png.bytes);
        ASSERT_TRUE(image.ok) << image.error;
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
    }
}

}  // namespace
}  // namespace brelna::view
