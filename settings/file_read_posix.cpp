#include "settings/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zelbrim::settings {
namespace {

FileRead failure() { return {FileRead::Status::failed, {}, std::strerror(errno)}; }

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

FileRead read_regular_file(const std::filesystem::path& path) {
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
    Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {FileRead::Status::not_regular, {}, {}};
        return failure();
    }
    struct stat opened {};
    if (fstat(file.get(), &opened) != 0) return failure();
    if (!S_ISREG(opened.st_mode)) return {FileRead::Status::not_regular, {}, {}};
    std::string bytes;
    char buffer[16 * 1024];
    while (true) {
        const ssize_t n = read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failure();
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return {FileRead::Status::read, std::move(bytes), {}};
}

}  // namespace zelbrim::settings
