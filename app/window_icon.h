#pragma once

#include "app/tcl/interp.h"

#include <filesystem>

namespace zelbrim {

// Sets every image of a Windows .ico file as the window's icon. X11 (and macOS)
// Tk cannot read .ico itself, so there the file is decoded here and handed over
// as photo images; Windows Tk takes the file as it is.
// Throws std::runtime_error with a description when the file cannot be used.
void set_window_icon(tcl::Interp& tk, const std::string& window, const std::filesystem::path& ico_file);

}  // namespace zelbrim
