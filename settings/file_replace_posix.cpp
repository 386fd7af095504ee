#include "settings/file_replace.h"

#include "settings/temporary_names.h"
#include "settings/trusted_walk_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

namespace zelbrim::settings {
namespace {

std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// A name the temporary-file template can become, with six random letters and digits.
std::string random_temporary_name(const std::string& target_name) {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string name = temporary_name_template(target_name).string();
    for (auto c = name.end() - 6; c != name.end(); ++c) *c = letters[pick(random)];
    return name;
}

// Owns the temporary file until it has been renamed into place, in the held
// folder. It holds an exclusive lock on the file for as long as it exists,
// which is how a save in another program tells it from a leftover
// (remove_abandoned_temporaries).
class TemporaryFile {
public:
    TemporaryFile(int folder, const std::string& target_name) : folder_(folder) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string name = random_temporary_name(target_name);
            const int fd = openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno == EEXIST) continue;
            if (fd < 0) return;  // errno says why
            // Until the lock is held, another save may take the file for a leftover
            // and remove it: then the name is gone and a new one is needed. A file
            // system without locks is used as it is.
            const bool locked = flock(fd, LOCK_EX) == 0;
            struct stat made {};
            if (!locked || (fstat(fd, &made) == 0 && made.st_nlink > 0)) {
                fd_ = fd;
                name_ = name;
                return;
            }
            close(fd);
        }
        errno = EEXIST;
    }
    ~TemporaryFile() {
        if (!committed_ && fd_ >= 0) unlinkat(folder_, name_.c_str(), 0);
        if (fd_ >= 0) close(fd_);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool opened() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& name() const { return name_; }
    // Flushes the content; the file stays open, and locked, until it has been renamed.
    bool flush() { return fsync(fd_) == 0; }
    void mark_committed() { committed_ = true; }

private:
    int folder_;
    std::string name_;
    int fd_ = -1;
    bool committed_ = false;
};

