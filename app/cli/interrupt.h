#pragma once
// Ctrl+C during a command (SIGINT on POSIX; Ctrl+C or Ctrl+Break at a Windows
// console) asks it to stop, and ends nothing by itself: the copy under way
// finishes, so no file is left half-written on the board, nothing more is
// copied and the board is not reset. The tools we start do not see it
// (board/process/ keeps it from them). interrupt_posix.cpp and
// interrupt_windows.cpp, chosen by CMake.

#include <atomic>

namespace zelbrim::cli {

// From now on a Ctrl+C sets interrupt_requested() instead of ending the program.
void catch_interrupts();

const std::atomic<bool>& interrupt_requested();

}  // namespace zelbrim::cli
