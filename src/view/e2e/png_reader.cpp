// SPDX-License-Identifier: MIT
#include "e2e/png_reader.h"

#include <png.h>

#include <fstream>
#include <iterator>

namespace brelna::view::testing {

// Turns PNG bytes or a PNG file into packed RGB pixels and looks single pixels up in them.
// Failures are reported in the returned image: ok stays false and error holds the reason, so
// callers check ok before they use the pixels.
Image decodePng(std::string_view bytes) {
    Image out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        out.error = image.message;
        return out;
    }
    image.format = PNG_FORMAT_RGB;
    out.width = image.width;
    out.height = image.height;
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
        out.error = image.message;
        png_image_free(&image);
        return out;
    }
    out.ok = true;
    return out;
}

Image readPngFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Image out;
        out.error = "cannot open " + path;
        return out;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return decodePng(bytes);
}

Rgb pixelAt(const Image& image, unsigned x, unsigned y) {
    if (x >= image.width || y >= image.height) return Rgb{1, 2, 3};  // off the picture: no palette colour
    // Rows lie one after another without padding, three bytes a pixel: at width 640, pixel (2, 1)
    // starts at (640 + 2) * 3 = 1926.
    std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 3;
    return Rgb{image.rgb[at], image.rgb[at + 1], image.rgb[at + 2]};
}

}  // namespace brelna::view::testing
