#include "settings/file_read.h"

#include "settings/trusted_links.h"
#include "view/path_text.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zelbrim::settings {

// Windows keeps no FIFOs or devices among a folder's files (named pipes live
// under \\.\pipe\), so the test before the read is enough here.
FileRead read_trusted_regular_file(const std::filesystem::path& path) {
    const FollowedPath followed = follow_trusted_links(path);
    if (followed.error) return {FileRead::Status::failed, {}, *followed.error};
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(followed.target, ignored)) return {FileRead::Status::not_regular, {}, {}};
    std::ifstream file(followed.target, std::ios::binary);
    const auto failure = [&path] {
        return FileRead{FileRead::Status::failed, {}, path_text(path) + ": " + std::strerror(errno)};
    };
    if (!file) return failure();
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) return failure();
    return {FileRead::Status::read, content.str(), {}};
}

}  // namespace zelbrim::settings
