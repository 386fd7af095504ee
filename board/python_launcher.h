#pragma once
// How the launchers that pip, pipx and distributions install for a Python
// command name their interpreter. Plain text, tested on every platform; the
// files are read in mpremote_interpreter_posix.cpp / _windows.cpp.

#include <optional>
#include <string>
#include <vector>

namespace zelbrim::board {

// The interpreter argv of a script's first line when, read as the kernel reads
// it, it names a Python: "#!/venv/bin/python", "#! /usr/bin/python3.11",
// "#!/usr/bin/env python3". Nothing for other interpreters, relative paths or
// interpreter options we would have to understand.
std::optional<std::vector<std::string>> python_from_hash_bang(const std::string& first_line);

// The interpreter of a script from its first lines: the #! line as above, or
// the form pip writes when the interpreter's path holds a space or is too long
// for a #! line (the kernel reads at most 127 bytes there), the path quoted
// only when it holds a space:
//   #!/bin/sh
//   '''exec' "/path with space/bin/python" "$0" "$@"
//   ' '''
std::optional<std::vector<std::string>> python_from_script(const std::string& head);

// The interpreter of a Windows console-script launcher (pip's mpremote.exe,
// made by distlib): a small .exe, then a line "#!<python.exe>" (the path in
// double quotes when it holds spaces) and a zip archive with the script. The
// line is the one just before the archive, found from the archive's end record.
// Nothing when the bytes are not such a launcher or the line names no Python
// by an absolute path.
std::optional<std::string> python_from_windows_launcher(const std::string& bytes);

}  // namespace zelbrim::board
