/*
 * Turns the bytes of an icon file into a list of images, each either an embedded PNG kept byte for
 * byte or a bitmap converted to RGBA. decode_ico checks the file header, walks the directory and
 * picks a decoder for each entry by its PNG signature. Bitmaps take two stages: parse_bitmap
 * validates the header and locates palette, pixels and mask, then decode_bitmap expands them and
 * settles the alpha. The intermediate views point into the caller's buffer, while the returned
 * images own their data. A malformed entry throws IcoError and ends the whole decode, so no
 * partial list is returned.
 */
#include "app/ico_file.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

namespace zelbrim {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::int64_t kMaxSide = 1024;
// Many directory entries may point at the same image; cap the decoded total so a small
// file cannot demand gigabytes.
constexpr std::uint64_t kMaxTotalBytes = 64ull * 1024 * 1024;

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBitmapInfoHeaderSize = 40;

constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// The only way to take a sub-range: every later index stays inside what this returned.
Bytes slice(Bytes bytes, std::uint64_t offset, std::uint64_t length, const char* what) {
    // Subtracting instead of adding offset and length avoids wrap-around, and the first test keeps
    // that subtraction from going below zero. A zero length at the very end is allowed and gives
    // an empty view.
    if (offset > bytes.size() || length > bytes.size() - offset)
        throw IcoError(std::string(what) + " truncated");
    return bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

// Like the two readers below, this does no bounds check: the caller must already hold a view that
// covers every byte read.
std::uint16_t le16(Bytes b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::uint32_t le32(Bytes b, std::size_t at) {
    // Each byte is widened to unsigned first; promoted to a signed int, a byte of 128 or more
    // shifted by 24 would reach the sign bit.
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint32_t be32(Bytes b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | static_cast<std::uint32_t>(b[at + 3]);
}

// Both decoders call this before sizes are narrowed to int or multiplied. At the limit an image
// takes 1024 * 1024 * 4 bytes, 4 MiB, so the later size arithmetic cannot overflow.
void check_dimensions(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        throw IcoError("image size " + std::to_string(width) + "x" + std::to_string(height) +
                       " out of range");
}

bool starts_with_png(Bytes entry) {
    return entry.size() >= kPngSignature.size() &&
           std::equal(kPngSignature.begin(), kPngSignature.end(), entry.begin());
}

IconImage decode_png(Bytes entry) {
    // Signature, then the IHDR chunk: length, type, 13 data bytes, CRC.
    Bytes head = slice(entry, 0, 8 + 4 + 4 + 13 + 4, "PNG header");
    constexpr std::array<std::uint8_t, 4> kIhdr{'I', 'H', 'D', 'R'};
    // In this 33-byte view the signature fills bytes 0 to 7, the chunk length 8 to 11, the type 12
    // to 15, the width 16 to 19 and the height 20 to 23.
    if (be32(head, 8) != 13 || !std::equal(kIhdr.begin(), kIhdr.end(), head.begin() + 12))
        throw IcoError("PNG image does not start with IHDR");
    // PNG dimensions are unsigned 31-bit; widen before the range check.
    std::int64_t width = be32(head, 16);
    std::int64_t height = be32(head, 20);
    check_dimensions(width, height);
    // The entry is copied still compressed, so its stored size, not its pixel count, is what
    // decode_ico adds to the total.
    return {IconImage::Encoding::png, static_cast<int>(width), static_cast<int>(height),
            std::vector<std::uint8_t>(entry.begin(), entry.end())};
}

// The palette is a copy, but pixels and mask are views into the entry, so a layout must not
// outlive the file buffer.
struct BitmapLayout {
    std::int64_t width;
    std::int64_t height;  // of the image, i.e. half the header's colour+mask height
    int bits_per_pixel;
    std::vector<std::array<std::uint8_t, 4>> palette;  // BGRx as stored
    Bytes pixels;
    // Empty when the entry ends before a whole mask; decode_bitmap decides whether that is an
    // error.
    std::optional<Bytes> mask;
};

std::uint64_t row_stride(std::int64_t width, int bits_per_pixel) {
    // Rows are padded to whole 32-bit words, and adding 31 rounds up: 17 pixels at 24 bits are 408
    // bits, (408 + 31) / 32 = 13 words, 52 bytes.
    return (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bits_per_pixel) + 31) / 32 * 4;
}

void check_standard_masks(Bytes entry) {
    // The masks start at byte 40 whether they lie inside a longer header or directly follow the
    // plain one, so one offset serves both.
    Bytes masks = slice(entry, kBitmapInfoHeaderSize, 12, "colour masks");
    if (le32(masks, 0) != 0x00ff0000 || le32(masks, 4) != 0x0000ff00 || le32(masks, 8) != 0x000000ff)
        throw IcoError("unsupported colour masks");
}

BitmapLayout parse_bitmap(Bytes entry) {
    Bytes header = slice(entry, 0, kBitmapInfoHeaderSize, "bitmap header");
    const std::uint32_t header_size = le32(header, 0);
    if (header_size < kBitmapInfoHeaderSize) throw IcoError("unknown image format");
    const auto width = static_cast<std::int32_t>(le32(header, 4));
    const auto full_height = static_cast<std::int32_t>(le32(header, 8));
    const std::uint16_t planes = le16(header, 12);
    const std::uint16_t bits_per_pixel = le16(header, 14);
    const std::uint32_t compression = le32(header, 16);
    const std::uint32_t colours_used = le32(header, 32);

    if (planes != 1) throw IcoError("bitmap has " + std::to_string(planes) + " planes");
    if (bits_per_pixel != 1 && bits_per_pixel != 4 && bits_per_pixel != 8 && bits_per_pixel != 24 &&
        bits_per_pixel != 32)
        throw IcoError("unsupported bit depth " + std::to_string(bits_per_pixel));
    const bool bitfields = compression == kBiBitfields && bits_per_pixel == 32;
    if (compression != kBiRgb && !bitfields)
        throw IcoError("unsupported compression " + std::to_string(compression));
    // Windows never stores icons top-down, and the mask's orientation would be a guess.
    if (full_height < 0) throw IcoError("top-down bitmap not supported");
    if (full_height % 2 != 0) throw IcoError("bitmap height is not colour plus mask");

    // A 32x32 icon states a height of 64. Zero passes the two tests above and is refused by the
    // range check below, as is a negative width.
    BitmapLayout layout{width, full_height / 2, bits_per_pixel, {}, {}, std::nullopt};
    check_dimensions(layout.width, layout.height);

    // Runs through header, masks, colour table, pixels and mask in stored order. It is 64 bits
    // wide so that sums of 32-bit header fields cannot wrap.
    std::uint64_t pos = header_size;
    if (bitfields) {
        // Newer headers carry the masks inside; the plain 40-byte one is followed by them.
        if (header_size == kBitmapInfoHeaderSize)
            pos += 12;
        else if (header_size < kBitmapInfoHeaderSize + 12)
            throw IcoError("bitmap header too short for colour masks");
        check_standard_masks(entry);
    }

    const std::uint64_t table_entries = colours_used;
    if (bits_per_pixel <= 8) {
        const std::uint64_t full_palette = std::uint64_t{1} << bits_per_pixel;
        const std::uint64_t stored = table_entries == 0 ? full_palette : table_entries;
        Bytes table = slice(entry, pos, stored * 4, "colour table");
        // A table longer than the depth can index is stepped over in full but kept only up to 2,
        // 16 or 256 colours. A shorter one stays short, which is what lets decode_bitmap detect a
        // bad index.
        const std::uint64_t usable = std::min(stored, full_palette);
        layout.palette.resize(static_cast<std::size_t>(usable));
        for (std::size_t i = 0; i < layout.palette.size(); ++i)
            std::copy_n(table.begin() + static_cast<std::ptrdiff_t>(i * 4), 4, layout.palette[i].begin());
        pos += stored * 4;
    } else {
        // A position past the end is caught by the pixel slice below.
        pos += table_entries * 4;  // optional table for palette devices: skipped
    }

    const auto rows = static_cast<std::uint64_t>(layout.height);
    layout.pixels = slice(entry, pos, row_stride(layout.width, bits_per_pixel) * rows, "pixel data");
    pos += layout.pixels.size();

    const std::uint64_t mask_size = row_stride(layout.width, 1) * rows;
    // Tested by hand rather than with slice, because a missing mask is not yet an error here.
    if (pos <= entry.size() && mask_size <= entry.size() - pos)
        layout.mask = entry.subspan(static_cast<std::size_t>(pos), static_cast<std::size_t>(mask_size));
    return layout;
}

// Replaces only the alpha bytes. The caller must have checked that the mask is present.
void apply_mask(const BitmapLayout& layout, std::vector<std::uint8_t>& rgba) {
    const auto width = static_cast<std::size_t>(layout.width);
    const auto height = static_cast<std::size_t>(layout.height);
    const auto stride = static_cast<std::size_t>(row_stride(layout.width, 1));
    for (std::size_t y = 0; y < height; ++y) {
        Bytes row = layout.mask->subspan((height - 1 - y) * stride, stride);
        for (std::size_t x = 0; x < width; ++x) {
            // A set bit means transparent, leftmost pixel in the top bit: x = 10 reads byte 1
            // shifted right by 5.
            const bool transparent = (row[x / 8] >> (7 - x % 8)) & 1;
            rgba[(y * width + x) * 4 + 3] = transparent ? 0 : 255;
        }
    }
}

IconImage decode_bitmap(Bytes entry) {
    const BitmapLayout layout = parse_bitmap(entry);
    const auto width = static_cast<std::size_t>(layout.width);
    const auto height = static_cast<std::size_t>(layout.height);
    const auto stride = static_cast<std::size_t>(row_stride(layout.width, layout.bits_per_pixel));
    const int bpp = layout.bits_per_pixel;

    std::vector<std::uint8_t> rgba(width * height * 4);
    // Only 32-bit images can set this. One non-zero alpha anywhere makes the stored alpha count
    // and the mask go unused.
    bool any_alpha = false;
    for (std::size_t y = 0; y < height; ++y) {
        // Stored bottom row first.
        Bytes row = layout.pixels.subspan((height - 1 - y) * stride, stride);
        std::uint8_t* out = rgba.data() + y * width * 4;
        for (std::size_t x = 0; x < width; ++x, out += 4) {
            std::uint8_t blue, green, red, alpha = 255;
            if (bpp == 32) {
                blue = row[x * 4], green = row[x * 4 + 1], red = row[x * 4 + 2], alpha = row[x * 4 + 3];
                any_alpha = any_alpha || alpha != 0;
            } else if (bpp == 24) {
                blue = row[x * 3], green = row[x * 3 + 1], red = row[x * 3 + 2];
            } else {
                // Pixels are packed from the most significant bit of each byte.
                const auto depth = static_cast<std::size_t>(bpp);
                const std::size_t bit = x * depth;
                // Depths 1, 4 and 8 divide a byte evenly, so no index straddles two. At depth 4, x
                // = 3 starts at bit 12: byte 1, shift 8 - 4 - 4 = 0, the low four bits.
                const std::size_t index = (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
                if (index >= layout.palette.size())
                    throw IcoError("palette index " + std::to_string(index) + " out of range");
                const auto& colour = layout.palette[index];
                blue = colour[0], green = colour[1], red = colour[2];
            }
            out[0] = red, out[1] = green, out[2] = blue, out[3] = alpha;
        }
    }

    if (bpp < 32 || !any_alpha) {
        if (layout.mask) {
            apply_mask(layout, rgba);
        } else if (bpp < 32) {
            throw IcoError("transparency mask truncated");
        } else {
            // No alpha and no mask: the best reading is a fully opaque image.
            for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
        }
    }
    return {IconImage::Encoding::rgba, static_cast<int>(width), static_cast<int>(height), std::move(rgba)};
}

}  // namespace

std::vector<IconImage> decode_ico(std::span<const std::uint8_t> file) {
    constexpr std::size_t kHeaderSize = 6;
    constexpr std::size_t kEntrySize = 16;
    // The size test must come first, since le16 would otherwise read past a short file.
    if (file.size() < kHeaderSize || le16(file, 0) != 0 || le16(file, 2) != 1)
        throw IcoError("not an icon file");
    const std::uint16_t count = le16(file, 4);
    if (count == 0) throw IcoError("icon file has no images");
    Bytes directory = slice(file, kHeaderSize, std::uint64_t{count} * kEntrySize, "icon directory");

    std::vector<IconImage> images;
    images.reserve(count);
    std::uint64_t total_bytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = "icon entry " + std::to_string(i + 1);
        Bytes record = directory.subspan(i * kEntrySize, kEntrySize);
        const std::uint64_t size = le32(record, 8);
        const std::uint64_t offset = le32(record, 12);
        if (size == 0) throw IcoError(name + " is empty");
        // Checked here rather than through slice so that the message names the entry. Offsets
        // count from the start of the file, not from the end of the directory.
        if (offset > file.size() || size > file.size() - offset)
            throw IcoError(name + " extends past end of file");
        Bytes entry = file.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));

        try {
            images.push_back(starts_with_png(entry) ? decode_png(entry) : decode_bitmap(entry));
        } catch (const IcoError& error) {
            // The decoders do not know which entry they work on, so the number is added here, as
            // in "icon entry 2: pixel data truncated".
            throw IcoError(name + ": " + error.what());
        }
        total_bytes += images.back().data.size();
        // Checked after each image, so at most one image beyond the limit is ever held. Sixteen
        // full-size bitmaps of 4 MiB just fit; a seventeenth throws.
        if (total_bytes > kMaxTotalBytes) throw IcoError("icon images too large in total");
    }
    return images;
}

}  // namespace zelbrim
