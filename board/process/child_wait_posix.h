#pragma once
// Waiting for a child process with a time limit, and ending one that overstays
// (POSIX only; used by process_posix.cpp and helper_process_posix.cpp).

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace zelbrim::board {

// How long a child asked to end with SIGTERM gets before SIGKILL.
inline constexpr std::chrono::milliseconds termination_grace{3000};

// Stands for the status of a child that waitpid no longer knows.
inline constexpr int lost_child = -1;

// The child's wait status once it has ended, or nothing if it still runs after
// `limit`. The child is reaped when it has ended; whether it has is looked at
// once more after the last wait.
std::optional<int> wait_for_child(pid_t child, std::chrono::milliseconds limit);

// "signal 9 (Killed)": how a signal that ended a child is named in our messages.
std::string signal_description(int signal);

struct ChildStop {
    int status;              // its wait status
    bool ended_before_asked;  // it had ended by itself before it was signalled
};

// SIGTERM, then SIGKILL if it is still there after `grace`. A child that has
// already ended is not signalled, only reaped.
ChildStop end_child(pid_t child, std::chrono::milliseconds grace = termination_grace);

}  // namespace zelbrim::board
