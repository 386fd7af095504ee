#pragma once
// Where the program's Resources folder is. The working folder comes first, as
// always; a program started elsewhere (from a shortcut, a file manager or
// another shell folder) falls back to its own folder, and a program still in
// its build tree to the sources it was built from. Last comes the user's own
// copy (on Linux ${XDG_DATA_HOME:-~/.local/share}/zelbrim/Resources), made
// from the Resources installed with the program at the first start that finds
// none of the others: an installed program started from a menu runs in the
// home folder. The first of these folders that holds a Resources folder
// becomes the working folder, so every relative path of the program means the
// same wherever it was started from.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelbrim {

struct ResourcesPlace {
    std::filesystem::path folder;  // the folder that may hold Resources
    std::string what;              // "the working folder", ... for the message
    // The user's own folder only: the installed Resources its copy is made from.
    std::filesystem::path template_resources;
};

// The folders to look in, in order. program_folder is empty when the platform
// cannot say where the program is; build_folder and source_folder are the
// build tree's (both empty for a build that must not know them); user_folder
// is the user's own (empty where the platform keeps none), whose Resources is
// copied from installed_resources.
std::vector<ResourcesPlace> resources_places(const std::filesystem::path& working_folder,
                                             const std::filesystem::path& program_folder,
                                             const std::filesystem::path& build_folder,
                                             const std::filesystem::path& source_folder,
                                             const std::filesystem::path& user_folder = {},
                                             const std::filesystem::path& installed_resources = {});

// The first place whose folder holds a folder named Resources.
std::optional<std::filesystem::path> find_resources_home(const std::vector<ResourcesPlace>& places);

struct FoundResources {
    std::optional<std::filesystem::path> folder;  // the folder that holds Resources; none found or made
    bool made_now = false;                        // the user's own copy was made at this start
    std::string copy_problem;                     // why the user's own copy could not be made
};

// find_resources_home; failing that, the user's own folder gets its copy of
// the installed Resources (make_resources_copy).
FoundResources find_or_make_resources_home(const std::vector<ResourcesPlace>& places);

// The message for a start with no Resources anywhere: where it was looked for,
// why the user's own copy could not be made (if it was tried), and how to start.
std::string resources_missing_message(const std::vector<ResourcesPlace>& places, const std::string& how_to_start,
                                      const std::string& copy_problem = "");

// The one box of the first start that made the user's own copy: where the files
// for the board go from now on.
inline constexpr const char* own_copy_title = "Your Upload Folder";
std::string own_copy_message(const std::string& upload_folder);

}  // namespace zelbrim
