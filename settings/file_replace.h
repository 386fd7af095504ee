#pragma once
// Replacing a file's whole content so that a reader sees the old file or the
// new one, never a part of either (file_replace_posix.cpp, file_replace_windows.cpp).

#include <filesystem>
#include <optional>
#include <string>

namespace zelbrim::settings {

// Writes content to a temporary file in the same folder, flushes it to disk and
// renames it over path, keeping the old file's permissions. A path that is a
// symbolic link is updated where it points, and stays a link even when its file
// does not exist yet. Temporary files an interrupted earlier save left beside
// the file are removed first (see temporary_names.h). On failure the old file is
// untouched, no temporary file remains, and the system's description is returned.
std::optional<std::string> replace_file(const std::filesystem::path& path, const std::string& content);

}  // namespace zelbrim::settings
