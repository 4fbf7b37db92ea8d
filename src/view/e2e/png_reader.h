// SPDX-License-Identifier: MIT
// Test support: a PNG read back into RGB pixels with libpng.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "view/palette.h"

namespace brelna::view::testing {

struct Image {
    bool ok = false;
    unsigned width = 0;
    unsigned height = 0;
    std::vector<std::uint8_t> rgb;  // width * height * 3
    std::string error;
};

Image decodePng(std::string_view bytes);
Image readPngFile(const std::string& path);

Rgb pixelAt(const Image& image, unsigned x, unsigned y);

}  // namespace brelna::view::testing
