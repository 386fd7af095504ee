#pragma once
// Following symbolic links only where the user running us may trust them
// (trusted_links_posix.cpp, trusted_links_windows.cpp). In a folder shared with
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

struct FollowedPath {
    // The path with every link on the way replaced by where it leads; its last
    // parts may not exist yet (a dangling link names the file a write creates).
    std::filesystem::path target;
    // Set when the path cannot be followed: a link we may not trust (the text
    // names it and its owner), or links that loop. target is then meaningless.
    std::optional<std::string> error;
};

// Windows (trusted_links_windows.cpp). POSIX systems reach files by the walk
// of trusted_walk_posix.h instead, which holds each folder it judged.
FollowedPath follow_trusted_links(const std::filesystem::path& path);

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
// not_a_file: nothing there, a folder, a device.
JudgedFile judge_file(const std::filesystem::path& path);

}  // namespace zelbrim::settings
