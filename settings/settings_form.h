#pragma once
// Moves the settings between the file and the three fields, reporting problems in message boxes.

#include "settings/settings_file.h"
#include "view/user_interface.h"

#include <filesystem>
#include <optional>
#include <string>

namespace zelbrim::settings {

// Fills the (empty) fields from the file once at start.
void load_config(const std::filesystem::path& config_path, const std::string& folder_path, SettingsFields& fields,
                 MessageBoxes& boxes);

// The fields' current text, unchanged: read on the window's thread when the
// save is asked for, so the write itself can happen elsewhere.
NetworkSettings field_values(SettingsFields& fields);

// Writes them to the file; when that fails, the text of the error box that says so.
std::optional<std::string> save_settings(const std::filesystem::path& config_path, const NetworkSettings& values);

}  // namespace zelbrim::settings
