#pragma once
// The one way the settings code and the upload reach a file on POSIX systems:
// the path is walked one part at a time from a held folder descriptor
// (openat with O_NOFOLLOW), every symbolic link met is judged by the rule of
// trusted_links.h and followed only then, and what comes back is the folder
// that holds the last part, held open, and the last part's name in it. What is
// then read, replaced or looked at is reached from that descriptor, so a
// folder on the way swapped for a link after the walk changes nothing.

#include "settings/descriptor_posix.h"
#include "settings/trusted_links.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

namespace zelbrim::settings {

struct HeldName {
    Descriptor folder;           // the folder holding the last part (O_PATH)
    std::string name;            // the last part: no link (a trusted one there has been followed)
    std::filesystem::path path;  // the same as text, every link resolved: for messages
    // A folder on the way does not exist: path then names the rest as written,
    // and folder is not valid. Not an error of the walk: writing there fails.
    bool folder_missing = false;
    // A link we may not trust (the text names it and its owner), links that
    // loop, or a folder on the way that cannot be opened.
    std::optional<std::string> error;
};

HeldName walk_trusted(const std::filesystem::path& path);

// A hard link to a file of another user, which is not copied (trusted_links.h says why).
bool another_users_hard_link(const struct stat& info);

// Which file this is: the one reckoning for judging a file and for opening it
// later, as the two are compared.
FileIdentity identity_of(const struct stat& info);

// Test hook: called once a walk has its folder held, before the walk returns.
// Lets a test swap a folder on the way at exactly that moment. Empty in the program.
void set_after_walk_for_testing(void (*hook)());

}  // namespace zelbrim::settings
