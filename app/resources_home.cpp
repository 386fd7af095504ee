/*
 * Builds an ordered list of folders, picks the first that holds a Resources directory, and only
 * when none does has a copy made in the place that carries a template. Duplicate folders are
 * dropped while the list is built, so each is searched and reported once. The same list feeds the
 * failure message, which therefore names exactly the places that were searched.
 */
#include "app/resources_home.h"

#include "app/resources_copy.h"

#include "view/path_text.h"

#include <system_error>

namespace zelbrim {
namespace {

// Asks the file system, so two spellings of one folder, or a link to it, match. A path that does
// not exist gives false instead of throwing.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    // Empty paths do not match even each other, so an unknown program folder never counts as the
    // build tree.
    return !a.empty() && !b.empty() && std::filesystem::equivalent(a, b, error);
}

void add_place(std::vector<ResourcesPlace>& places, const std::filesystem::path& folder, const std::string& what,
               const std::filesystem::path& template_resources = {}) {
    if (folder.empty()) return;
    for (const ResourcesPlace& place : places) {
        // The plain comparison catches equal paths of a folder that does not exist yet, for which
        // same_folder is false. The earlier entry wins and keeps its description.
        if (place.folder == folder || same_folder(place.folder, folder)) return;
    }
    places.push_back({folder, what, template_resources});
}

}  // namespace

std::vector<ResourcesPlace> resources_places(const std::filesystem::path& working_folder,
                                             const std::filesystem::path& program_folder,
                                             const std::filesystem::path& build_folder,
                                             const std::filesystem::path& source_folder,
                                             const std::filesystem::path& user_folder,
                                             const std::filesystem::path& installed_resources) {
    std::vector<ResourcesPlace> places;
    add_place(places, working_folder, "the working folder");
    add_place(places, program_folder, "the program's folder");
    // Only the program in its build tree may reach for the sources: a copy of it
    // elsewhere has nothing to do with them.
    if (same_folder(program_folder, build_folder)) {
        add_place(places, source_folder, "the sources the program was built from");
    }
    // Last: a start that finds Resources anywhere else goes on as before.
    add_place(places, user_folder,
              installed_resources.empty()
                  ? std::string("your own copy")
                  : "your own copy, made at the first start from " + path_text(installed_resources),
              installed_resources);
    return places;
}

std::optional<std::filesystem::path> find_resources_home(const std::vector<ResourcesPlace>& places) {
    for (const ResourcesPlace& place : places) {
        std::error_code error;
        // A plain file named Resources does not count, and a path that cannot be examined is
        // passed over like a missing one.
        if (std::filesystem::is_directory(place.folder / "Resources", error)) return place.folder;
    }
    return std::nullopt;
}

FoundResources find_or_make_resources_home(const std::vector<ResourcesPlace>& places) {
    FoundResources home;
    home.folder = find_resources_home(places);
    if (home.folder) return home;
    for (const ResourcesPlace& place : places) {
        if (place.template_resources.empty()) continue;
        home.copy_problem = make_resources_copy(place.template_resources, place.folder);
        if (home.copy_problem.empty()) {
            home.folder = place.folder;
            home.made_now = true;
        }
        // One attempt only: after a failure folder stays empty and copy_problem says why.
        break;
    }
    return home;
}

std::string resources_missing_message(const std::vector<ResourcesPlace>& places, const std::string& how_to_start,
                                      const std::string& copy_problem) {
    std::string text = "zelbrim: cannot start: no Resources folder found. Looked for it in:\n";
    for (const ResourcesPlace& place : places) {
        text += "  " + path_text(place.folder / "Resources") + "  (" + place.what + ")\n";
    }
    // Empty when no place had a template, so that no copy was tried.
    if (!copy_problem.empty()) text += "Your own copy could not be made: " + copy_problem + "\n";
    return text + how_to_start;
}

std::string own_copy_message(const std::string& upload_folder) {
    return "Zelbrim has made your own copy of its files. Put the files for the board, and config.json, in:\n" +
           upload_folder + "\nUpload Files copies every file of that folder onto the board. Your changes there "
           "are kept, also when Zelbrim is updated.";
}

}  // namespace zelbrim
