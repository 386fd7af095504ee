#pragma once
// A file descriptor closed when it goes out of scope (POSIX files only).

#include <unistd.h>

#include <utility>

namespace zelbrim::settings {

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            Descriptor old(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes it early, reporting the error.
    bool close_file() { return close(std::exchange(fd_, -1)) == 0; }
    // Gives it up to whoever closes it now.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

}  // namespace zelbrim::settings
