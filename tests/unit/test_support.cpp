/*
 * Gives tests a folder of their own on disk, exact file contents, and a save that runs from fields
 * to file. The folder lives as long as its ScratchFolder object, whose destructor removes it with
 * all it holds.
 */
#include "tests/unit/test_support.h"

#include "settings/settings_form.h"

#include <algorithm>
#include <random>
#include <stdexcept>

namespace zelbrim::testing_support {

ScratchFolder::ScratchFolder() {
    // create_directory reports false for a name that exists, so two tests never share a folder.
    std::random_device random;
    // Only a name already taken leads to another attempt; other failures leave create_directory as
    // an exception.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate = std::filesystem::temp_directory_path() / ("zelbrim-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("could not create a scratch folder");
}

ScratchFolder::~ScratchFolder() {
    // With an error code remove_all reports failure without a filesystem exception, which would
    // end the program if it left a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchFolder::names() const {
    std::vector<std::string> result;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) result.push_back(entry.path().filename().string());
    // Directory iteration has no specified order, so sorting makes the result comparable.
    std::sort(result.begin(), result.end());
    return result;
}

std::string read_bytes(const std::filesystem::path& path) {
    // Binary mode keeps "\r\n" as it is on Windows. A file that can't be opened reads as empty.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
}

void save_fields(const std::filesystem::path& config, SettingsFields& fields, MessageBoxes& boxes) {
    if (auto error = settings::save_settings(config, settings::field_values(fields))) {
        boxes.show_message(MessageKind::error, "Error", *error);
    }
}

}  // namespace zelbrim::testing_support
