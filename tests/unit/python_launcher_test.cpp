// Reading the interpreter out of a script's #! line, pip's shell trampoline, pyenv's and
// pyenv-win's shims, and pip's Windows launcher (an .exe with the #! line and a zip archive
// appended to it).
#include "board/mpremote/python_launcher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>

namespace zelbrim::board {
namespace {

// Hands literal file contents to the parsers and compares what they return; no script, shim or
// launcher is read from disk or started. Each test is a table of rows walked by one loop, where
// std::nullopt or false means that the parser must refuse, and EXPECT lets later rows run after a
// failure. Forms that are only nearly right are refused, since a guess could name a Python that
// the file itself would not start. The pyenv strings are pieces for whole shims, and little_endian
// and zip_with_main build the archive that is put behind launcher_exe.
TEST(KernelHashBang, ReadsTheLineAsLinuxDoes) {
    struct Case {
        const char* name;
        std::string head;
        std::optional<HashBang> expected;
    };
    // 1 + 260 + 7 = 268 bytes, so the name does not end inside the 256 bytes that count.
    const std::string long_name = std::string("/").append(260, 'd') + "/python";
    // Only space and tab are blanks here, so a CR stays in the name or becomes an argument. What
    // follows the name is one argument, inner blanks included. The rows with a NUL give their
    // length (23 and 25), as a string made from a plain literal would stop at the NUL. Of the 256
    // bytes one is kept for the end mark and "#!/usr/bin/env " takes 15, which leaves 240 for the
    // argument. A cut argument is still accepted, a cut name is not.
    const Case cases[] = {
        {"plain", "#!/usr/bin/python3\nimport sys\n", HashBang{"/usr/bin/python3", std::nullopt}},
        {"cr_is_part_of_the_name", "#!/usr/bin/python3\r\n", HashBang{"/usr/bin/python3\r", std::nullopt}},
        {"cr_is_part_of_the_argument", "#!/usr/bin/env python3\r\n", HashBang{"/usr/bin/env", "python3\r"}},
        {"cr_after_a_blank_is_an_argument", "#!/usr/bin/python3 \r\n", HashBang{"/usr/bin/python3", "\r"}},
        {"blanks_around", "#! \t/usr/bin/python3\t \n", HashBang{"/usr/bin/python3", std::nullopt}},
        {"one_argument_with_blanks_inside", "#!/usr/bin/env  -S python3 -E \t\n", HashBang{"/usr/bin/env", "-S python3 -E"}},
        {"no_newline_short_file", "#!/usr/bin/python3", HashBang{"/usr/bin/python3", std::nullopt}},
        {"nul_ends_the_name_and_drops_the_rest", std::string("#!/usr/bin/python3\0 -E\n", 23),
         HashBang{"/usr/bin/python3", std::nullopt}},
        {"nul_ends_the_argument", std::string("#!/usr/bin/env python3\0x\n", 25), HashBang{"/usr/bin/env", "python3"}},
        {"name_runs_past_256_bytes", "#!" + long_name + "\n", std::nullopt},
        {"argument_cut_at_256_bytes", "#!/usr/bin/env " + std::string(300, 'a') + "\n",
         HashBang{"/usr/bin/env", std::string(256 - 1 - 15, 'a')}},
        {"only_blanks", "#!  \t \n", std::nullopt},
        {"empty_line", "#!\n", std::nullopt},
        {"no_hash_bang", "import sys\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(kernel_hash_bang(c.head), c.expected) << c.name;
}

TEST(PythonFromHashBang, NamesOnlyThePythonTheKernelWouldRun) {
    struct Case {
        std::string head;
        std::optional<std::vector<std::string>> expected;
    };
    // The kernel passes everything after env as one argument, so "-S python3" and "python3 -E" are
    // not the name of a Python. The 300-letter folder pushes the name past the 256 bytes, and a
    // bare python3 has no folder, so both are refused.
    const Case cases[] = {
        {"#!/work/.venv/bin/python", std::vector<std::string>{"/work/.venv/bin/python"}},
        {"#! \t/usr/bin/python3.11 \t\n", std::vector<std::string>{"/usr/bin/python3.11"}},
        {"#!/usr/bin/env python3\n", std::vector<std::string>{"/usr/bin/env", "python3"}},
        {"#!/usr/bin/env \t python3 \n", std::vector<std::string>{"/usr/bin/env", "python3"}},
        {"#!/opt/pypy/bin/pypy3\n", std::vector<std::string>{"/opt/pypy/bin/pypy3"}},
        // Saved with Windows line ends: the kernel looks for "python3\r" and finds none.
        {"#!/usr/bin/python3\r\n", std::nullopt},
        {"#!/usr/bin/env python3\r\n", std::nullopt},
        {"#! /usr/bin/python3.11  \r\n", std::nullopt},  // "\r" becomes python's argument
        {"#!/usr/bin/env bash\n", std::nullopt},         // what a pyenv shim starts with
        {"#!/bin/sh\n", std::nullopt},
        {"#!/usr/bin/python3 -E\n", std::nullopt},  // options we would have to understand
        {"#!/usr/bin/env python3 -E\n", std::nullopt},
        {"#!/usr/bin/env -S python3\n", std::nullopt},
        {"#!/" + std::string(300, 'd') + "/python3\n", std::nullopt},
        {"#!python3\n", std::nullopt},
        {"import sys\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(python_from_hash_bang(c.head), c.expected) << c.head;
}

TEST(PythonFromScript, TakesTheHashBangOrPipsShellTrampoline) {
    struct Case {
        const char* name;
        std::string head;
        std::optional<std::vector<std::string>> expected;
    };
    // The shell reads '''exec' as an empty string joined to exec and starts the interpreter.
    // Python reads the same ''' as the start of a string, which the quotes here close, so it
    // passes over the exec line.
    const std::string trampoline_end = "\n' '''\n# -*- coding: utf-8 -*-\nimport re\n";
    // The path is taken only when the shell would hand it on unchanged: in double quotes a space
    // is fine but $ and backslash are refused, and without quotes a space, * or ; is refused. Just
    // "$0" "$@" may follow it. The first line must be #!/bin/sh without argument or CR, and a
    // newline must close the second, so the unfinished row gives nothing although its text is
    // otherwise right.
    const Case cases[] = {
        {"hash_bang", "#!/venv/bin/python\nimport sys\n", std::vector<std::string>{"/venv/bin/python"}},
        {"trampoline_with_space",
         "#!/bin/sh\n'''exec' \"/home/me/my venvs/tools/bin/python\" \"$0\" \"$@\"" + trampoline_end,
         std::vector<std::string>{"/home/me/my venvs/tools/bin/python"}},
        {"trampoline_long_path", "#!/bin/sh\n'''exec' /" + std::string(150, 'd') + "/bin/python3 \"$0\" \"$@\"" +
                                     trampoline_end,
         std::vector<std::string>{std::string("/").append(150, 'd') + "/bin/python3"}},
        {"shell_expansion_inside", "#!/bin/sh\n'''exec' \"$HOME/venv/bin/python\" \"$0\" \"$@\"" + trampoline_end,
         std::nullopt},
        {"not_python", "#!/bin/sh\n'''exec' \"/usr/bin/node\" \"$0\" \"$@\"" + trampoline_end, std::nullopt},
        {"unquoted_with_space", "#!/bin/sh\n'''exec' /my venv/bin/python \"$0\" \"$@\"" + trampoline_end, std::nullopt},
        {"relative", "#!/bin/sh\n'''exec' \"venv/bin/python\" \"$0\" \"$@\"" + trampoline_end, std::nullopt},
        {"other_arguments", "#!/bin/sh\n'''exec' \"/v/bin/python\" -E \"$0\" \"$@\"" + trampoline_end, std::nullopt},
        {"plain_shell_script", "#!/bin/sh\nexec /v/bin/python -m mpremote \"$@\"\n", std::nullopt},
        {"first_line_only", "#!/bin/sh", std::nullopt},
        {"second_line_unfinished", "#!/bin/sh\n'''exec' \"/v/bin/python\" \"$0\" \"$@\"", std::nullopt},
        {"blanks_around_the_second_line", "#!/bin/sh\n \t'''exec' \"/v/bin/python\" \"$0\" \"$@\" \t" + trampoline_end,
         std::vector<std::string>{"/v/bin/python"}},
        // The kernel looks for "/bin/sh\r"; the shell would pass "$@" with a CR glued on.
        {"crlf_first_line", "#!/bin/sh\r\n'''exec' \"/v/bin/python\" \"$0\" \"$@\"" + trampoline_end, std::nullopt},
        {"crlf_second_line", "#!/bin/sh\n'''exec' \"/v/bin/python\" \"$0\" \"$@\"\r" + trampoline_end, std::nullopt},
        {"shell_with_argument", "#!/bin/sh -e\n'''exec' \"/v/bin/python\" \"$0\" \"$@\"" + trampoline_end, std::nullopt},
        {"unquoted_glob", "#!/bin/sh\n'''exec' /v*/bin/python \"$0\" \"$@\"" + trampoline_end, std::nullopt},
        {"unquoted_semicolon", "#!/bin/sh\n'''exec' /v;/bin/python \"$0\" \"$@\"" + trampoline_end, std::nullopt},
        {"backslash_inside_quotes", "#!/bin/sh\n'''exec' \"/v\\\"/bin/python\" \"$0\" \"$@\"" + trampoline_end,
         std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(python_from_script(c.head), c.expected) << c.name;
}

// The forms pyenv has written over its versions, with the paths of a real installation.
const std::string pyenv_start = "#!/usr/bin/env bash\nset -e\n[ -n \"$PYENV_DEBUG\" ] && set -x\n\nprogram=\"${0##*/}\"\n";
const std::string pyenv_root_line = "\nexport PYENV_ROOT=\"/home/me/.pyenv\"\n";
// The quoted path becomes the pyenv program in the expected PyenvShim. It need not lie under
// PYENV_ROOT, as the homebrew row shows.
const std::string pyenv_exec_line = "exec \"/home/me/.pyenv/libexec/pyenv\" exec \"$program\" \"$@\"\n";
// Adds nothing to the expected result: the pyenv_1 row gives the same PyenvShim as pyenv_2.
const std::string pyenv_1_block =
    "if [[ \"$program\" = \"python\"* ]]; then\n  for arg; do\n    case \"$arg\" in\n    -c* | -- ) break ;;\n"
    "    */* )\n      if [ -f \"$arg\" ]; then\n        export PYENV_FILE_ARG=\"$arg\"\n        break\n      fi\n"
    "      ;;\n    esac\n  done\nfi\n";
// Names the shims folder, which must be the one under PYENV_ROOT: the two_roots row has
// /elsewhere/shims here and is refused. With this block present the last field of PyenvShim is
// true.
const std::string shim_path_block =
    "SHIM_PATH=${0%/*}\nif [[ $SHIM_PATH != \"/home/me/.pyenv/shims\" ]]; then\n"
    "  export _PYENV_SHIM_PATH=\"$SHIM_PATH\"\nfi\n";

TEST(PyenvShimForm, OnlyTheLinesPyenvWritesMakeAShim) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<PyenvShim> expected;
    };
    const PyenvShim plain{"/home/me/.pyenv", "/home/me/.pyenv/libexec/pyenv", false};
    const PyenvShim with_shim_path{"/home/me/.pyenv", "/home/me/.pyenv/libexec/pyenv", true};
    const std::string pyenv_2 = pyenv_start + pyenv_root_line + pyenv_exec_line;
    // Finding the exec line alone would not do: under `if false` or in a comment it never runs,
    // and an added line such as PATH=/evil could change what it starts. So the text around it has
    // to match too, down to LF line ends, the last newline and the lack of indentation.
    const Case cases[] = {
        {"pyenv_2", pyenv_2, plain},
        {"pyenv_1", pyenv_start + pyenv_1_block + pyenv_root_line + pyenv_exec_line, plain},
        {"current", pyenv_start + pyenv_root_line + shim_path_block + pyenv_exec_line, with_shim_path},
        {"homebrew", pyenv_start + "\nexport PYENV_ROOT=\"/Users/me/.pyenv\"\n"
                         "exec \"/opt/homebrew/Cellar/pyenv/2.4.0/libexec/pyenv\" exec \"$program\" \"$@\"\n",
         PyenvShim{"/Users/me/.pyenv", "/opt/homebrew/Cellar/pyenv/2.4.0/libexec/pyenv", false}},
        {"exec_under_if_false", pyenv_start + pyenv_root_line + "if false; then\n" + pyenv_exec_line +
                                    "fi\nexec /usr/bin/python3 -m mpremote \"$@\"\n",
         std::nullopt},
        {"exec_in_a_comment", "#!/bin/sh\n# " + pyenv_exec_line + "exec python3 -m mpremote \"$@\"\n", std::nullopt},
        {"line_added_after", pyenv_2 + "echo done\n", std::nullopt},
        {"line_added_before_exec", pyenv_start + pyenv_root_line + "PATH=/evil\n" + pyenv_exec_line, std::nullopt},
        {"crlf", std::regex_replace(pyenv_2, std::regex("\n"), "\r\n"), std::nullopt},
        {"no_final_newline", pyenv_2.substr(0, pyenv_2.size() - 1), std::nullopt},
        {"debug_line_missing", "#!/usr/bin/env bash\nset -e\n\nprogram=\"${0##*/}\"\n" + pyenv_root_line +
                                   pyenv_exec_line,
         std::nullopt},
        {"indented_exec", pyenv_start + pyenv_root_line + "  " + pyenv_exec_line, std::nullopt},
        {"not_pyenv", pyenv_start + pyenv_root_line + "exec \"/home/me/bin/other\" exec \"$program\" \"$@\"\n",
         std::nullopt},
        {"relative_pyenv", pyenv_start + pyenv_root_line + "exec \"libexec/pyenv\" exec \"$program\" \"$@\"\n",
         std::nullopt},
        {"expansion_in_root", pyenv_start + "\nexport PYENV_ROOT=\"$HOME/.pyenv\"\n" + pyenv_exec_line, std::nullopt},
        {"two_roots", pyenv_start + pyenv_root_line +
                          "SHIM_PATH=${0%/*}\nif [[ $SHIM_PATH != \"/elsewhere/shims\" ]]; then\n"
                          "  export _PYENV_SHIM_PATH=\"$SHIM_PATH\"\nfi\n" + pyenv_exec_line,
         std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(pyenv_shim(c.text), c.expected) << c.name;
}

TEST(PyenvWinShimForm, OnlyTheBatchFilesPyenvWinWrites) {
    struct Case {
        const char* name;
        std::string text;
        bool expected;
    };
    // Unlike the pyenv shim, this form may have LF or CRLF line ends and may lack the last
    // newline. The command must use %~n0, the batch file's own name without extension, so a fixed
    // mpremote is refused.
    const Case cases[] = {
        {"current", "@echo off\r\nchcp 1250 > NUL\r\ncall pyenv exec %~n0 %*\r\n", true},
        {"current_lf", "@echo off\nchcp 1250 > NUL\ncall pyenv exec %~n0 %*\n", true},
        {"older", "@echo off\r\npyenv exec %~n0 %*\r\n", true},
        {"no_final_newline", "@echo off\r\nchcp 1250 > NUL\r\ncall pyenv exec %~n0 %*", true},
        {"pip_rehash", "@echo off\r\nchcp 1250 > NUL\r\ncall pyenv exec %~n0 %*\r\ncall pyenv rehash\r\n", false},
        {"other_command", "@echo off\r\nchcp 1250 > NUL\r\ncall python -m mpremote %*\r\n", false},
        {"extra_line", "@echo off\r\nset PATH=C:\\evil\r\nchcp 1250 > NUL\r\ncall pyenv exec %~n0 %*\r\n", false},
        {"fixed_name", "@echo off\r\nchcp 1250 > NUL\r\ncall pyenv exec mpremote %*\r\n", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_pyenv_win_shim(c.text), c.expected) << c.name;
}

TEST(PyenvWhichAnswer, OneAbsolutePathToAnExe) {
    struct Case {
        std::string output;
        std::optional<std::string> expected;
    };
    const std::string exe = "C:\\Users\\Jane Doe\\.pyenv\\pyenv-win\\versions\\3.12.1\\Scripts\\mpremote.exe";
    // After one optional line end is taken off, the rest must be a single absolute path, with a
    // drive or a server, that ends in .exe in either case. Spaces inside are fine, quotes are not.
    // The answer is judged as text: these paths need not exist where the test runs.
    const Case cases[] = {
        {exe + "\r\n", exe},
        {exe + "\n", exe},
        {exe, exe},
        {"D:\\py\\MPREMOTE.EXE\r\n", "D:\\py\\MPREMOTE.EXE"},
        {"\\\\server\\py\\mpremote.exe\r\n", "\\\\server\\py\\mpremote.exe"},
        {"C:\\py\\mpremote.bat\r\n", std::nullopt},
        {"C:\\py\\mpremote\r\n", std::nullopt},
        {"mpremote.exe\r\n", std::nullopt},
        {exe + "\r\n" + exe + "\r\n", std::nullopt},
        {"pyenv: mpremote: command not found\r\n", std::nullopt},
        {"\"" + exe + "\"\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(program_in_pyenv_which_answer(c.output), c.expected) << c.output;
}

// Byte i is the value shifted right by 8 * i, lowest first: 300 in 2 bytes is 0x2c 0x01. Higher
// bytes that do not fit are dropped, and size must not exceed 4, since shifting a 32-bit value by
// 32 is undefined.
std::string little_endian(std::uint32_t value, int size) {
    std::string bytes;
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
    return bytes;
}

// A zip archive holding one stored file, with offsets counted from its own
// start, as distlib appends it; comment is the archive comment.
std::string zip_with_main(const std::string& comment = "") {
    const std::string name = "__main__.py";
    const std::string content = "import sys\n";
    // CRC, packed size and unpacked size, in the order both headers need; a stored file has the
    // two sizes equal, 11 here. The CRC is left at 0 and the tests still expect an answer, so
    // finding the line must not depend on it.
    const std::string sizes = little_endian(0, 4) + little_endian(content.size(), 4) + little_endian(content.size(), 4);
    // 30 bytes of fixed fields, 11 of name and 11 of content make 52, the offset of the central
    // directory.
    const std::string local = "PK\x03\x04" + little_endian(20, 2) + little_endian(0, 2) + little_endian(0, 2) +
                              little_endian(0, 4) + sizes + little_endian(name.size(), 2) + little_endian(0, 2) +
                              name + content;
    // 46 fixed bytes and the name make 57. The last number is the local header's offset, 0 from
    // the archive's start and not from that of the .exe.
    const std::string central = std::string("PK\x01\x02") + little_endian(20, 2) + little_endian(20, 2) +
                                little_endian(0, 2) + little_endian(0, 2) + little_endian(0, 4) + sizes +
                                little_endian(name.size(), 2) + little_endian(0, 2) + little_endian(0, 2) +
                                little_endian(0, 2) + little_endian(0, 2) + little_endian(0, 4) +
                                little_endian(0, 4) + name;
    // The archive's start follows from this record: its position less the directory's size and
    // offset. With the archive at P the record is at P + 52 + 57, and taking off 57 and 52 gives
    // P, where the #! line has just ended. A comment moves the record away from the file's end,
    // from 22 bytes before it to 37 for "made by distlib", so its place is not fixed.
    const std::string end = std::string("PK\x05\x06") + little_endian(0, 2) + little_endian(0, 2) +
                            little_endian(1, 2) + little_endian(1, 2) + little_endian(central.size(), 4) +
                            little_endian(local.size(), 4) + little_endian(comment.size(), 2) + comment;
    return local + central + end;
}

// An .exe part with a decoy "#!" of its own, as compiled code may hold.
const std::string launcher_exe = std::string("MZ\x90\x00", 4) + std::string(300, '\0') + "#!x\n" + std::string(50, 'a');

TEST(PythonFromWindowsLauncher, FindsTheLineJustBeforeTheArchive) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> expected;
    };
    // launcher_exe holds "#!x" itself, so the first #! in the file is the wrong one, and the
    // no_line_before_archive row checks that it is not a fallback. In the offsets row the first 40
    // of the archive's 131 bytes are gone, so the computed start lies 40 bytes too early, among
    // the letters a that end launcher_exe.
    const Case cases[] = {
        {"venv", launcher_exe + "#!C:\\Users\\me\\venv\\Scripts\\python.exe\r\n" + zip_with_main(),
         "C:\\Users\\me\\venv\\Scripts\\python.exe"},
        {"quoted_with_spaces", launcher_exe + "#!\"C:\\Program Files\\Python312\\python.exe\"\r\n" + zip_with_main(),
         "C:\\Program Files\\Python312\\python.exe"},
        {"lf_and_comment", launcher_exe + "#!D:/py/pypy3.exe\n" + zip_with_main("made by distlib"), "D:/py/pypy3.exe"},
        {"non_ascii_utf8", launcher_exe + "#!C:\\Users\\J\xc3\xbcrgen\\pipx\\venvs\\mpremote\\Scripts\\python.exe\n" +
                               zip_with_main(),
         "C:\\Users\\J\xc3\xbcrgen\\pipx\\venvs\\mpremote\\Scripts\\python.exe"},
        {"unc_path", launcher_exe + "#!\\\\server\\py\\python.exe\n" + zip_with_main(), "\\\\server\\py\\python.exe"},
        {"relative_interpreter", launcher_exe + "#!python.exe\r\n" + zip_with_main(), std::nullopt},
        {"interpreter_options", launcher_exe + "#!\"C:\\Py\\python.exe\" -E\r\n" + zip_with_main(), std::nullopt},
        {"unquoted_spaces", launcher_exe + "#!C:\\Program Files\\python.exe\r\n" + zip_with_main(), std::nullopt},
        {"not_python", launcher_exe + "#!C:\\tools\\node.exe\r\n" + zip_with_main(), std::nullopt},
        {"no_line_before_archive", launcher_exe + "\n" + zip_with_main(), std::nullopt},
        {"no_archive", launcher_exe + "#!C:\\Py\\python.exe\r\n", std::nullopt},
        {"not_an_exe", "#!C:\\Py\\python.exe\r\n" + zip_with_main(), std::nullopt},
        {"offsets_beyond_the_file", launcher_exe + "#!C:\\Py\\python.exe\n" + zip_with_main().substr(40), std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(python_from_windows_launcher(c.bytes), c.expected) << c.name;
}

TEST(VenvHome, ReadsTheHomeLineAsTheVenvsPythonDoes) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> expected;
    };
    // The key must be exactly home, in either case, so homepage and home_dir do not count. Blanks
    // inside the value are kept, those around it are not. Of two home lines the last counts, and
    // an empty or relative value gives nothing.
    const Case cases[] = {
        {"venv_module", "home = C:\\Python313\r\ninclude-system-site-packages = false\r\nversion = 3.13.5\r\n",
         "C:\\Python313"},
        {"spaces_in_path_and_lf", "home = C:\\Program Files\\Python 3.13\nversion = 3.13.5\n",
         "C:\\Program Files\\Python 3.13"},
        {"key_case_and_blanks", "  HOME\t=\tD:\\py  \r\n", "D:\\py"},
        {"last_home_counts", "home = C:\\old\nhome = C:\\new\n", "C:\\new"},
        {"home_last_without_newline", "version = 3.13\nhome = C:\\Py", "C:\\Py"},
        {"other_keys_that_start_alike", "homepage = C:\\x\nhome_dir = C:\\y\n", std::nullopt},
        {"relative", "home = Python313\n", std::nullopt},
        {"empty_value", "home =\n", std::nullopt},
        {"none", "version = 3.13.5\n", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(venv_home(c.text), c.expected) << c.name;
}

}  // namespace
}  // namespace zelbrim::board
