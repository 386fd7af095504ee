// Windows: nothing is handed to the tool (the mpremote helper there has no way to
// take an open file), so the name is judged anew just before the copy, as it is
// again after it.
#include "settings/judged_file.h"

#include <utility>

namespace zelbrim::settings {

OpenedFile::~OpenedFile() = default;

OpenedFile::OpenedFile(OpenedFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), size_(other.size_) {}

std::optional<OpenedFile> open_judged_file(const std::filesystem::path& path, const FileIdentity& identity) {
    const JudgedFile now = judge_file(path);
    if (now.verdict != JudgedFile::Verdict::trusted || now.identity != identity) return std::nullopt;
    return OpenedFile(-1, now.size);
}

}  // namespace zelbrim::settings
