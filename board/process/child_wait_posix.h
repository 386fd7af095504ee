#pragma once
// Waiting for a child process with a time limit, and ending one that overstays
// (POSIX only; used by process_posix.cpp and helper_process_posix.cpp).

#include "board/process/while_waiting.h"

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
// `limit`. The child is reaped when it has ended. while_waiting is called
// between slices of the wait; whether the child has ended is looked at after it.
std::optional<int> wait_for_child(pid_t child, std::chrono::milliseconds limit, const WhileWaiting& while_waiting = {});

// "signal 9 (Killed)": how a signal that ended a child is named in our messages.
std::string signal_description(int signal);

struct ChildStop {
    int status;              // its wait status
    bool ended_before_asked;  // it had ended by itself before it was signalled
};

// SIGTERM, then SIGKILL if it is still there after `grace`. A child that has
// already ended is not signalled, only reaped.
ChildStop end_child(pid_t child, std::chrono::milliseconds grace = termination_grace,
                    const WhileWaiting& while_waiting = {});

}  // namespace zelbrim::board
