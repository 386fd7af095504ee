/*
 * Gathers the candidate folders from the platform and the build, settles on the one with
 * Resources, and on request makes it the working folder. A failure is reported to the user here,
 * so callers only need to stop on an empty result.
 */
#include "app/resources_start.h"

#include "app/build_tree.h"
#include "app/platform_start.h"
#include "app/resources_home.h"
#include "view/error_report.h"
#include "view/path_text.h"

#include <system_error>

namespace zelbrim {

std::optional<StartFolder> find_resources_start() {
    std::error_code error;
    // On failure this is an empty path, which resources_places leaves out.
    const std::filesystem::path working_folder = std::filesystem::current_path(error);
    const auto places = resources_places(working_folder, program_folder(), path_from_text(build_tree_program_folder),
                                         path_from_text(build_tree_source_folder), user_resources_folder(),
                                         installed_resources());
    const FoundResources home = find_or_make_resources_home(places);
    if (!home.folder) {
        report_error(resources_missing_message(places, how_to_start(), home.copy_problem));
        return std::nullopt;
    }
    return StartFolder{*home.folder, home.made_now};
}

std::optional<StartFolder> enter_resources_home() {
    auto start = find_resources_start();
    if (!start) return std::nullopt;
    std::error_code error;
    // Compared as text: another spelling of the same folder only leads to one more change of
    // folder.
    if (start->folder != std::filesystem::current_path(error)) {
        std::filesystem::current_path(start->folder, error);
        if (error) {
            report_error("zelbrim: cannot start in " + path_text(start->folder) + ", which holds Resources: " +
                         error.message());
            return std::nullopt;
        }
    }
    return start;
}

}  // namespace zelbrim
