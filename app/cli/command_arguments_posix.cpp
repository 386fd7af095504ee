/*
 * Copies the argv words after the program's name, unconverted; none when argc is below 2.
 */
#include "app/cli/command_arguments.h"

namespace zelbrim::cli {

std::vector<std::string> command_arguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

}  // namespace zelbrim::cli
