/*
 * Gives a Win32 handle a single owner: copying is barred, a move leaves null behind, and neither
 * null nor INVALID_HANDLE_VALUE is ever closed.
 */
#pragma once
// A Windows handle closed when it goes out of scope (Windows files only).

#include <windows.h>

namespace zelbrim::board {

class Handle {
public:
    explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
    ~Handle() {
        if (handle_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            Handle old(handle_);
            handle_ = other.handle_;
            other.handle_ = nullptr;
        }
        return *this;
    }
    HANDLE get() const { return handle_; }
    // For calls that write a handle through a pointer; the old value is not closed, so call it on
    // an empty object.
    HANDLE* out() { return &handle_; }

private:
    HANDLE handle_;
};

}  // namespace zelbrim::board
