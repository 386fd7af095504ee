/*
 * Builds icon files in memory byte by byte, hands them to decode_ico and checks the images or the
 * error that come back. A payload is made by encode or png, and icon puts payloads behind a
 * directory; malformed files come from changing a Bitmap before it is encoded or from patching
 * finished bytes. On the way back, decode_single and pixels reduce a result to RGBA values that
 * can be compared with ones written by hand. The last test decodes a real icon from the source
 * tree instead.
 */
#include "app/ico_file.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace zelbrim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Rgba = std::array<std::uint8_t, 4>;

// Appends numbers low byte first, as icon files store them, whatever the byte order of the machine
// running the test.
struct ByteWriter {
    Bytes bytes;
    void u8(std::uint8_t v) { bytes.push_back(v); }
    void u16(std::uint16_t v) {
        u8(static_cast<std::uint8_t>(v));
        u8(static_cast<std::uint8_t>(v >> 8));
    }
    void u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v));
        u16(static_cast<std::uint16_t>(v >> 16));
    }
    // PNG numbers are stored high byte first, unlike the rest of the icon file: 13 becomes 00 00
    // 00 0D.
    void be32(std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) u8(static_cast<std::uint8_t>(v >> shift));
    }
    void append(const Bytes& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }
    // Counts from the start of the buffer, not of the row. That pads rows correctly in encode
    // because everything written before them (header, colour masks, palette entries) comes to a
    // multiple of 4; a header size that is not would misplace the padding.
    void pad_to_multiple_of(std::size_t n) {
        while (bytes.size() % n != 0) u8(0);
    }
};

// An icon bitmap as stored: rows bottom first and unpadded; the builder only adds padding.
struct Bitmap {
    std::int32_t width = 0;
    std::int32_t height = 0;  // of the image; the header gets twice this unless overridden
    std::uint16_t bits_per_pixel = 32;
    std::vector<Bytes> rows;
    std::vector<Bytes> mask;
    std::vector<Rgba> palette;  // BGRx, as stored
    std::uint32_t colours_used = 0;
    std::uint32_t compression = 0;
    std::vector<std::uint32_t> colour_masks;  // written right after the 40 standard bytes
    std::uint32_t header_size = 40;
    std::optional<std::int32_t> header_height;
    std::uint16_t planes = 1;
};

// Writes the fields as they are given, without checking that they agree, so a test can make a
// header that contradicts its rows, palette or mask.
Bytes encode(const Bitmap& b) {
    ByteWriter w;
    w.u32(b.header_size);
    w.u32(static_cast<std::uint32_t>(b.width));
    // The stored height covers the colour rows and the mask rows together: a 2x2 image says 4. A
    // negative value wraps to the same 32 bits a signed field would hold.
    w.u32(static_cast<std::uint32_t>(b.header_height.value_or(b.height * 2)));
    w.u16(b.planes);
    w.u16(b.bits_per_pixel);
    w.u32(b.compression);
    w.u32(0);  // image size: decoders must not trust it
    w.u32(0);
    w.u32(0);
    // Taken from its own field and not from palette.size(), so that a table can claim more colours
    // than it has.
    w.u32(b.colours_used);
    w.u32(0);
    // With a 40-byte header the masks follow the header; 52 bytes are then written and the fill
    // loop adds nothing. With 124 they are part of the header, and the loop adds 72 zero bytes
    // after them.
    for (std::uint32_t m : b.colour_masks) w.u32(m);
    while (w.bytes.size() < b.header_size) w.u8(0);
    for (const Rgba& c : b.palette) w.append(Bytes(c.begin(), c.end()));
    for (const Bytes& row : b.rows) {
        w.append(row);
        w.pad_to_multiple_of(4);
    }
    for (const Bytes& row : b.mask) {
        w.append(row);
        w.pad_to_multiple_of(4);
    }
    return w.bytes;
}