// Removes the temporary files an interrupted save of ours left beside the
// target: a save under way holds its file locked, and another user's file is
// theirs to clean. A folder we may not read is left as it is.
void remove_abandoned_temporaries(int folder, const std::string& target_name) {
    Descriptor listing(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing.valid()) return;
    DIR* entries = fdopendir(listing.get());
    if (!entries) return;
    std::vector<std::string> candidates;
    while (const dirent* entry = readdir(entries)) {
        if (is_temporary_name_for(entry->d_name, target_name)) candidates.emplace_back(entry->d_name);
    }
    closedir(entries);  // closes listing's descriptor too
    (void)listing.release();
    for (const std::string& candidate : candidates) {
        Descriptor file(openat(folder, candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat found {};
        if (!file.valid() || fstat(file.get(), &found) != 0 || !S_ISREG(found.st_mode)) continue;
        if (found.st_uid != geteuid()) continue;
        // Removed while the lock is held: a save that locks it later finds it unlinked.
        // Where the file system has no locks, a leftover of ours is removed as before.
        if (flock(file.get(), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) unlinkat(folder, candidate.c_str(), 0);
    }
}

bool write_all_at(int fd, const char* bytes, std::size_t size, off_t offset) {
    std::size_t written = 0;
    while (written < size) {
        ssize_t n = pwrite(fd, bytes + written, size - written, offset + static_cast<off_t>(written));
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

constexpr mode_t permission_bits = 07777;

constexpr const char* access_acl = "system.posix_acl_access";

// What a rename has to carry over besides the content: the access ACL, which
// grants what the permission bits do not show, and the user's own attributes.
bool is_carried_attribute(std::string_view name) { return name == access_acl || name.starts_with("user."); }

// Nothing when the list cannot be read.
std::optional<std::vector<std::string>> attribute_names(int fd) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP ? std::optional(std::vector<std::string>{}) : std::nullopt;
    std::string list(static_cast<std::size_t>(size), '\0');
    const ssize_t got = flistxattr(fd, list.data(), list.size());
    if (got < 0) return std::nullopt;
    std::vector<std::string> names;
    for (std::size_t start = 0; start < static_cast<std::size_t>(got);) {
        const std::size_t end = list.find('\0', start);
        names.push_back(list.substr(start, end - start));
        start = end == std::string::npos ? list.size() : end + 1;
    }
    return names;
}

bool copy_attribute(int from, int to, const std::string& name) {
    const ssize_t size = fgetxattr(from, name.c_str(), nullptr, 0);
    if (size < 0) return errno == ENODATA;  // removed since it was listed
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got = fgetxattr(from, name.c_str(), value.data(), value.size());
    return got >= 0 && fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(got), 0) == 0;
}

// Gives the temporary file what the old file is besides its content: owner,
// group, access ACL, user.* attributes and permission bits, as far as we may:
// only root gives a file away, an owner only to a group of its own, and some
// file systems ignore the request. Owner first, as chown clears set-id bits;
// the ACL before the bits, as setting it sets them too.
bool takes_over_identity(int fd, int old_fd, const struct stat& old_file) {
    struct stat made {};
    if (fstat(fd, &made) != 0) return false;
    if (made.st_uid != old_file.st_uid || made.st_gid != old_file.st_gid) {
        if (fchown(fd, old_file.st_uid, old_file.st_gid) != 0) return false;
    }
    const std::optional<std::vector<std::string>> names = attribute_names(old_fd);
    if (!names) return false;
    // The folder's default ACL gives a new file an access ACL the old one may not have had.
    const bool old_has_acl = std::find(names->begin(), names->end(), access_acl) != names->end();
    if (!old_has_acl && fremovexattr(fd, access_acl) != 0 && errno != ENODATA && errno != ENOTSUP) return false;
    for (const std::string& name : *names) {
        if (is_carried_attribute(name) && !copy_attribute(old_fd, fd, name)) return false;
    }
    if (fchmod(fd, old_file.st_mode & permission_bits) != 0) return false;
    if (fstat(fd, &made) != 0) return false;
    return made.st_uid == old_file.st_uid && made.st_gid == old_file.st_gid &&
           (made.st_mode & permission_bits) == (old_file.st_mode & permission_bits);
}

// Overwrites the file through fd, which stays the same file for every name it has.
// The part beyond the old length is written first: running out of space then fails
// before any old byte is overwritten, and the old length is restored.
std::optional<std::string> write_in_place(Descriptor& file, off_t old_size, const std::string& content,
                                          const std::filesystem::path& target) {
    const off_t new_size = static_cast<off_t>(content.size());
    if (new_size > old_size) {
        const std::size_t kept = static_cast<std::size_t>(old_size);
        if (!write_all_at(file.get(), content.data() + kept, content.size() - kept, old_size)) {
            const int error = errno;
            (void)ftruncate(file.get(), old_size);
            errno = error;
            return system_error(target.c_str());
        }
    }
    const std::size_t overwritten = static_cast<std::size_t>(std::min(old_size, new_size));
    if (!write_all_at(file.get(), content.data(), overwritten, 0)) return system_error(target.c_str());
    if (ftruncate(file.get(), new_size) != 0) return system_error(target.c_str());
    if (fsync(file.get()) != 0) return system_error(target.c_str());
    if (!file.close_file()) return system_error(target.c_str());
    return std::nullopt;
}

}  // namespace

std::optional<std::string> replace_file(const std::filesystem::path& path, const std::string& content) {
    // A link is saved through where it points, if we may trust it; it stays a link.
    // Everything from here on is reached from the folder the walk holds, so a
    // folder on the way swapped for a link meanwhile changes nothing.
    const HeldName walked = walk_trusted(path);
    if (walked.error) return walked.error;
    const std::filesystem::path& target = walked.path;
    if (walked.folder_missing) {
        errno = ENOENT;
        return system_error(target.c_str());
    }
    const int folder = walked.folder.get();
    const char* name = walked.name.c_str();

    struct stat old_file {};
    const bool replacing = fstatat(folder, name, &old_file, AT_SYMLINK_NOFOLLOW) == 0;
    if (replacing && S_ISDIR(old_file.st_mode)) {
        errno = EISDIR;
        return system_error(target.c_str());
    }
    remove_abandoned_temporaries(folder, walked.name);

    // Opening the file for writing, without truncating it, asks the system exactly
    // whether we may change it (permission bits, ACLs, a read-only mount, an
    // immutable file; root may write a read-only file), and keeps it at hand in
    // case it has to be written in place. The target holds no link: one put there
    // since it was judged is refused rather than followed.
    const bool regular = replacing && S_ISREG(old_file.st_mode);
    Descriptor in_place(regular ? openat(folder, name, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK)
                                : -1);
    if (regular) {
        if (!in_place.valid()) return system_error(target.c_str());
        if (fstat(in_place.get(), &old_file) != 0) return system_error(target.c_str());
        if (!S_ISREG(old_file.st_mode)) {
            errno = EINVAL;
            return system_error(target.c_str());
        }
        // A rename would leave the other names with the old content.
        if (old_file.st_nlink > 1) {
            return write_in_place(in_place, old_file.st_size, content, target);
        }
    }

    TemporaryFile temporary(folder, walked.name);
    if (!temporary.opened()) {
        // A folder that does not let us create files, holding a file we may write.
        if (in_place.valid() && errno == EACCES) return write_in_place(in_place, old_file.st_size, content, target);
        return system_error(target.c_str());
    }
    if (in_place.valid()) {
        if (!takes_over_identity(temporary.fd(), in_place.get(), old_file)) {
            // The rename would hand the file to us (the rest of its group could no
            // longer write it), or drop an ACL or attribute the new file cannot take.
            return write_in_place(in_place, old_file.st_size, content, target);
        }
    } else {
        const mode_t mode = replacing ? (old_file.st_mode & permission_bits) : default_file_mode();
        if (fchmod(temporary.fd(), mode) != 0) return system_error(target.c_str());
    }
    if (!write_all_at(temporary.fd(), content.data(), content.size(), 0)) return system_error(target.c_str());
    if (!temporary.flush()) return system_error(target.c_str());
    if (renameat(folder, temporary.name().c_str(), folder, name) != 0) return system_error(target.c_str());
    temporary.mark_committed();

    // Make the rename itself durable (a folder we may not read cannot be flushed).
    Descriptor flushed(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (flushed.valid()) fsync(flushed.get());
    return std::nullopt;
}

}  // namespace zelbrim::settings
