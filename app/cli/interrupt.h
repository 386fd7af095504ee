#pragma once
// A polite request to end during a command asks it to stop, and ends nothing by
// itself: the copy under way finishes, so no file is left half-written on the
// board, nothing more is copied and the board is not reset. On POSIX that is
// SIGINT (Ctrl+C), SIGTERM (systemd, kill) or SIGHUP (the terminal closed); on
// Windows Ctrl+C or Ctrl+Break at the console. A second request ends the
// command at once. A signal ignored when the command started (nohup, a
// background job) stays ignored. The tools we start do not see Ctrl+C (board/process/ keeps
// it from them). interrupt_posix.cpp and interrupt_windows.cpp, chosen by CMake.

#include <atomic>
#include <string_view>

namespace zelbrim::cli {

// Said on standard error as soon as a first request is heard.
inline constexpr std::string_view stopping_after_copy_text =
    "zelbrim: stopping after the copy under way; ask again to stop at once.";

// From now on such a request sets interrupt_requested() instead of ending the program.
void catch_interrupts();

const std::atomic<bool>& interrupt_requested();

// The status to exit with once interrupted: as a shell reports a command that
// the first request's signal ended (128 + its number: 130 for Ctrl+C).
int interrupted_exit_status();

}  // namespace zelbrim::cli
