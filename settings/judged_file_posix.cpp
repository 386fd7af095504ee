#include "settings/judged_file.h"

#include "settings/trusted_walk_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace zelbrim::settings {

OpenedFile::~OpenedFile() {
    if (descriptor_ >= 0) close(descriptor_);
}

OpenedFile::OpenedFile(OpenedFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), size_(other.size_) {}

std::optional<OpenedFile> open_judged_file(const std::filesystem::path& path, const FileIdentity& identity) {
    const HeldName walked = walk_trusted(path);
    if (walked.error || !walked.folder.valid()) return std::nullopt;
    // O_NONBLOCK: a FIFO put in the file's place must not hold the worker in open().
    // O_NOFOLLOW: a link put there since the walk is refused, not followed.
    Descriptor file(openat(walked.folder.get(), walked.name.c_str(),
                           O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!file.valid() || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (identity_of(info) != identity || another_users_hard_link(info)) return std::nullopt;
    return OpenedFile(file.release(), static_cast<std::uint64_t>(info.st_size));
}

}  // namespace zelbrim::settings
