#pragma once
// The one search for a command on Linux, shared by find_on_path (which the
// helper's look-up uses) and start_child (which starts the command), so that a
// program found by one is the program the other starts.

#include <string>
#include <vector>

namespace zelbrim::board {

// Where posix_spawnp looks for `name`, in its order: the name itself if it
// has a '/'; otherwise every entry of PATH (an empty entry is the working
// directory, "./name"), or of the system's default search path (confstr(_CS_PATH)) when
// PATH is unset. Then, unless PATH named it already, the user's own
// ~/.local/bin: pip --user and pipx put commands there, and a program started
// from a desktop menu often has a PATH without it. Empty for an empty name.
std::vector<std::string> command_candidates(const std::string& name);

}  // namespace zelbrim::board
