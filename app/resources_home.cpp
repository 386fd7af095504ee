#include "app/resources_home.h"

#include "view/path_text.h"

#include <system_error>

namespace zelbrim {
namespace {

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    return !a.empty() && !b.empty() && std::filesystem::equivalent(a, b, error);
}

void add_place(std::vector<ResourcesPlace>& places, const std::filesystem::path& folder, const char* what) {
    if (folder.empty()) return;
    for (const ResourcesPlace& place : places) {
        if (place.folder == folder || same_folder(place.folder, folder)) return;
    }
    places.push_back({folder, what});
}

}  // namespace

std::vector<ResourcesPlace> resources_places(const std::filesystem::path& working_folder,
                                             const std::filesystem::path& program_folder,
                                             const std::filesystem::path& build_folder,
                                             const std::filesystem::path& source_folder) {
    std::vector<ResourcesPlace> places;
    add_place(places, working_folder, "the working folder");
    add_place(places, program_folder, "the program's folder");
    // Only the program in its build tree may reach for the sources: a copy of it
    // elsewhere has nothing to do with them.
    if (same_folder(program_folder, build_folder)) {
        add_place(places, source_folder, "the sources the program was built from");
    }
    return places;
}

std::optional<std::filesystem::path> find_resources_home(const std::vector<ResourcesPlace>& places) {
    for (const ResourcesPlace& place : places) {
        std::error_code error;
        if (std::filesystem::is_directory(place.folder / "Resources", error)) return place.folder;
    }
    return std::nullopt;
}

std::string resources_missing_message(const std::vector<ResourcesPlace>& places, const std::string& how_to_start) {
    std::string text = "zelbrim: cannot start: no Resources folder found. Looked for it in:\n";
    for (const ResourcesPlace& place : places) {
        text += "  " + path_text(place.folder / "Resources") + "  (" + place.what + ")\n";
    }
    return text + how_to_start;
}

}  // namespace zelbrim
