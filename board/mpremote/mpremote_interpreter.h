#pragma once
// The Python interpreter that really runs an installed `mpremote` command, so
// the helper interpreter can be started from the same installation. Each way
// of installing it names its interpreter differently:
// - venv, pipx, pip --user, distribution package: a script whose #! line names
//   the interpreter (pipx and pip --user through a symbolic link to it), read
//   as the kernel reads it, so a script the system cannot run gets no helper;
// - pyenv: a shell-script shim, in the exact form pyenv writes, that lets
//   pyenv pick the version at run time (PYENV_VERSION, .python-version, the
//   global setting); asked with `pyenv which`, in our own environment and
//   folder, as the shim would. Whatever the search runs gets 5 s in all;
// - Windows pip or pipx: mpremote.exe, a launcher with the interpreter's path
//   written into it; behind a pyenv-win shim, the one pyenv-win names.
// mpremote_interpreter_posix.cpp and mpremote_interpreter_windows.cpp; the
// launcher formats themselves are read in python_launcher.h. The version of
// mpremote is still checked by the helper itself.

#include <optional>
#include <string>
#include <vector>

namespace zelbrim::board {

// The interpreter argv for the mpremote at command_path (as find_on_path gives
// it), or nothing when it cannot be told: the caller then runs the command.
std::optional<std::vector<std::string>> mpremote_interpreter(const std::string& command_path);

}  // namespace zelbrim::board
