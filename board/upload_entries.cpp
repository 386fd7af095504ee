#include "board/upload_entries.h"

#include "settings/trusted_links.h"

#include <filesystem>

namespace zelbrim::board {

UploadEntries choose_entries(const UploadTarget& target, const std::vector<std::string>& names) {
    UploadEntries entries;
    for (const std::string& name : names) {
        const std::filesystem::path path = local_path(target, name);
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) continue;
        const settings::FollowedPath followed = settings::follow_trusted_links(path);
        if (followed.error) {
            entries.left_out.push_back({name, *followed.error});
        } else {
            entries.to_copy.push_back(name);
        }
    }
    return entries;
}

std::string left_out_text(const std::vector<LeftOut>& left_out) {
    std::string text = "These files are not copied to the board:";
    for (const LeftOut& file : left_out) text += "\n" + file.name + ": " + file.reason;
    return text;
}

}  // namespace zelbrim::board
