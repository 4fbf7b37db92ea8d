// SPDX-License-Identifier: MIT
#include "view/font.h"

#include <zlib.h>

#include <cstring>

#include "view/cp437.h"

namespace brelna::view {

namespace {

// No console font comes near this; it keeps a broken or hostile file from
// inflating without end.
constexpr std::size_t maxInflated = 16u << 20;
constexpr unsigned maxGlyphSide = 64;
// With both limits the bitmaps take at most 65536 * 64 * 8 = 33554432 bytes, so the size computed
// in parsePsf cannot overflow.
constexpr std::size_t maxGlyphs = 65536;

// The casts matter where char is signed: 0x8B would otherwise be negative and never match.
bool isGzip(std::string_view bytes) {
    return bytes.size() >= 2 && static_cast<std::uint8_t>(bytes[0]) == 0x1F &&
           static_cast<std::uint8_t>(bytes[1]) == 0x8B;
}

bool inflateGzip(std::string_view bytes, std::string& out, std::string& error) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
    // format.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
        error = "cannot start decompression";
        return false;
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    char buffer[16384];
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) break;
        out.append(buffer, sizeof buffer - z.avail_out);
        // Checked after each buffer, so the output passes the limit by at most 16384 bytes before
        // it is given up.
        if (out.size() > maxInflated) {
            inflateEnd(&z);
            error = "too large once decompressed";
            return false;
        }
        // Room left in the buffer means that inflate stopped for lack of input. With a full buffer
        // more output may be pending although the input is used up, so the loop goes on.
        if (status == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
            status = Z_BUF_ERROR;  // the input ends inside the stream
            break;
        }
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END) {
        error = "broken gzip data";
        return false;
    }
    return true;
}

// The caller ensures that at + 1 is inside the data. The bytes 34 12 give 0x1234; the casts to
// unsigned keep high bytes from being sign-extended.
std::uint32_t le16(std::string_view b, std::size_t at) {
    return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 1])) << 8;
}

// The bytes 72 B5 4A 86 give 0xB572 | 0x864A << 16 = 0x864AB572, the number parsePsf looks for.
std::uint32_t le32(std::string_view b, std::size_t at) {
    return le16(b, at) | le16(b, at + 2) << 16;
}

// Unicode characters -> glyph, single characters only (sequences are for
// combined characters, which code page 437 has none of).
struct UnicodeMap {
    std::vector<std::pair<char32_t, int>> entries;
    int find(char32_t c) const {
        // Entries are searched in file order, so the first glyph listed for a character wins over
        // later duplicates.
        for (const auto& [u, g] : entries)
            if (u == c) return g;
        return noGlyph;
    }
};

// The table lists 16-bit characters glyph by glyph: 0xFFFF ends a glyph's list, and 0xFFFE begins
// sequences, which are skipped up to that end. So 41 00 FF FF maps "A" to glyph 0. The glyph limit
// keeps entries within the bitmaps.
void readPsf1Table(std::string_view table, std::size_t glyphs, UnicodeMap& map) {
    std::size_t glyph = 0;
    bool inSequence = false;
    for (std::size_t at = 0; at + 1 < table.size() && glyph < glyphs; at += 2) {
        std::uint32_t u = le16(table, at);
        if (u == 0xFFFF) {
            ++glyph;
            inSequence = false;
        } else if (u == 0xFFFE) {
            inSequence = true;
        } else if (!inSequence) {
            map.entries.emplace_back(static_cast<char32_t>(u), static_cast<int>(glyph));
        }
    }
}