// Just enough PNG for the decoder: signature and IHDR. The CRC is not checked by the
// decoder (Tk does that later), so it is left zero.
Bytes png(std::uint32_t width, std::uint32_t height, std::size_t trailing_bytes = 0) {
    ByteWriter w;
    w.append({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'});
    // Length of the IHDR data: two 4-byte sizes and the five single bytes after them.
    w.be32(13);
    w.append({'I', 'H', 'D', 'R'});
    w.be32(width);
    w.be32(height);
    // Bit depth 8, colour type 6 (RGBA), then the compression, filter and interlace methods, all
    // 0.
    w.append({8, 6, 0, 0, 0});
    w.be32(0);
    w.bytes.resize(w.bytes.size() + trailing_bytes, 0xab);
    return w.bytes;
}

// The directory has only one byte for each dimension, in which 0 means 256. The defaults need not
// match the payload.
struct Entry {
    Bytes payload;
    std::uint8_t width_byte = 16;
    std::uint8_t height_byte = 16;
};

Bytes icon(const std::vector<Entry>& entries) {
    ByteWriter w;
    w.u16(0);
    w.u16(1);
    w.u16(static_cast<std::uint16_t>(entries.size()));
    // Offsets count from the start of the file, and the payloads follow the 6-byte header and all
    // 16-byte entries. With two entries the first payload starts at 38 and the second right after
    // it.
    auto offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
    for (const Entry& e : entries) {
        w.u8(e.width_byte);
        w.u8(e.height_byte);
        w.u8(0);
        w.u8(0);
        // Planes and bit depth are the same for every entry, whatever the payload holds.
        w.u16(1);
        w.u16(32);
        w.u32(static_cast<std::uint32_t>(e.payload.size()));
        w.u32(offset);
        offset += static_cast<std::uint32_t>(e.payload.size());
    }
    for (const Entry& e : entries) w.append(e.payload);
    return w.bytes;
}

// The outer braces make the list and the inner ones a single Entry, whose size bytes keep their
// default of 16.
Bytes icon(const Bitmap& b) { return icon({{encode(b)}}); }

// Overwrites four bytes in place, low byte first. The index is not checked, so at + 3 must lie
// inside the buffer.
void put_u32(Bytes& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

constexpr std::size_t kFirstEntryRecord = 6;
// In a file with one entry the payload starts at byte 22. With more entries this position falls
// inside the directory.
constexpr std::size_t kFirstPayloadOfOne = 6 + 16;

// 2x2 with every pixel distinct, so a flipped or swapped channel shows.
Bitmap bgra_2x2() {
    Bitmap b;
    b.width = 2;
    b.height = 2;
    // Each pixel is stored as blue, green, red, alpha.
    b.rows = {
        {0x01, 0x02, 0x03, 0x80, 0x11, 0x12, 0x13, 0xff},  // bottom
        {0x21, 0x22, 0x23, 0x40, 0x31, 0x32, 0x33, 0x01},  // top
    };
    // One byte per row holds two mask bits; zero bits mean opaque.
    b.mask = {{0x00}, {0x00}};
    return b;
}

// Groups the data by four; one to three bytes left over at the end are dropped, so a test that
// cares about the exact size must check data.size() itself.
std::vector<Rgba> pixels(const IconImage& image) {
    std::vector<Rgba> out;
    for (std::size_t i = 0; i + 3 < image.data.size(); i += 4)
        out.push_back({image.data[i], image.data[i + 1], image.data[i + 2], image.data[i + 3]});
    return out;
}

IconImage decode_single(const Bytes& file) {
    std::vector<IconImage> images = decode_ico(file);
    // Throws because the ASSERT macros can be used only in functions returning void. GoogleTest
    // turns the exception into a failure of the calling test.
    if (images.size() != 1) throw std::logic_error("expected one image");
    return images.front();
}

TEST(IcoBitmap, ThirtyTwoBitIsFlippedToTopDownAndSwappedToRgba) {
    Bitmap b = bgra_2x2();
    b.mask = {{0xc0}, {0xc0}};  // all transparent: must lose to the real alpha channel
    IconImage image = decode_single(icon(b));
    EXPECT_EQ(image.encoding, IconImage::Encoding::rgba);
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 2);
    // The top row, stored second, comes first. Its first pixel 21 22 23 40 turns into 23 22 21 40:
    // blue and red change places and alpha stays.
    EXPECT_EQ(pixels(image), (std::vector<Rgba>{
                                 {0x23, 0x22, 0x21, 0x40},
                                 {0x33, 0x32, 0x31, 0x01},
                                 {0x03, 0x02, 0x01, 0x80},
                                 {0x13, 0x12, 0x11, 0xff},
                             }));
}

TEST(IcoBitmap, ThirtyTwoBitWithAlphaNeedsNoMask) {
    // A full mask for this image takes two rows of 4 bytes, 8 in all, so 5 bytes are only part of
    // one. All its bits are set, so using it by mistake would hide pixels.
    for (std::size_t mask_bytes_kept : {0, 5}) {
        SCOPED_TRACE(mask_bytes_kept);
        Bitmap b = bgra_2x2();
        b.mask.clear();
        Bytes payload = encode(b);
        payload.resize(payload.size() + mask_bytes_kept, 0xff);  // partial mask counts as none
        IconImage image = decode_single(icon({{payload}}));
        EXPECT_EQ(pixels(image)[0], (Rgba{0x23, 0x22, 0x21, 0x40}));
    }
}

TEST(IcoBitmap, ThirtyTwoBitWithZeroAlphaTakesAlphaFromMask) {
    Bitmap b = bgra_2x2();
    // Clears every fourth byte, the alpha of each pixel, which leaves the mask as the only source
    // of transparency.
    for (Bytes& row : b.rows)
        for (std::size_t i = 3; i < row.size(); i += 4) row[i] = 0;
    // The highest bit is the leftmost pixel and a set bit means transparent. 0x40 in the first row
    // is x = 1 at the bottom, 0x80 in the second is x = 0 at the top.
    b.mask = {{0x40}, {0x80}};  // bottom-right and top-left transparent
    IconImage image = decode_single(icon(b));
    EXPECT_EQ(pixels(image), (std::vector<Rgba>{
                                 {0x23, 0x22, 0x21, 0x00},
                                 {0x33, 0x32, 0x31, 0xff},
                                 {0x03, 0x02, 0x01, 0xff},
                                 {0x13, 0x12, 0x11, 0x00},
                             }));

    b.mask.clear();
    // Taking the zero alpha at its word would make the whole image invisible.
    for (const Rgba& p : pixels(decode_single(icon(b)))) EXPECT_EQ(p[3], 0xff) << "no mask: opaque";
}

TEST(IcoBitmap, AcceptsStandardBitfieldsInEitherHeaderLayout) {
    for (std::uint32_t header_size : {40u, 124u}) {
        SCOPED_TRACE(header_size);
        Bitmap b = bgra_2x2();
        b.compression = 3;
        // Red, green and blue masks that describe the usual order: red in bits 16 to 23 is the
        // third byte of a pixel stored low byte first. The result must therefore equal that of an
        // image without masks.
        b.colour_masks = {0x00ff0000, 0x0000ff00, 0x000000ff};
        b.header_size = header_size;
        EXPECT_EQ(pixels(decode_single(icon(b)))[3], (Rgba{0x13, 0x12, 0x11, 0xff}));
    }
}

TEST(IcoBitmap, TwentyFourBitRowsArePaddedAndMaskGivesAlpha) {
    Bitmap b;
    b.width = 3;  // 9-byte rows padded to 12, 1-byte mask rows padded to 4
    b.height = 2;
    b.bits_per_pixel = 24;
    b.colours_used = 2;  // optional table on a true-colour image: skipped
    b.palette = {{9, 9, 9, 0}, {9, 9, 9, 0}};
    // The first row is the bottom one, so the expected list starts with 10, 11, 12 swapped to 12,
    // 11, 10. Not skipping the 8-byte table, or the 3 padding bytes after each row, would shift
    // the colours.
    b.rows = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15, 16, 17, 18}};
    // 0x20 is the third bit from the left, x = 2, in the bottom row: the last pixel of the
    // expected list.
    b.mask = {{0x20}, {0x00}};
    EXPECT_EQ(pixels(decode_single(icon(b))), (std::vector<Rgba>{
                                                   {12, 11, 10, 255},
                                                   {15, 14, 13, 255},
                                                   {18, 17, 16, 255},
                                                   {3, 2, 1, 255},
                                                   {6, 5, 4, 255},
                                                   {9, 8, 7, 0},
                                               }));
}

