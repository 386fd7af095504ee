/*
 * Carries settings from the file into the form at start, and from the form back to the file on a
 * save. Loading shows its own message boxes, whereas saving only returns the text, so the caller
 * decides where to show it. A save takes field_values first, then passes that copy to
 * save_settings.
 */
#include "settings/settings_form.h"

#include "settings/settings_file.h"

#include <exception>

namespace zelbrim::settings {

void load_config(const std::filesystem::path& config_path, const std::string& folder_path, SettingsFields& fields,
                 MessageBoxes& boxes) {
    const ReadResult result = read_settings(config_path);
    if (result.status == ReadResult::Status::missing) {
        boxes.show_message(MessageKind::warning, "Missing File", "No config.json found in " + folder_path);
        return;
    }
    std::string error = result.error;
    if (result.status == ReadResult::Status::loaded) {
        try {
            const std::pair<SettingsField, const std::optional<std::string>&> members[] = {
                {SettingsField::ip, result.values.ip},
                {SettingsField::subnet, result.values.subnet},
                {SettingsField::gateway, result.values.gateway},
            };
            for (const auto& [field, value] : members) {
                // An absent member leaves its field alone; a present but empty string is still
                // inserted.
                if (value) fields.insert_at_start(field, *value);
            }
            return;
        } catch (const std::exception& failure) {
            // A throw while filling shares the error box below with a failed read; fields filled
            // before it keep their text.
            error = failure.what();
        }
    }
    boxes.show_message(MessageKind::error, "Error", "Failed to read config.json:\n" + error);
}

NetworkSettings field_values(SettingsFields& fields) {
    return {fields.text(SettingsField::ip), fields.text(SettingsField::subnet), fields.text(SettingsField::gateway)};
}

std::optional<std::string> save_settings(const std::filesystem::path& config_path, const NetworkSettings& values) {
    if (auto error = write_settings(config_path, values)) return "Failed to save config.json:\n" + *error;
    return std::nullopt;
}

}  // namespace zelbrim::settings
