#pragma once
// Finding a command the way the platform's own command runner finds it
// (program_path_posix.cpp: PATH as posix_spawnp searches it, the system's default
// path when PATH is unset, then the user's ~/.local/bin; program_path_windows.cpp:
// PATH and PATHEXT as cmd.exe does).

#include <optional>
#include <string>

namespace zelbrim::board {

// The full path of the executable `command` names, or nothing.
std::optional<std::string> find_on_path(const std::string& command);

}  // namespace zelbrim::board
