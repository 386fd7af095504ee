#pragma once
// How the launchers that pip, pipx, distributions, pyenv and pyenv-win install
// for a Python command name their interpreter. Plain text, tested on every
// platform; the files are read in mpremote_interpreter_posix.cpp / _windows.cpp
// and program_to_start_windows.cpp.

#include <optional>
#include <string>
#include <vector>

namespace zelbrim::board {

// A script's #! line as Linux (binfmt_script) reads it from the first 256
// bytes of the file: up to the first newline (with no newline in them, all
// 256, unless the interpreter's name runs to their end: then nothing); spaces
// and tabs after "#!" skipped; the name ends at the first space, tab or NUL;
// the rest, less trailing spaces and tabs, is the one optional argument.
// A CR is an ordinary character there: "#!/usr/bin/python3\r" names
// "/usr/bin/python3\r", which no system has, so the script cannot run at all.
struct HashBang {
    std::string interpreter;
    std::optional<std::string> argument;
    bool operator==(const HashBang&) const = default;
};
std::optional<HashBang> kernel_hash_bang(const std::string& head);

// The interpreter argv of a script whose #! line, read as above, names a
// Python: "#!/venv/bin/python", "#! /usr/bin/python3.11",
// "#!/usr/bin/env python3". Nothing for other interpreters, relative paths,
// names no Python carries (such as "python3\r") or interpreter options we
// would have to understand.
std::optional<std::vector<std::string>> python_from_hash_bang(const std::string& head);

// The interpreter of a script from its first lines: the #! line as above, or
// the form pip writes when the interpreter's path holds a space or is too long
// for a #! line, the path quoted only when it holds a space:
//   #!/bin/sh
//   '''exec' "/path with space/bin/python" "$0" "$@"
//   ' '''
// Each line is taken as its reader takes it: the first by the kernel, the
// second by the shell (to which a CR before the newline is part of a word).
std::optional<std::vector<std::string>> python_from_script(const std::string& head);

// A pyenv shim (pyenv's `rehash` writes one per command into its shims folder)
// in one of the forms pyenv has generated, matched line by line over the whole
// file; anything else, however similar, is not taken for one:
//   #!/usr/bin/env bash
//   set -e
//   [ -n "$PYENV_DEBUG" ] && set -x
//
//   program="${0##*/}"
//   (pyenv 1: an `if [[ "$program" = "python"* ]]` block that acts only for python*)
//
//   export PYENV_ROOT="<root>"
//   (newer pyenv: SHIM_PATH=${0%/*}, and _PYENV_SHIM_PATH exported unless that is <root>/shims)
//   exec "<folder>/libexec/pyenv" exec "$program" "$@"
struct PyenvShim {
    std::string root;
    std::string pyenv;  // the pyenv program the shim runs
    bool exports_shim_path = false;
    bool operator==(const PyenvShim&) const = default;
};
std::optional<PyenvShim> pyenv_shim(const std::string& text);

// A pyenv-win shim (its `rehash` writes shims\<command>.bat) in the forms
// pyenv-win has written, CRLF or LF line ends:
//   @echo off
//   chcp 1250 > NUL
//   call pyenv exec %~n0 %*
// and, from older versions, "@echo off" then "pyenv exec %~n0 %*".
bool is_pyenv_win_shim(const std::string& text);

// The program `pyenv which <command>` named on Windows: its one line of output
// (CR LF or LF after it), an absolute path ending in ".exe". Nothing for
// anything else, such as pyenv-win's own messages.
std::optional<std::string> program_in_pyenv_which_answer(const std::string& output);

// The interpreter of a Windows console-script launcher (pip's mpremote.exe,
// made by distlib): a small .exe, then a line "#!<python.exe>" (the path in
// double quotes when it holds spaces) and a zip archive with the script. The
// line is the one just before the archive, found from the archive's end record.
// Nothing when the bytes are not such a launcher or the line names no Python
// by an absolute path.
std::optional<std::string> python_from_windows_launcher(const std::string& bytes);

// The `home` of a venv's pyvenv.cfg ("home = C:\Python313"): the folder of the
// Python that the venv's python.exe hands every run to. Lines "key = value",
// the key in any letter case, blanks around both ignored; the last `home`
// counts. Nothing when there is none or it is not an absolute Windows path.
std::optional<std::string> venv_home(const std::string& pyvenv_cfg);

}  // namespace zelbrim::board
