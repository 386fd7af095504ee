/*
 * Ties a Tcl file handler to an object's lifetime: Tcl holds the object's address, so the
 * destructor has to remove the handler.
 */
#include "app/tcl/file_watch_posix.h"

#include <tcl.h>

#include <utility>

namespace zelbrim::tcl {

FileWatch::FileWatch(int fd, std::function<void()> on_readable) : fd_(fd), on_readable_(std::move(on_readable)) {
    Tcl_CreateFileHandler(fd_, TCL_READABLE, call, this);
}

FileWatch::~FileWatch() { Tcl_DeleteFileHandler(fd_); }

void FileWatch::call(void* watch, int) { static_cast<FileWatch*>(watch)->on_readable_(); }

}  // namespace zelbrim::tcl
