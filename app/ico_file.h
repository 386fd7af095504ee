#pragma once
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>
namespace zelbrim {
struct IcoError : std::runtime_error { using std::runtime_error::runtime_error; };
struct IconImage {
    enum class Encoding { png, rgba };
    Encoding encoding;
    int width;   // pixels (256 when the directory byte says 0)
    int height;
    // png: the embedded PNG file, untouched (Tk's photo image decodes it).
    // rgba: width*height*4 bytes, rows top to bottom, straight (non-premultiplied) alpha.
    std::vector<std::uint8_t> data;
};
// Every image of the icon in directory order. Throws IcoError with a short human description
// ("not an icon file", "icon entry 2 extends past end of file", ...) on anything malformed.
//
// Entries are numbered from 1 in messages. Sizes come from the image itself (PNG IHDR or
// bitmap header), since directory bytes are often wrong in the wild; images wider or taller
// than 1024 pixels are rejected. Bitmaps: 1/4/8/24/32 bpp, BI_RGB (BI_BITFIELDS only with the
// standard BGRA masks at 32 bpp), bottom-up only. A palette index past the colour table is an
// error rather than clamped. A 32-bit image whose alpha is all zero takes its alpha from the
// AND mask, or is opaque when that mask is missing.
std::vector<IconImage> decode_ico(std::span<const std::uint8_t> file);
}