// Decodes one UTF-8 character at table[at]; 0xFFFFFFFF when it is malformed.
char32_t decodeUtf8(std::string_view table, std::size_t& at) {
    auto lead = static_cast<std::uint8_t>(table[at++]);
    // The lead byte's high bits tell how many bytes follow; -1 marks a byte that cannot begin a
    // character.
    int extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0) return 0xFFFFFFFFu;
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three further
    // bytes. C3 87 gives 3, then 3 << 6 | 7 = 0xC7.
    char32_t c = extra == 0 ? lead : lead & (0x3Fu >> extra);
    for (int k = 0; k < extra; ++k) {
        if (at >= table.size()) return 0xFFFFFFFFu;
        auto next = static_cast<std::uint8_t>(table[at]);
        // The offending byte is not consumed, so a separator that interrupts a character is still
        // seen by readPsf2Table. The lead byte is consumed, so the caller's loop always advances.
        if ((next & 0xC0) != 0x80) return 0xFFFFFFFFu;
        c = (c << 6) | (next & 0x3Fu);
        ++at;
    }
    return c;
}

// As in the older table, but with UTF-8 text and single-byte separators. FF and FE never occur in
// UTF-8, so they cannot be mistaken for part of a character.
void readPsf2Table(std::string_view table, std::size_t glyphs, UnicodeMap& map) {
    std::size_t glyph = 0;
    bool inSequence = false;
    std::size_t at = 0;
    while (at < table.size() && glyph < glyphs) {
        auto b = static_cast<std::uint8_t>(table[at]);
        if (b == 0xFF) {
            ++glyph;
            inSequence = false;
            ++at;
        } else if (b == 0xFE) {
            inSequence = true;
            ++at;
        } else {
            char32_t c = decodeUtf8(table, at);
            if (c != 0xFFFFFFFFu && !inSequence) map.entries.emplace_back(c, static_cast<int>(glyph));
        }
    }
}

// Other Unicode characters that fonts give for the same code page 437 glyph.
char32_t alternativeOf(std::uint8_t code) {
    switch (code) {
        case 7: return 0x25CF;    // bullet: black circle
        case 16: return 0x25B6;   // right-pointing triangle
        case 17: return 0x25C0;   // left-pointing triangle
        case 127: return 0x0394;  // house: capital delta
        case 225: return 0x03B2;  // sharp s: beta
        case 230: return 0x03BC;  // micro sign: mu
        case 237: return 0x03D5;  // phi
        case 249: return 0x00B7;  // bullet operator: middle dot
        case 250: return 0x2219;  // middle dot: bullet operator
        default: return 0;
    }
}

void mapCodes(Font& font, const UnicodeMap& map) {
    font.codesWithoutGlyph = 0;
    for (int code = 0; code < 256; ++code) {
        int glyph = noGlyph;
        // Without a table the glyphs are taken to be in code page order, so the code itself is the
        // glyph number.
        if (!font.hasUnicodeTable) {
            if (static_cast<std::size_t>(code) < font.glyphCount) glyph = code;
        } else {
            auto c = static_cast<std::uint8_t>(code);
            glyph = map.find(unicodeOf(c));
            // The alternative is tried only after the exact character, so a font that has both
            // keeps the exact one.
            if (glyph == noGlyph && alternativeOf(c) != 0) glyph = map.find(alternativeOf(c));
            if (glyph == noGlyph && code == 0) glyph = map.find(0);
        }
        // The codes 0, 32 and 255 are blanks: a missing glyph looks the same, so it is not
        // counted.
        if (glyph == noGlyph && code != 0 && code != 32 && code != 255) ++font.codesWithoutGlyph;
        font.glyphOfCode[static_cast<std::size_t>(code)] = glyph;
    }
}

FontResult fail(std::string text) {
    FontResult r;
    r.error = std::move(text);
    return r;
}

