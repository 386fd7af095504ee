#pragma once
// Where the program's Resources folder is. The working folder comes first, as
// always; a program started elsewhere (from a shortcut, a file manager or
// another shell folder) falls back to its own folder, and a program still in
// its build tree to the sources it was built from. The first of these folders
// that holds a Resources folder becomes the working folder, so every relative
// path of the program means the same wherever it was started from.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelbrim {

struct ResourcesPlace {
    std::filesystem::path folder;  // the folder that may hold Resources
    std::string what;              // "the working folder", ... for the message
};

// The folders to look in, in order. program_folder is empty when the platform
// cannot say where the program is; build_folder and source_folder are the
// build tree's (both empty for a build that must not know them).
std::vector<ResourcesPlace> resources_places(const std::filesystem::path& working_folder,
                                             const std::filesystem::path& program_folder,
                                             const std::filesystem::path& build_folder,
                                             const std::filesystem::path& source_folder);

// The first place whose folder holds a folder named Resources.
std::optional<std::filesystem::path> find_resources_home(const std::vector<ResourcesPlace>& places);

// The message for a start with no Resources anywhere: where it was looked for, and how to start.
std::string resources_missing_message(const std::vector<ResourcesPlace>& places, const std::string& how_to_start);

}  // namespace zelbrim
