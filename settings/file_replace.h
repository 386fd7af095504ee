#pragma once
// Replacing a file's whole content so that a reader sees the old file or the
// new one, never a part of either, wherever that can be done without changing
// what the file is (file_replace_posix.cpp, file_replace_windows.cpp).

#include <filesystem>
#include <optional>
#include <string>

namespace zelbrim::settings {

// Saves content at path only as the file allows: a file we may not write is
// refused with the system's description and left alone (on POSIX systems one
// we cannot open for writing: read-only, another's without write permission
// for us, on a read-only mount; on Windows one with the read-only attribute).
//
// Otherwise the content goes to a temporary file in the same folder, is flushed
// to disk and renamed over path. On POSIX systems the new file keeps the old
// one's permission bits, owner, group, access ACL and user.* extended
// attributes; on Windows it takes the folder's inherited permissions. Where a
// rename cannot stand in for the file, it is written in place instead (grown
// first, then overwritten, cut to length and flushed), which is what its
// permissions promise: when it has other hard links; on POSIX systems also when
// the new file cannot get its owner, group, ACL, attributes or permission bits,
// or when the folder does not let us create the temporary file.
//
// A path that is a symbolic link is updated where it points, and stays a link
// even when its file does not exist yet; a new file gets the usual permissions.
// A link we may not trust (trusted_links.h) is refused, and what it points at
// is left alone.
// Temporary files an interrupted earlier save left beside the file are removed
// first (see temporary_names.h). On failure no temporary file remains and the
// system's description is returned. A failed replace leaves the old file
// untouched; an in-place write that finds no room for longer content fails
// before any old byte is overwritten.
std::optional<std::string> replace_file(const std::filesystem::path& path, const std::string& content);

}  // namespace zelbrim::settings
