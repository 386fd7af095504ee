#pragma once
// Which entries of the upload folder go onto the board. In a folder shared with
// others, a symbolic link someone else planted could point at one of our
// private files (a key, a password store) and put it on the board; such a link
// is left out, and the user is told which file and why.

#include "board/upload_run.h"
#include "settings/trusted_links.h"

#include <string>
#include <vector>

namespace zelbrim::board {

struct LeftOut {
    std::string name;
    std::string reason;  // names the link that may not be trusted, and its owner
};

struct UploadEntries {
    std::vector<std::string> to_copy;  // in the listing's order
    std::vector<settings::FileIdentity> identities;  // of each file to copy, as judged
    std::vector<LeftOut> left_out;
};

// names: the folder's listing, each judged at the path its copy reads
// (local_path). A regular file is copied, also through links we may trust
// (settings/trusted_links.h); a regular file reached through a link we may not
// trust, or a hard link to another user's file, is left out; anything else (a
// folder, a link to nothing) is no file to copy and is skipped.
UploadEntries choose_entries(const UploadTarget& target, const std::vector<std::string>& names);

// The warning shown before the copies start: every file left out, and why.
inline constexpr const char* left_out_title = "Files Left Out";
std::string left_out_text(const std::vector<LeftOut>& left_out);

}  // namespace zelbrim::board
