#pragma once
// The command line: the program's second front end beside the window, for
// scripts and CI. Started with arguments, the program runs a command here
// (`zelbrim list`, `zelbrim upload ...`) instead of opening its window. It
// makes no Tcl interpreter, so it never opens a display.

#include "app/cli/upload_command.h"

#include <string>
#include <vector>

namespace zelbrim::cli {

// args: the words after the program's name, at least one. Returns the exit status.
int run_command_line(const std::vector<std::string>& args, const ResourcesFinder& find_resources);

}  // namespace zelbrim::cli
