#pragma once
// A settings file that is a symbolic link is updated where it points, as an
// in-place write would, rather than replaced by a plain file; a link whose file
// does not exist yet gets that file. Links are followed one at a time because
// canonical() gives up on a dangling one.

#include <filesystem>
#include <optional>

namespace zelbrim::settings {

// The file a write to path lands in; nothing when the links loop (more than the
// 40 a kernel follows for one path).
inline std::optional<std::filesystem::path> link_target(const std::filesystem::path& path) {
    constexpr int max_links = 40;
    std::filesystem::path target = path;
    for (int followed = 0; followed <= max_links; ++followed) {
        std::error_code error;
        if (!std::filesystem::is_symlink(target, error)) return target;
        const std::filesystem::path next = std::filesystem::read_symlink(target, error);
        if (error) return target;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return std::nullopt;
}

}  // namespace zelbrim::settings
