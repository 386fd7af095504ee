#include "settings/file_replace.h"

#include "settings/link_target.h"
#include "settings/temporary_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zelbrim::settings {
namespace {

std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Owns the temporary file until it has been renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& target) {
        // A hidden name beside the target, so the rename stays within one file system.
        std::string pattern = temporary_name_template(target).string();
        fd_ = mkstemp(pattern.data());
        path_ = pattern;
    }
    ~TemporaryFile() {
        if (fd_ >= 0) close(fd_);
        if (!committed_) unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool opened() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }
    bool close_file() {
        int fd = fd_;
        fd_ = -1;
        return close(fd) == 0;
    }
    void mark_committed() { committed_ = true; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool committed_ = false;
};

bool write_all(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

mode_t default_file_mode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::optional<std::string> replace_file(const std::filesystem::path& path, const std::string& content) {
    const std::optional<std::filesystem::path> resolved = link_target(path);
    if (!resolved) {
        errno = ELOOP;
        return system_error(path.c_str());
    }
    const std::filesystem::path& target = *resolved;

    struct stat old_file {};
    const bool replacing = stat(target.c_str(), &old_file) == 0;
    if (replacing && S_ISDIR(old_file.st_mode)) {
        errno = EISDIR;
        return system_error(target.c_str());
    }

    remove_leftover_temporaries(target);
    TemporaryFile temporary(target);
    if (!temporary.opened()) return system_error(target.c_str());
    const mode_t mode = replacing ? (old_file.st_mode & 07777) : default_file_mode();
    if (fchmod(temporary.fd(), mode) != 0) return system_error(target.c_str());
    if (replacing && geteuid() == 0) {
        // Keep the file's owner when an administrator saves someone else's settings.
        (void)fchown(temporary.fd(), old_file.st_uid, old_file.st_gid);
    }
    if (!write_all(temporary.fd(), content)) return system_error(target.c_str());
    if (fsync(temporary.fd()) != 0) return system_error(target.c_str());
    if (!temporary.close_file()) return system_error(target.c_str());
    if (rename(temporary.path().c_str(), target.c_str()) != 0) return system_error(target.c_str());
    temporary.mark_committed();

    // Make the rename itself durable.
    int folder = open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return std::nullopt;
}

}  // namespace zelbrim::settings
