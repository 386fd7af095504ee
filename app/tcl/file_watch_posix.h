#pragma once
// A call on the interpreter's thread whenever a descriptor can be read, from
// its event loop (Tcl_CreateFileHandler, which only Unix builds of Tcl have).

#include <functional>

namespace zelbrim::tcl {

class FileWatch {
public:
    FileWatch(int fd, std::function<void()> on_readable);
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

private:
    static void call(void* watch, int mask);

    int fd_;
    std::function<void()> on_readable_;
};

}  // namespace zelbrim::tcl