struct PalettedCase {
    const char* name;
    std::uint16_t bits_per_pixel;
    std::int32_t width;
    Bytes bottom_row;
    Bytes top_row;
    std::vector<int> expected_indices;  // top-down, left to right
};

TEST(IcoBitmap, PalettedDepthsUnpackMostSignificantBitsFirst) {
    const std::vector<Rgba> palette = {{0, 0, 10, 0}, {0, 20, 0, 0}, {30, 0, 0, 0}};
    // In the 4-bit case 0x21 0x00 gives 2, 1, 0 and the last half byte is unused. In the 1-bit
    // case nine pixels need a second byte: 0x7f 0x00 gives 0, seven times 1, then 0 from the top
    // bit of the next byte.
    const std::vector<PalettedCase> cases = {
        {"8 bit", 8, 3, {0, 1, 2}, {2, 2, 1}, {2, 2, 1, 0, 1, 2}},
        {"4 bit", 4, 3, {0x01, 0x20}, {0x21, 0x00}, {2, 1, 0, 0, 1, 2}},
        {"1 bit across a byte", 1, 9, {0x80, 0x80}, {0x7f, 0x00},
         {0, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const PalettedCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmap b;
        b.width = c.width;
        b.height = 2;
        b.bits_per_pixel = c.bits_per_pixel;
        b.colours_used = c.bits_per_pixel == 1 ? 0 : 3;  // 0 means a full 2-entry table
        b.palette = c.bits_per_pixel == 1 ? std::vector<Rgba>(palette.begin(), palette.begin() + 2) : palette;
        b.rows = {c.bottom_row, c.top_row};
        // Two bytes are needed for the nine-pixel case. For three pixels the second byte falls
        // where the row padding would be, so the same mask serves every case.
        b.mask = {{0x00, 0x00}, {0x80, 0x00}};  // top-left transparent
        IconImage image = decode_single(icon(b));
        ASSERT_EQ(image.data.size(), c.expected_indices.size() * 4);
        std::vector<Rgba> expected;
        for (int index : c.expected_indices) {
            // The expected colours are worked out from the palette with blue and red exchanged.
            // The fourth stored byte is 0 in each entry and must not be taken for alpha, which is
            // 255 here.
            const Rgba& bgrx = palette[static_cast<std::size_t>(index)];
            expected.push_back({bgrx[2], bgrx[1], bgrx[0], 255});
        }
        expected[0][3] = 0;
        EXPECT_EQ(pixels(image), expected);
    }
}

TEST(IcoPng, PassesThroughWithSizeFromIhdr) {
    // The 7 bytes after the PNG header must come back too: the payload is handed on whole, not cut
    // or decoded.
    const Bytes embedded = png(256, 256, 7);
    IconImage image = decode_single(icon({{embedded, 0, 0}}));
    EXPECT_EQ(image.encoding, IconImage::Encoding::png);
    EXPECT_EQ(image.width, 256);
    EXPECT_EQ(image.height, 256);
    EXPECT_EQ(image.data, embedded);
}

TEST(IcoFile, KeepsDirectoryOrderAndTakesSizesFromTheImages) {
    Bitmap paletted;
    paletted.width = 1;
    paletted.height = 1;
    paletted.bits_per_pixel = 8;
    paletted.colours_used = 1;
    paletted.palette = {{1, 2, 3, 0}};
    paletted.rows = {{0}};
    paletted.mask = {{0}};
    const std::vector<IconImage> images = decode_ico(icon({
        {encode(bgra_2x2()), 48, 48},  // directory bytes disagree with the bitmap
        {png(64, 32)},
        {encode(paletted), 1, 1},
    }));
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0].encoding, IconImage::Encoding::rgba);
    EXPECT_EQ(images[0].width, 2);
    EXPECT_EQ(images[1].encoding, IconImage::Encoding::png);
    EXPECT_EQ(images[1].width, 64);
    EXPECT_EQ(images[1].height, 32);
    // Index 0 selects the only palette entry, stored as blue 1, green 2, red 3.
    EXPECT_EQ(pixels(images[2]), (std::vector<Rgba>{{3, 2, 1, 255}}));
}

