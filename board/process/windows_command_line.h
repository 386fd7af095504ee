#pragma once
// The one command line Windows hands a new process, built from an argument
// vector so that the child's CommandLineToArgvW (and the C runtime's parser,
// which agrees on everything this produces) gives back exactly those words.
// Plain text manipulation, so it is tested on every platform.

#include <optional>
#include <string>
#include <vector>

namespace zelbrim::board {

// One argument as it must appear on the line: unchanged when it needs no
// quoting, otherwise in double quotes with backslashes doubled where they come
// before a quote (or the closing quote) and each quote escaped. No characters
// other than space, tab, newline, vertical tab and '"' are special to the
// parser: %PATH%, &, |, <, > and ^ only mean something to cmd.exe, which we never use.
std::string quote_windows_argument(const std::string& argument);

// The whole line, UTF-8. The program name (the first word) follows its own rule:
// everything up to the next quote, with no escapes, so a name holding '"' cannot
// be passed at all and the result is nothing. Nor can any word holding a NUL:
// the line is a C string, and the child would see it cut there.
std::optional<std::string> windows_command_line(const std::vector<std::string>& argv);

// The line that makes cmd.exe (at cmd_exe) run one batch file with fixed
// words, for the one batch file we run (pyenv-win's pyenv.bat):
//   "C:\Windows\system32\cmd.exe" /d /v:off /s /c ""C:\...\pyenv.bat" which mpremote"
// cmd.exe reads its own line: no AutoRun commands (/d), no !VAR! (/v:off), and
// /s drops exactly the outer pair of quotes after /c. Inside quotes only %
// (and a quote) still mean something, so a path holding any of % ^ & | < > ! "
// or a control character is refused rather than trusted to quoting, and each
// word must be plain (letters, digits, . _ -). Nothing when that is not so.
std::optional<std::string> cmd_exe_command_line(const std::string& cmd_exe, const std::string& batch_file,
                                                const std::vector<std::string>& words);

}  // namespace zelbrim::board
