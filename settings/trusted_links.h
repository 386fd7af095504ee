#pragma once
// Following symbolic links (and on Windows junctions) only where the user
// running us may trust them (trusted_links_posix.cpp, trusted_links_windows.cpp,
// each reaching files by a walk of its own: trusted_walk_posix.h,
// trusted_walk_windows.h). In a folder shared with
// others, anyone who may create files there may plant a link to a file of ours:
// reading through it would show our private file as the settings (and copy it
// onto the board), writing through it would overwrite it. So a link is followed
// when it belongs to us, or to the owner of what it points at (who could have
// changed that file anyway), in every folder. (Linux's protected_symlinks is a
// different rule: it compares the link's owner with the folder's owner, and only
// in sticky world-writable folders.) Links of the administrator (root; on
// Windows SYSTEM and the Administrators group) are followed too: they could
// change any file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zelbrim::settings {

// Which file a name leads to, as the file system knows it: the same identity
// is the same file under any name; a file put in another's place has another.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct JudgedFile {
    enum class Verdict { trusted, refused, not_a_file };
    Verdict verdict = Verdict::not_a_file;
    FileIdentity identity;  // trusted: the regular file the path leads to
    // refused: the link we may not trust, or the hard link to another user's file, and whose it is
    std::optional<std::string> why;
    std::uint64_t size = 0;  // trusted: its size in bytes
};

// A file to copy, judged: reached through links we may trust, a regular file,
// and not a hard link to a file of another user (one who could read it could
// not have made that link without our file in reach: on POSIX systems a link
// count above one and an owner other than us or the administrator).
// On Windows: more than one link, and an owner other than us, SYSTEM or the
// Administrators group.
// not_a_file: nothing there, a folder, a device.
JudgedFile judge_file(const std::filesystem::path& path);

}  // namespace zelbrim::settings
