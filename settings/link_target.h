#pragma once
// A settings file that is a symbolic link is updated where it points, as an
// in-place write would, rather than replaced by a plain file.

#include <filesystem>

namespace zelbrim::settings {

inline std::filesystem::path link_target(const std::filesystem::path& path) {
    std::error_code ignored;
    if (std::filesystem::is_symlink(path, ignored)) {
        auto target = std::filesystem::canonical(path, ignored);
        if (!ignored) return target;
    }
    return path;
}

}  // namespace zelbrim::settings
