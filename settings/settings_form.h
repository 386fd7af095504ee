#pragma once
// Moves the settings between the file and the three fields, reporting problems in message boxes.

#include "view/user_interface.h"

#include <filesystem>
#include <string>

namespace zelbrim::settings {

// Fills the (empty) fields from the file once at start.
void load_config(const std::filesystem::path& config_path, const std::string& folder_path, SettingsFields& fields,
                 MessageBoxes& boxes);

// Writes the fields' current text, unchanged, back to the file.
void save_config(const std::filesystem::path& config_path, SettingsFields& fields, MessageBoxes& boxes);

}  // namespace zelbrim::settings
