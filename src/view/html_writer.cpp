// SPDX-License-Identifier: MIT
#include "view/html_writer.h"

#include <array>
#include <bitset>

#include "view/cp437.h"
#include "view/palette.h"

namespace brelna::view {

namespace {

// A character drawn by CSS: its layers as CSS background positions and sizes,
// each layer a rectangle in the foreground colour.
struct DrawnGlyph {
    std::uint8_t code;
    const char* positions;
    const char* sizes;
};

// Box lines are 2 px wide through the middle of the cell; the half lines
// overlap the middle so that corners and junctions close.
constexpr std::array<DrawnGlyph, 16> drawnGlyphs = {{
    {179, "50% 0", "2px 100%"},                                   // vertical
    {180, "50% 0,0 50%", "2px 100%,6px 2px"},                     // vertical and left
    {191, "0 50%,50% 100%", "6px 2px,2px 11px"},                  // left and down
    {192, "50% 0,100% 50%", "2px 11px,6px 2px"},                  // up and right
    {193, "50% 0,0 50%", "2px 11px,100% 2px"},                    // up, left and right
    {194, "50% 100%,0 50%", "2px 11px,100% 2px"},                 // down, left and right
    {195, "50% 0,100% 50%", "2px 100%,6px 2px"},                  // vertical and right
    {196, "0 50%", "100% 2px"},                                   // horizontal
    {197, "50% 0,0 50%", "2px 100%,100% 2px"},                    // cross
    {217, "50% 0,0 50%", "2px 11px,6px 2px"},                     // up and left
    {218, "50% 100%,100% 50%", "2px 11px,6px 2px"},               // down and right
    {219, "0 0", "100% 100%"},                                    // full block
    {220, "0 100%", "100% 50%"},                                  // lower half
    {221, "0 0", "50% 100%"},                                     // left half
    {222, "100% 0", "50% 100%"},                                  // right half
    {223, "0 0", "100% 50%"},                                     // upper half
}};

const DrawnGlyph* drawnGlyphOf(std::uint8_t code) {
    for (const DrawnGlyph& g : drawnGlyphs)
        if (g.code == code) return &g;
    return nullptr;
}

const char hexDigits[] = "0123456789ABCDEF";

std::string colourClass(const Cell& cell) {
    return std::string("x") + hexDigits[cell.background & 15u] + hexDigits[cell.foreground & 15u];
}

void appendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
}

// The title comes from a file name, which may hold any byte: keep printable
// ASCII and show the rest as code page 437 characters, as the board would.
std::string titleText(std::string_view title) {
    std::string out;
    for (char c : title) {
        auto code = static_cast<std::uint8_t>(c);
        if (code < 32 || code == 127) code = '?';
        std::string utf8;
        appendUtf8(utf8, unicodeOf(code));
        appendEscaped(out, utf8);
    }
    return out;
}

void appendStyle(std::string& out, const Screen& screen, std::size_t columns, std::size_t rows) {
    out += "<style>\n";
    out += "html,body{margin:0;padding:0;background:#000}\n";
    // One line of text per bulletin line, so that the browser reads the page
    // as the bulletin's text (search, copy, a screen reader): the cells are
    // inline blocks of fixed size, and the lines end with line feeds kept by
    // white-space:pre. A grid or flex layout would make every cell a block,
    // which the browser reads as a line of its own.
    out += ".s{white-space:pre;padding:" + std::to_string(htmlMargin) + "px;width:" +
           std::to_string(columns * htmlCellWidth) + "px;min-height:" +
           std::to_string(rows * htmlCellHeight) + "px;font:16px/" + std::to_string(htmlCellHeight) +
           "px \"DejaVu Sans Mono\",\"Liberation Mono\",monospace;color:#AAAAAA}\n";
    out += ".s>span{display:inline-block;vertical-align:top;width:" + std::to_string(htmlCellWidth) +
           "px;height:" + std::to_string(htmlCellHeight) +
           "px;overflow:hidden;text-align:center;"
           "color:var(--f,#AAAAAA);background-color:var(--b,#000000)}\n";
    // Only the colour pairs that the bulletin uses get a class.
    std::bitset<256> used;
    for (const Row& row : screen.rows)
        for (const Cell& cell : row) used.set((cell.background & 15u) * 16u + (cell.foreground & 15u));
    for (std::size_t pair = 0; pair < 256; ++pair) {
        if (!used.test(pair)) continue;
        auto background = static_cast<std::uint8_t>(pair / 16);
        auto foreground = static_cast<std::uint8_t>(pair % 16);
        out += ".x";
        out += hexDigits[background];
        out += hexDigits[foreground];
        out += "{--b:";
        out += htmlColour(background);
        out += ";--f:";
        out += htmlColour(foreground);
        out += "}\n";
    }
    out += ".k{color:transparent;background-repeat:no-repeat}\n";
    for (const DrawnGlyph& g : drawnGlyphs) {
        std::string layers;
        for (const char* p = g.positions; *p != '\0'; ++p)
            if (*p == ',') layers += "linear-gradient(var(--f),var(--f)),";
        layers += "linear-gradient(var(--f),var(--f))";
        out += ".k" + std::to_string(g.code) + "{background-image:" + layers +
               ";background-position:" + g.positions + ";background-size:" + g.sizes + "}\n";
    }
    out += "</style>\n";
}

}  // namespace

std::string renderHtml(const Screen& screen, std::string_view title) {
    const std::size_t columns = pictureColumns(screen);
    const std::size_t rows = pictureRows(screen);
    std::string out;
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
    out += titleText(title);
    out += "</title>\n";
    appendStyle(out, screen, columns, rows);
    // Nothing but the cells and the line ends inside the text block: any other
    // white space there would be read as part of the bulletin.
    out += "</head>\n<body>\n<div class=\"s\">";
    for (const Row& row : screen.rows) {
        for (const Cell& cell : row) {
            out += "<span class=\"" + colourClass(cell);
            if (const DrawnGlyph* g = drawnGlyphOf(cell.glyph))
                out += " k k" + std::to_string(g->code);
            out += "\">";
            std::string utf8;
            appendUtf8(utf8, unicodeOf(cell.glyph));
            appendEscaped(out, utf8);
            out += "</span>";
        }
        out += '\n';
    }
    out += "</div>\n</body>\n</html>\n";
    return out;
}

}  // namespace brelna::view