// Reads either PSF version into one Font. Sizes from the header are checked before they are used
// to index the data, and the bitmaps are copied, so the result does not depend on the input's
// lifetime.
FontResult parsePsf(std::string_view b) {
    FontResult r;
    Font& font = r.font;
    std::size_t headerSize = 0;
    std::size_t bytesPerGlyph = 0;
    bool psf2 = false;
    if (b.size() >= 4 && static_cast<std::uint8_t>(b[0]) == 0x36 && static_cast<std::uint8_t>(b[1]) == 0x04) {
        auto mode = static_cast<std::uint8_t>(b[2]);
        font.width = 8;
        font.height = static_cast<std::uint8_t>(b[3]);
        font.glyphCount = (mode & 0x01) ? 512 : 256;
        font.hasUnicodeTable = (mode & 0x06) != 0;
        headerSize = 4;
    } else if (b.size() >= 32 && le32(b, 0) == 0x864AB572u) {
        psf2 = true;
        headerSize = le32(b, 8);
        std::uint32_t flags = le32(b, 12);
        font.glyphCount = le32(b, 16);
        bytesPerGlyph = le32(b, 20);
        font.height = le32(b, 24);
        font.width = le32(b, 28);
        font.hasUnicodeTable = (flags & 1u) != 0;
        // This also ensures that b.size() - headerSize below cannot wrap around.
        if (headerSize < 32 || headerSize > b.size()) return fail("broken font header");
    } else {
        return fail("not a PSF console font");
    }
    if (font.width == 0 || font.height == 0 || font.width > maxGlyphSide || font.height > maxGlyphSide)
        return fail("glyph size " + std::to_string(font.width) + "x" + std::to_string(font.height) + " not supported");
    if (font.glyphCount == 0 || font.glyphCount > maxGlyphs) return fail("broken font header");
    // Rows are padded to whole bytes: a width of 9 takes (9 + 7) / 8 = 2 bytes.
    font.bytesPerRow = (font.width + 7) / 8;
    if (!psf2) bytesPerGlyph = font.height;
    if (bytesPerGlyph != font.bytesPerRow * font.height) return fail("broken font header");
    std::size_t glyphBytes = font.glyphCount * bytesPerGlyph;
    if (glyphBytes > b.size() - headerSize) return fail("font file cut short");
    font.bitmaps.assign(b.begin() + static_cast<std::ptrdiff_t>(headerSize),
                        b.begin() + static_cast<std::ptrdiff_t>(headerSize + glyphBytes));
    UnicodeMap map;
    if (font.hasUnicodeTable) {
        std::string_view table = b.substr(headerSize + glyphBytes);
        if (psf2)
            readPsf2Table(table, font.glyphCount, map);
        else
            readPsf1Table(table, font.glyphCount, map);
    }
    mapCodes(font, map);
    r.ok = true;
    return r;
}

}  // namespace

// A negative glyph or a position outside the cell reads as unset, so callers can ask for a missing
// glyph and get a blank.
bool glyphPixel(const Font& font, int glyph, unsigned x, unsigned y) {
    if (glyph < 0 || static_cast<std::size_t>(glyph) >= font.glyphCount || x >= font.width || y >= font.height)
        return false;
    // The top bit is the leftmost pixel. For glyph 2 of an 8x16 font, x = 5 and y = 3 read bit 2
    // of byte 2 * 16 + 3 = 35.
    std::size_t at = (static_cast<std::size_t>(glyph) * font.height + y) * font.bytesPerRow + x / 8;
    return (font.bitmaps[at] >> (7 - x % 8)) & 1u;
}

// Compression is recognised by content, not by file name, so plain and gzipped fonts are both
// accepted.
FontResult parseFont(std::string_view bytes) {
    if (!isGzip(bytes)) return parsePsf(bytes);
    std::string inflated;
    std::string error;
    if (!inflateGzip(bytes, inflated, error)) return fail(error);
    return parsePsf(inflated);
}

const std::vector<std::string>& defaultFontPaths() {
    static const std::vector<std::string> paths = {
        "/usr/share/consolefonts/default8x16.psf.gz",
        "/usr/share/consolefonts/default8x16.psfu.gz",
        "/usr/share/kbd/consolefonts/default8x16.psfu.gz",
        "/usr/lib/kbd/consolefonts/default8x16.psfu.gz",
        // console-setup-linux: lacks a few accented letters of code page 437,
        // but has every block, line and letter that a bulletin uses.
        "/usr/share/consolefonts/FullGreek-VGA16.psf.gz",
    };
    return paths;
}

}  // namespace brelna::view
