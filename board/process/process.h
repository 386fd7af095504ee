#pragma once
// Starting a program from an argument vector (never through a shell) and
// waiting for it to end. The only part of running the board tool that differs
// between platforms: process_posix.cpp and process_windows.cpp, chosen by CMake.

#include <chrono>
#include <string>
#include <vector>

namespace zelbrim::board {

struct ProcessEnd {
    enum class Kind {
        exited,       // the program ended by itself with `code`
        not_started,  // it could not be started at all
        crashed,      // a signal or an unhandled exception ended it
        timed_out,    // still running at its time limit, so it was ended
    };
    Kind kind;
    int code = 0;
    std::string description;  // all but exited: what happened, in the system's words
    bool program_missing = false;  // not_started because there is no such program to start
};

// argv[0] is looked up the way the platform looks up a command. The child
// shares our standard streams and environment. A child still running after
// time_limit is asked to end and, after a short grace period, killed; one that
// had ended by itself before it was asked reports its real end. Blocks the
// calling thread for as long as that takes, and no longer: every wait in it is
// bounded by the limit and the grace period.
ProcessEnd run_process(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit);

}  // namespace zelbrim::board