// Only a part of the error text is compared, enough to show that the input was refused for the
// intended reason and not by an earlier check.
struct MalformedCase {
    const char* name;
    Bytes file;
    std::string message_part;
};

// Changes a copy and returns it, so the cases can all start from the same valid bitmap and differ
// in one respect.
Bitmap with(Bitmap b, auto change) {
    change(b);
    return b;
}

// The caller must not drop more bytes than there are: the unsigned subtraction would wrap to a
// huge size.
Bytes truncated(Bytes bytes, std::size_t drop) {
    bytes.resize(bytes.size() - drop);
    return bytes;
}

Bytes patched_u32(Bytes bytes, std::size_t at, std::uint32_t v) {
    put_u32(bytes, at, v);
    return bytes;
}

std::vector<MalformedCase> malformed_cases() {
    const Bytes good = icon(bgra_2x2());
    // Within a 16-byte entry the payload size is at byte 8 and the offset at byte 12, which puts
    // them at 14 and 18 in the file.
    const std::size_t entry_size_field = kFirstEntryRecord + 8;
    const std::size_t entry_offset_field = kFirstEntryRecord + 12;
    Bitmap paletted;
    paletted.width = 2;
    paletted.height = 1;
    paletted.bits_per_pixel = 8;
    paletted.colours_used = 2;
    paletted.palette = {{0, 0, 0, 0}, {1, 1, 1, 0}};
    paletted.rows = {{1, 0}};
    paletted.mask = {{0}};
    // The second entry starts 16 bytes after the first, so its offset field is at 6 + 16 + 12 =
    // 34. The first entry stays valid, which shows that later ones are checked and numbered from
    // 1.
    auto set_entry2_offset = [](Bytes file) {
        put_u32(file, kFirstEntryRecord + 16 + 12, 0xffff0000);
        return file;
    };

    // Patches are written low byte first. 0x00020000 at position 0 gives 00 00 02 00, type 2
    // instead of 1, and 0x00010001 sets the reserved field as well as type 1. An entry size of 40
    // + 8 leaves room for the header and one of the two pixel rows. Dropping 25 of the 33 bytes of
    // a PNG leaves the 8-byte signature, and position 12 is its chunk name, after signature and
    // length.
    return {
        {"empty file", {}, "not an icon file"},
        {"header cut short", {0, 0, 1, 0}, "not an icon file"},
        {"cursor type", patched_u32(good, 0, 0x00020000), "not an icon file"},
        {"reserved set", patched_u32(good, 0, 0x00010001), "not an icon file"},
        {"no images", {0, 0, 1, 0, 0, 0}, "no images"},
        {"directory cut short", Bytes(good.begin(), good.begin() + kFirstPayloadOfOne - 1), "directory truncated"},
        {"entry offset past end", patched_u32(good, entry_offset_field, 0x10000), "icon entry 1 extends past end"},
        {"entry size overflows offset", patched_u32(good, entry_size_field, 0xffffffff), "extends past end"},
        {"entry offset plus size one past end", patched_u32(good, entry_size_field, static_cast<std::uint32_t>(good.size() - kFirstPayloadOfOne + 1)), "extends past end"},
        {"entry empty", patched_u32(good, entry_size_field, 0), "icon entry 1 is empty"},
        {"second entry bad", set_entry2_offset(icon({{encode(bgra_2x2())}, {png(16, 16)}})), "icon entry 2 extends"},
        {"bitmap header cut short", icon({{Bytes(20, 0x28)}}), "bitmap header truncated"},
        {"core header", patched_u32(good, kFirstPayloadOfOne, 12), "unknown image format"},
        {"width too large", icon(with(bgra_2x2(), [](Bitmap& b) { b.width = 1025; })), "out of range"},
        {"width negative", icon(with(bgra_2x2(), [](Bitmap& b) { b.width = -2; })), "out of range"},
        {"width zero", icon(with(bgra_2x2(), [](Bitmap& b) { b.width = 0; })), "out of range"},
        {"height huge", icon(with(bgra_2x2(), [](Bitmap& b) { b.header_height = 0x7ffffffe; })), "out of range"},
        {"height zero", icon(with(bgra_2x2(), [](Bitmap& b) { b.header_height = 0; })), "out of range"},
        {"height odd", icon(with(bgra_2x2(), [](Bitmap& b) { b.header_height = 3; })), "colour plus mask"},
        {"top-down", icon(with(bgra_2x2(), [](Bitmap& b) { b.header_height = -4; })), "top-down"},
        {"16 bpp", icon(with(bgra_2x2(), [](Bitmap& b) { b.bits_per_pixel = 16; })), "bit depth 16"},
        {"0 bpp", icon(with(bgra_2x2(), [](Bitmap& b) { b.bits_per_pixel = 0; })), "bit depth 0"},
        {"2 planes", icon(with(bgra_2x2(), [](Bitmap& b) { b.planes = 2; })), "planes"},
        {"RLE8", icon(with(bgra_2x2(), [](Bitmap& b) { b.compression = 1; })), "compression 1"},
        {"embedded PNG compression", icon(with(bgra_2x2(), [](Bitmap& b) { b.compression = 5; })), "compression 5"},
        {"bitfields below 32 bpp", icon(with(paletted, [](Bitmap& b) { b.compression = 3; })), "compression 3"},
        {"bitfields in RGBA order", icon(with(bgra_2x2(), [](Bitmap& b) {
             // The masks accepted in the bitfields test with red and blue exchanged: still well
             // formed, but a different pixel layout.
             b.compression = 3;
             b.colour_masks = {0x000000ff, 0x0000ff00, 0x00ff0000};
         })), "colour masks"},
        {"bitfields header too short for masks", icon(with(bgra_2x2(), [](Bitmap& b) {
             // Three masks after the 40 standard bytes end at 52, so a header of 44 bytes is
             // longer than the plain one yet cannot hold them.
             b.compression = 3;
             b.header_size = 44;
         })), "too short for colour masks"},
        {"pixel rows cut short", icon({{truncated(encode(with(bgra_2x2(), [](Bitmap& b) { b.mask.clear(); })), 1)}}), "pixel data truncated"},
        {"entry size ends inside pixel rows", patched_u32(good, entry_size_field, 40 + 8), "icon entry 1: pixel data truncated"},
        {"huge table before 32-bit pixels", icon(with(bgra_2x2(), [](Bitmap& b) { b.colours_used = 0xffffffff; })), "pixel data truncated"},
        {"palette shorter than index", icon(with(paletted, [](Bitmap& b) { b.rows = {{1, 5}}; })), "palette index 5 out of range"},
        {"colour table cut short", icon(with(paletted, [](Bitmap& b) { b.colours_used = 0; })), "colour table truncated"},
        {"colour table count huge", icon(with(paletted, [](Bitmap& b) { b.colours_used = 0xffffffff; })), "colour table truncated"},
        {"mask missing below 32 bpp", icon(with(paletted, [](Bitmap& b) { b.mask.clear(); })), "mask truncated"},
        {"PNG signature only", icon({{truncated(png(16, 16), 25)}}), "PNG header truncated"},
        {"PNG without IHDR", icon({{patched_u32(png(16, 16), 12, 0x54414449)}}), "IHDR"},
        {"PNG too large", icon({{png(1025, 16)}}), "out of range"},
        {"PNG size above int range", icon({{png(16, 0xffffffff)}}), "out of range"},
        {"PNG zero size", icon({{png(0, 16)}}), "out of range"},
    };
}

