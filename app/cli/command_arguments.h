#pragma once
// The words the program was started with, after its own name, as UTF-8: on
// Windows main's argv is in the ANSI code page, which loses what it cannot
// hold (a folder named in another script). command_arguments_posix.cpp and
// command_arguments_windows.cpp, chosen by CMake.

#include <string>
#include <vector>

namespace zelbrim::cli {

std::vector<std::string> command_arguments(int argc, char** argv);

}  // namespace zelbrim::cli
