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

// What the child gets besides our own environment, standard streams and signal mask.
struct ChildSetup {
    int channel_fd = -1;  // >= 0: becomes the child's fd 3
    int output_fd = -1;   // >= 0: becomes the child's standard output
    // Standard input and error on /dev/null: for a program whose answer is read,
    // not shown.
    bool quiet = false;
    // A process group of its own, whose id is the child's, so that the child can
    // be ended with everything it started.
    bool own_group = false;
    std::vector<std::string> environment_changes;  // "NAME=VALUE", in place of ours
};

// argv[0] is looked up on PATH as posix_spawnp looks it up when search_path is
// set, else used as it is. The child has SIGPIPE and SIGCHLD at their defaults
// whatever ours are, and ignores SIGINT, which the terminal's Ctrl+C would
// otherwise send it along with us.
ChildStart start_child(const std::vector<std::string>& argv, bool search_path, const ChildSetup& setup = {});

}  // namespace zelbrim::board
