#pragma once
// Following symbolic links only where the user running us may trust them
// (trusted_links_posix.cpp, trusted_links_windows.cpp). In a folder shared with
// others, anyone who may create files there may plant a link to a file of ours:
// reading through it would show our private file as the settings (and copy it
// onto the board), writing through it would overwrite it. The rule is the one
// Linux applies with protected_symlinks: a link is followed when it belongs to
// us, or to the owner of what it points at (who could have changed that file
// anyway). Links of the administrator (root; on Windows SYSTEM and the
// Administrators group) are followed too: they could change any file.

#include <filesystem>
#include <optional>
#include <string>

namespace zelbrim::settings {

struct FollowedPath {
    // The path with every link on the way replaced by where it leads; its last
    // parts may not exist yet (a dangling link names the file a write creates).
    std::filesystem::path target;
    // Set when the path cannot be followed: a link we may not trust (the text
    // names it and its owner), or links that loop. target is then meaningless.
    std::optional<std::string> error;
};

FollowedPath follow_trusted_links(const std::filesystem::path& path);

}  // namespace zelbrim::settings
