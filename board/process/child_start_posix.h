#pragma once
// Starting a child process on Linux so that it cannot outlive us: the child
// asks the kernel for SIGKILL when we die (a parent-death signal, which
// posix_spawn cannot set), however we die. Used by process_posix.cpp and
// helper_process_posix.cpp.

#include <sys/types.h>

#include <string>
#include <vector>

namespace zelbrim::board {

struct ChildStart {
    pid_t pid = -1;  // > 0 once started
    int error = 0;   // otherwise the errno of the failed start, as posix_spawnp reports it
};

// argv[0] is looked up on PATH as posix_spawnp looks it up when search_path is
// set, else used as it is. channel_fd >= 0 becomes the child's fd 3. The child
// has SIGPIPE and SIGCHLD at their defaults whatever ours are, and otherwise
// our environment, standard streams and signal mask; it ignores SIGINT, which
// the terminal's Ctrl+C would otherwise send it along with us.
ChildStart start_child(const std::vector<std::string>& argv, bool search_path, int channel_fd = -1);

}  // namespace zelbrim::board
