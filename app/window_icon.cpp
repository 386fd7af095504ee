/*
 * Turns an icon file into Tk photo images and hands them to the window manager in one command.
 * Each image takes one of two routes: PNG data goes through Tk's own decoder as base64 text, raw
 * pixels are copied straight into a blank photo. On Windows none of this runs, as Tk gets just the
 * path.
 */
#include "app/window_icon.h"

#include "app/ico_file.h"
#include "view/path_text.h"

#include <tk.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zelbrim {
namespace {

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("couldn't open \"" + path_text(path) + "\": " + std::strerror(errno));
    }
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string base64(std::span<const std::uint8_t> bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounded up to whole groups of four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        // Missing bytes count as zero and show up as padding: the single byte 0x4D makes the chunk
        // 0x4D0000, whose first two groups are 19 and 16, so the result is TQ==.
        const std::uint32_t chunk = (bytes[i] << 16) | (left > 1 ? bytes[i + 1] << 8 : 0) | (left > 2 ? bytes[i + 2] : 0);
        out += alphabet[(chunk >> 18) & 63];
        out += alphabet[(chunk >> 12) & 63];
        out += left > 1 ? alphabet[(chunk >> 6) & 63] : '=';
        out += left > 2 ? alphabet[chunk & 63] : '=';
    }
    return out;
}

tcl::Obj photo_from(tcl::Interp& tk, const IconImage& image) {
    if (image.encoding == IconImage::Encoding::png) {
        return tk.eval({"image", "create", "photo", "-format", "png", "-data", base64(image.data)});
    }
    tcl::Obj name = tk.eval({"image", "create", "photo", "-width", image.width, "-height", image.height});
    Tk_PhotoHandle photo = Tk_FindPhoto(tk.raw(), Tcl_GetString(name.get()));
    Tk_PhotoImageBlock block{};
    block.pixelPtr = const_cast<unsigned char*>(image.data.data());
    block.width = image.width;
    block.height = image.height;
    // Rows follow each other without gaps, four bytes a pixel: a width of 32 makes 128 bytes a
    // row.
    block.pitch = image.width * 4;
    block.pixelSize = 4;
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
    block.offset[3] = 3;
    // SET overwrites the pixels, alpha included, instead of blending them over what the photo
    // holds.
    if (!photo || Tk_PhotoPutBlock(tk.raw(), photo, &block, 0, 0, image.width, image.height,
                                   TK_PHOTO_COMPOSITE_SET) != TCL_OK) {
        throw std::runtime_error("cannot build the window icon image");
    }
    return name;
}

}  // namespace

void set_window_icon(tcl::Interp& tk, const std::string& window, const std::filesystem::path& ico_file) {
    if (tk.eval({"tk", "windowingsystem"}).to_utf8() == "win32") {
        // Windows Tk reads .ico files itself, with every size the file holds.
        tk.eval({"wm", "iconbitmap", window, "-default", path_text(ico_file)});
        return;
    }
    const std::vector<std::uint8_t> bytes = read_file(ico_file);
    std::vector<tcl::Word> command{"wm", "iconphoto", window, "-default"};
    // TclError is a runtime_error too, so Tk's failures are caught below along with the decoder's.
    try {
        for (const IconImage& image : decode_ico(bytes)) command.emplace_back(photo_from(tk, image));
    } catch (const std::runtime_error& error) {
        // The decoder's and Tk's own descriptions, naming the file the user has to fix.
        throw std::runtime_error("cannot use \"" + path_text(ico_file) + "\" as icon: " + error.what());
    }
    tk.eval(command);
}

}  // namespace zelbrim