TEST(IcoFile, RejectsMalformedInputWithADescription) {
    for (const MalformedCase& c : malformed_cases()) {
        SCOPED_TRACE(c.name);
        try {
            // ADD_FAILURE is reached only if nothing was thrown. An exception of another type is
            // not caught here and fails the test through GoogleTest.
            decode_ico(c.file);
            ADD_FAILURE() << "accepted";
        } catch (const IcoError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos) << error.what();
        }
    }
}

// All 65 entries point at the same payload of a little over 1 MiB. The file stays about that
// small, while a separate copy for each entry would take more than 65 MiB, so limits on a single
// image are not enough.
TEST(IcoFile, CapsTheTotalDecodedSizeWhenEntriesShareOneImage) {
    const Bytes shared = png(1024, 1024, 1024 * 1024);
    ByteWriter w;
    const std::uint16_t count = 65;
    w.u16(0);
    w.u16(1);
    w.u16(count);
    for (int i = 0; i < count; ++i) {
        w.append({0, 0, 0, 0, 1, 0, 32, 0});
        w.u32(static_cast<std::uint32_t>(shared.size()));
        // The same offset for every entry: the first byte after the directory, 6 + 16 * 65 = 1046.
        w.u32(6 + 16 * count);
    }
    w.append(shared);
    EXPECT_THROW(decode_ico(w.bytes), IcoError);
}

// Our own window icon: both entry kinds, every size the program hands to Tk.
TEST(IcoFile, DecodesTheApplicationIcon) {
    const std::string path = ZELBRIM_SOURCE_DIR "/Resources/icon1.ico";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    // Stream buffer iterators read raw bytes; formatted extraction would skip those that look like
    // white space.
    const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::vector<IconImage> images = decode_ico(file);
    std::vector<int> sizes;
    for (const IconImage& image : images) sizes.push_back(image.width);
    // Compares the order as well as the sizes, so rearranging the images in the icon file fails
    // here too.
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 256}));
    EXPECT_EQ(images.back().encoding, IconImage::Encoding::png);
    for (const IconImage& image : images) {
        // Only unpacked pixels have a size that follows from the dimensions; PNG data is still
        // compressed.
        if (image.encoding == IconImage::Encoding::rgba) {
            EXPECT_EQ(image.data.size(), static_cast<std::size_t>(image.width) * image.height * 4);
        }
    }
}

}  // namespace
}  // namespace zelbrim
