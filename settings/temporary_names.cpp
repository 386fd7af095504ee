/*
 * Builds and recognises the names of temporary files placed beside a target. Template and matcher
 * share one prefix and one random length, so a change to either reaches both.
 */
#include "settings/temporary_names.h"

#include "view/path_text.h"

#include <algorithm>

namespace zelbrim::settings {
namespace {

constexpr std::size_t random_part = 6;

std::string prefix_for(const std::string& target_name) { return "." + target_name + "."; }

bool is_template_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::filesystem::path temporary_name_template(const std::filesystem::path& target) {
    // For config.json this gives .config.json.XXXXXX in the same folder.
    return target.parent_path() / path_from_text(prefix_for(path_text(target.filename())) + std::string(random_part, 'X'));
}

bool is_temporary_name_for(const std::string& name, const std::string& target_name) {
    const std::string prefix = prefix_for(target_name);
    // For config.json the prefix has 13 characters, so only 19-character names go on; the length
    // check also keeps the offset below in range.
    if (name.size() != prefix.size() + random_part || name.compare(0, prefix.size(), prefix) != 0) return false;
    return std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(), is_template_character);
}

std::vector<std::filesystem::path> temporaries_beside(const std::filesystem::path& target) {
    namespace fs = std::filesystem;
    const std::string target_name = path_text(target.filename());
    fs::path folder = target.parent_path();
    // A bare file name has an empty parent, which cannot be listed, so the current folder is named
    // explicitly.
    if (folder.empty()) folder = ".";
    std::error_code error;
    std::vector<fs::path> found;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        if (is_temporary_name_for(path_text(entry->path().filename()), target_name)) found.push_back(entry->path());
    }
    return found;
}

}  // namespace zelbrim::settings
