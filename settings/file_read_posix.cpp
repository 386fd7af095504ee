/*
 * Walks the path to a held folder, opens the last name relative to it, and tests and reads that
 * one descriptor, which closes itself on every return.
 */
#include "settings/file_read.h"

#include "settings/trusted_walk_posix.h"
#include "view/path_text.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace zelbrim::settings {

FileRead read_trusted_regular_file(const std::filesystem::path& path) {
    const HeldName walked = walk_trusted(path);
    if (walked.error) return {FileRead::Status::failed, {}, *walked.error};
    if (walked.folder_missing) return {FileRead::Status::not_regular, {}, {}};
    // Takes errno at the time of the call, so call it before anything else can change errno.
    const auto failure = [&path] {
        return FileRead{FileRead::Status::failed, {}, path_text(path) + ": " + std::strerror(errno)};
    };
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
    Descriptor file(openat(walked.folder.get(), walked.name.c_str(),
                           O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) {
        // A missing name is no error, but a link put there since the walk fails through
        // O_NOFOLLOW.
        if (errno == ENOENT) return {FileRead::Status::not_regular, {}, {}};
        return failure();
    }
    struct stat opened {};
    if (fstat(file.get(), &opened) != 0) return failure();
    if (!S_ISREG(opened.st_mode)) return {FileRead::Status::not_regular, {}, {}};
    std::string bytes;
    char buffer[16 * 1024];
    while (true) {
        // A short read is not the end, only 0 is: 40000 bytes may come as 16384, 16384, 7232, then
        // 0.
        const ssize_t n = read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failure();
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return {FileRead::Status::read, std::move(bytes), {}};
}

}  // namespace zelbrim::settings
