#include "settings/file_read.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zelbrim::settings {

// Windows keeps no FIFOs or devices among a folder's files (named pipes live
// under \\.\pipe\), so the test before the read is enough here.
FileRead read_regular_file(const std::filesystem::path& path) {
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(path, ignored)) return {FileRead::Status::not_regular, {}, {}};
    std::ifstream file(path, std::ios::binary);
    if (!file) return {FileRead::Status::failed, {}, std::strerror(errno)};
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) return {FileRead::Status::failed, {}, std::strerror(errno)};
    return {FileRead::Status::read, content.str(), {}};
}

}  // namespace zelbrim::settings
