#pragma once
// Windows only: which program run_process starts for a command.
//
// cmd.exe would run the first match on PATH, batch files included. We never
// hand our arguments to a batch file: cmd.exe reads its line by its own rules
// (%VAR%, &, |, ^...), and no quoting makes arbitrary file names safe there.
// So, for the first match:
// - a program (.exe, .com) is started as found;
// - a pyenv-win shim (<pyenv-win>\shims\<name>.bat, in the form pyenv-win
//   writes) is resolved as the shim itself resolves it, by pyenv-win's
//   `pyenv which <name>` (fixed words, run through cmd.exe, 5 s at most), and
//   the .exe it names is started; pyenv-win is asked once per shim for the
//   whole program run, and its answer (or refusal) is used for every later run;
// - for any other batch file the search goes on along PATH for a program of
//   the same name; with none, the run is refused.
// program_to_start_windows.cpp; the shim's form and pyenv's answer are read in
// python_launcher.h, the cmd.exe line is built in windows_command_line.h.

#include <optional>
#include <string>

namespace zelbrim::board {

struct ProgramToStart {
    std::optional<std::string> path;
    std::string why_not;  // when there is none: why, for "cannot run <command>: ..."
    bool missing = false;  // none because no program of that name is on PATH at all
};

ProgramToStart program_to_start(const std::string& command);

// program_path_windows.cpp: whether a path names a batch file (.bat, .cmd), and
// the first match on PATH for `command` that is not one.
bool is_batch_file(const std::string& path);
std::optional<std::string> find_program_on_path(const std::string& command);

}  // namespace zelbrim::board
