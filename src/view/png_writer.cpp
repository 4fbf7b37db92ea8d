// SPDX-License-Identifier: MIT
#include "view/png_writer.h"

#include <png.h>

#include <cstring>
#include <new>
#include <vector>

#include "view/palette.h"

namespace brelna::view {

namespace {

// Encodes a Screen as a palette PNG in memory through libpng. encodePng makes the pixel buffer,
// the palette and a Sink; encode then writes the header and the pixel lines, and onWrite appends
// the output to the result. The Sink serves as both libpng's error pointer and its write pointer.
// On an error onError stores the text there and jumps back into encode, which returns false, and
// encodePng frees the libpng structures on either outcome.
struct Sink {
    std::string* bytes;
    char message[200];
};

void onError(png_structp png, png_const_charp text) {
    auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
    // Copies at most 199 characters; the Sink starts zeroed, so the last byte still ends the
    // string.
    std::strncpy(sink->message, text != nullptr ? text : "unknown error", sizeof sink->message - 1);
    png_longjmp(png, 1);
}

// Drops warnings; with a null handler libpng would print them to standard error.
void onWarning(png_structp, png_const_charp) {}

void onWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    bool appended = true;
    try {
        sink->bytes->append(reinterpret_cast<const char*>(data), length);
    } catch (const std::bad_alloc&) {
        appended = false;
    }
    // png_error jumps away, so it is called after the handler has ended; jumping out of the catch
    // block would skip the exception's cleanup.
    if (!appended) png_error(png, "out of memory");
}

// Memory needs no flushing, but with a null function libpng would use its default, which treats
// the write pointer as a FILE.
void onFlush(png_structp) {}

// Fills one row of pixels (palette indices) for pixel line y of a cell row.
void fillPixelRow(const Row* row, const Font& font, unsigned y, std::vector<png_byte>& pixels) {
    // Index 0 is black, which is what stays past the row's end.
    std::memset(pixels.data(), 0, pixels.size());
    if (row == nullptr) return;
    for (std::size_t c = 0; c < row->size(); ++c) {
        const Cell& cell = (*row)[c];
        int glyph = font.glyphOfCode[cell.glyph];
        png_byte* at = pixels.data() + c * font.width;
        const std::uint8_t* bits = nullptr;
        if (glyph != noGlyph && static_cast<std::size_t>(glyph) < font.glyphCount)
            bits = font.bitmaps.data() + (static_cast<std::size_t>(glyph) * font.height + y) * font.bytesPerRow;
        for (unsigned x = 0; x < font.width; ++x) {
            // The leftmost pixel is the highest bit: x = 0 shifts by 7, and x = 9 reads bit 6 of
            // the second byte.
            bool set = bits != nullptr && ((bits[x / 8] >> (7 - x % 8)) & 1u);
            at[x] = (set ? cell.foreground : cell.background) & 15u;
        }
    }
}

void writeRows(png_structp png, const Screen& screen, const Font& font, std::vector<png_byte>& pixels) {
    const std::size_t rows = pictureRows(screen);
    for (std::size_t r = 0; r < rows; ++r) {
        // An empty screen still has one picture row, which has no Row behind it and is drawn
        // black.
        const Row* row = r < screen.rows.size() ? &screen.rows[r] : nullptr;
        for (unsigned y = 0; y < font.height; ++y) {
            fillPixelRow(row, font, y, pixels);
            png_write_row(png, pixels.data());
        }
    }
}

// Nothing that needs a destructor may be made between the setjmp and the end
// of this function: a libpng error jumps back here past it.
bool encode(png_structp png, png_infop info, const Screen& screen, const Font& font,
            std::vector<png_byte>& pixels, const png_color* palette) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, png_get_error_ptr(png), onWrite, onFlush);
    // pixels holds one byte per pixel of a line, so its size is the image width: 80 cells of 8
    // pixels give 640.
    png_set_IHDR(png, info, static_cast<png_uint_32>(pixels.size()),
                 static_cast<png_uint_32>(pictureRows(screen) * font.height), 4, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, palette, 16);
    png_write_info(png, info);
    png_set_packing(png);  // one palette index a byte in, two pixels a byte out
    writeRows(png, screen, font, pixels);
    png_write_end(png, info);
    return true;
}

}  // namespace

PngResult encodePng(const Screen& screen, const Font& font) {
    PngResult result;
    if (font.width == 0 || font.height == 0) {
        result.error = "the font has no glyph size";
        return result;
    }
    // Allocated here and not in encode, so that a libpng jump cannot skip its destructor.
    std::vector<png_byte> pixels(pictureColumns(screen) * font.width);
    png_color palette[16];
    for (std::uint8_t n = 0; n < 16; ++n) {
        Rgb rgb = vgaColour(n);
        palette[n] = png_color{rgb.red, rgb.green, rgb.blue};
    }
    Sink sink{&result.bytes, {}};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, onError, onWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        // Covers both failures: a null png is left alone, and a png whose info could not be made
        // is freed.
        png_destroy_write_struct(&png, nullptr);
        result.error = "cannot start the PNG encoder";
        return result;
    }
    result.ok = encode(png, info, screen, font, pixels, palette);
    png_destroy_write_struct(&png, &info);
    if (!result.ok) {
        result.error = sink.message;
        // Drops the part already written, so a failed result carries no truncated image.
        result.bytes.clear();
    }
    return result;
}

}  // namespace brelna::view
