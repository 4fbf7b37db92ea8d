// SPDX-License-Identifier: MIT
#include "view/font.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "support/files.h"

namespace brelna::view {
namespace {

// Builds PSF1, PSF2 and gzip-compressed fonts in memory and checks what parseFont makes of them:
// which glyph each code gets, which bytes are refused, and how the installed default font draws
// blocks. The built glyphs carry their own number in their pixels, so a test can go from a code
// through glyphOfCode and glyphPixel back to the number of the glyph drawn. Only the last test
// needs a font file on disk.
void putLe32(std::string& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void putLe16(std::string& b, std::uint32_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>((v >> 8) & 0xFF);
}

// A glyph whose every row is the glyph's own number, so the glyph drawn for a
// code can be told from its first row.
std::string numberedGlyphs(std::size_t count, unsigned height, std::size_t bytesPerRow) {
    std::string g;
    // The number is cut to its low byte, so in a font of 512 glyphs numbers 2 and 258 look alike.
    // Bytes after a row's first are 0xFF, which sets the columns from the ninth on.
    for (std::size_t n = 0; n < count; ++n)
        for (unsigned y = 0; y < height; ++y)
            for (std::size_t k = 0; k < bytesPerRow; ++k) g += static_cast<char>(k == 0 ? n & 0xFF : 0xFF);
    return g;
}

std::string psf1(std::uint8_t mode, unsigned height, const std::vector<std::vector<std::uint32_t>>& table = {}) {
    // Mode and height may be zero, and a zero byte inside the literal would end the string there,
    // so they are appended as single bytes.
    std::string b = "\x36\x04";
    b += static_cast<char>(mode);
    b += static_cast<char>(height);
    // Bit 0 of the mode stands for 512 glyphs instead of 256. The table is appended whatever the
    // mode says, so a caller that passes one must also set the table bit, as mode 0x03 does.
    std::size_t count = (mode & 1) ? 512 : 256;
    b += numberedGlyphs(count, height, 1);
    for (std::size_t g = 0; g < table.size(); ++g) {
        for (std::uint32_t u : table[g]) putLe16(b, u);
        // The end mark is written for an empty list too, since a list's place in the table is what
        // ties it to its glyph.
        putLe16(b, 0xFFFF);
    }
    return b;
}

std::string psf2(std::uint32_t count, unsigned width, unsigned height, const std::string& table = "",
                 std::uint32_t headerSize = 32) {
    std::string b;
    // Rows are padded to whole bytes: 9 pixels give (9 + 7) / 8 = 2 bytes, and width 0 gives none.
    std::uint32_t rowBytes = (width + 7) / 8;
    putLe32(b, 0x864AB572u);
    putLe32(b, 0);
    // The header written here is 32 bytes long whatever this field claims, so another value yields
    // a font that misstates where its glyphs begin.
    putLe32(b, headerSize);
    putLe32(b, table.empty() ? 0 : 1);
    putLe32(b, count);
    putLe32(b, rowBytes * height);
    putLe32(b, height);
    putLe32(b, width);
    b += numberedGlyphs(count, height, rowBytes);
    return b + table;
}

std::string gzip(const std::string& data) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // format.
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // With room for the worst case, the single deflate call with Z_FINISH can write the whole
    // stream.
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The glyph number that the font draws for a code, read back from its pixels.
int drawnNumber(const Font& f, int code) {
    int glyph = f.glyphOfCode[static_cast<std::size_t>(code)];
    if (glyph == noGlyph) return noGlyph;
    int n = 0;
    // The leftmost pixel is the highest bit: glyph 4 has the row 00000100, which reads back as 4.
    // Stopping after eight pixels leaves out the 0xFF filler of wider glyphs.
    for (unsigned x = 0; x < 8; ++x) n = n * 2 + (glyphPixel(f, glyph, x, 0) ? 1 : 0);
    return n;
}

TEST(ParseFont, Psf1WithoutTableIsInCodePageOrder) {
    FontResult r = parseFont(psf1(0, 16));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.font.width, 8u);
    EXPECT_EQ(r.font.height, 16u);
    EXPECT_FALSE(r.font.hasUnicodeTable);
    for (int code : {1, 65, 179, 223, 255}) EXPECT_EQ(drawnNumber(r.font, code), code);
    EXPECT_EQ(r.font.codesWithoutGlyph, 0);
}

TEST(ParseFont, Psf1TableMapsThroughUnicode) {
    // Glyphs in an order of their own: 2 is the upper half block, 3 the full
    // block, 4 is "A" (and, as a sequence only, something else).
    std::vector<std::vector<std::uint32_t>> table(512);
    table[2] = {0x2580};
    table[3] = {0x2588};
    // 0xFFFE opens a sequence, so B followed by the combining accent 0x0301 must not give plain B
    // a glyph.
    table[4] = {'A', 0xFFFE, 'B', 0x0301};
    FontResult r = parseFont(psf1(0x03, 16, table));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.font.hasUnicodeTable);
    EXPECT_EQ(drawnNumber(r.font, 223), 2);
    EXPECT_EQ(drawnNumber(r.font, 219), 3);
    EXPECT_EQ(drawnNumber(r.font, 'A'), 4);
    EXPECT_EQ(drawnNumber(r.font, 'B'), noGlyph) << "a sequence is no single character";
    // 256 codes less the three mapped ones and the three blanks leave 250.
    EXPECT_EQ(r.font.codesWithoutGlyph, 256 - 3 - 3) << "all but 3 glyphs, and 0, 32, 255 are blanks anyway";
}

TEST(ParseFont, Psf2TableAlternativesWideGlyphsAndGzip) {
    std::string table;
    for (int g = 0; g < 4; ++g) {
        if (g == 1) table += "\xE2\x96\xB6";  // the other right-pointing triangle
        // The same character listed twice for one glyph must do no harm.
        if (g == 2) table += "\xE2\x96\x80\xE2\x96\x80";
        if (g == 3) table += "\xF0\x9F";      // a character cut short
        // 0xFF never occurs in UTF-8, so it ends a glyph's entry even right after the character
        // cut short.
        table += '\xFF';
    }
    std::string font = psf2(4, 9, 14, table);
    for (const std::string& bytes : {font, gzip(font)}) {
        FontResult r = parseFont(bytes);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.font.width, 9u);
        EXPECT_EQ(r.font.height, 14u);
        EXPECT_EQ(r.font.bytesPerRow, 2u);
        // The table holds U+25B6, while code 16 is U+25BA in the usual mapping, so glyph 1 is
        // found only through the alternative.
        EXPECT_EQ(drawnNumber(r.font, 16), 1);
        EXPECT_EQ(drawnNumber(r.font, 223), 2);
        // Column 8 is the top bit of the row's second byte, and row 13 is the last of 14.
        EXPECT_TRUE(glyphPixel(r.font, 2, 8, 13)) << "the ninth column";
        EXPECT_FALSE(glyphPixel(r.font, 2, 9, 0)) << "past the glyph";
        EXPECT_FALSE(glyphPixel(r.font, 7, 0, 0)) << "no such glyph";
    }
}

