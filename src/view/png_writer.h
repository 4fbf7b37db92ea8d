// SPDX-License-Identifier: MIT
// The bulletin as a PNG image, drawn cell by cell with a console font.
#pragma once

#include <string>

#include "view/font.h"
#include "view/screen.h"

namespace brelna::view {

struct PngResult {
    bool ok = false;
    std::string bytes;  // the PNG file
    std::string error;
};

// One cell of font.width x font.height pixels per character (8 x 16 with the
// default font), pictureColumns cells wide and pictureRows high; set pixels of
// a glyph in the cell's foreground colour, the others in its background, and
// black past a row's end. An indexed-colour image (4 bits a pixel) with the 16
// VGA colours.
PngResult encodePng(const Screen& screen, const Font& font);

}  // namespace brelna::view