TEST(ParseFont, BrokenFilesAreRefused) {
    std::string good = psf2(4, 8, 16);
    std::string cutGzip = gzip(good);
    cutGzip.resize(cutGzip.size() / 2);
    std::string psf1Short = psf1(0, 16);
    // This leaves the 4 header bytes and 96 of the 4096 glyph bytes.
    psf1Short.resize(100);
    std::string wrongCharSize = good;
    // Offset 20 is the low byte of the bytes per glyph; 8 by 16 pixels take 16, not 17.
    wrongCharSize[20] = 17;
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The huge count sets the top byte of the count field, giving 0x7F000001 glyphs of 16 bytes, a
    // product too large for 32 bits. The garbage case passes its length, 11, because its fourth
    // byte is zero and would otherwise end the string.
    const Case cases[] = {
        {"empty", ""},
        {"text", "hello, world"},
        {"a PSF1 header and no glyphs", psf1Short},
        {"a PSF2 header pointing past the end", psf2(4, 8, 16, "", 100000)},
        {"a PSF2 header too small", psf2(4, 8, 16, "", 8)},
        {"no glyphs", psf2(0, 8, 16)},
        {"too many glyphs for the file", psf2(4, 8, 16).substr(0, 32) + std::string(10, '\0')},
        {"huge glyph count", [] { std::string b = psf2(1, 8, 16); b[19] = '\x7F'; return b; }()},
        {"zero width", psf2(4, 0, 16)},
        {"giant glyphs", psf2(1, 4096, 16)},
        {"bytes per glyph that do not fit the size", wrongCharSize},
        {"gzip cut in the middle", cutGzip},
        {"gzip header and garbage", std::string("\x1F\x8B\x08\x00garbage", 11)},
    };
    for (const Case& c : cases) {
        FontResult r = parseFont(c.bytes);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_FALSE(r.error.empty()) << c.name;
    }
}

// The font that the project's set-up installs draws code page 437 through its
// Unicode table: the bulletin's blocks come out as blocks.
TEST(ParseFont, DefaultFontDrawsTheBulletinsBlocks) {
    // Only the first default path is tried, so a font found at a later path does not satisfy this
    // test.
    const std::string& path = defaultFontPaths().front();
    ASSERT_TRUE(test::exists(path)) << path << " is missing: run scripts/setup";
    std::string bytes = test::readFile(path);
    FontResult r = parseFont(bytes);
    ASSERT_TRUE(r.ok) << r.error;
    const Font& f = r.font;
    EXPECT_EQ(f.width, 8u);
    EXPECT_EQ(f.height, 16u);
    EXPECT_EQ(f.codesWithoutGlyph, 0);
    // Counts the set pixels in one row of a code's glyph, from 0 for an empty row to 8 for a full
    // one.
    auto rowSet = [&](int code, unsigned y) {
        int n = 0;
        for (unsigned x = 0; x < 8; ++x) n += glyphPixel(f, f.glyphOfCode[static_cast<std::size_t>(code)], x, y);
        return n;
    };
    for (unsigned y = 0; y < 16; ++y) {
        EXPECT_EQ(rowSet(219, y), 8) << "full block, row " << y;
        // The VGA halves meet at row 7, not at row 8; they make a full block together.
        EXPECT_EQ(rowSet(223, y), y < 7 ? 8 : 0) << "upper half block, row " << y;
        EXPECT_EQ(rowSet(220, y), y < 7 ? 0 : 8) << "lower half block, row " << y;
        EXPECT_EQ(rowSet(' ', y), 0) << "blank, row " << y;
    }
}

}  // namespace
}  // namespace brelna::view
