// Reading the interpreter out of a script's #! line, pip's shell trampoline, and pip's Windows
// launcher (an .exe with the #! line and a zip archive appended to it).
#include "board/python_launcher.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zelbrim::board {
namespace {

TEST(PythonFromHashBang, ReadsTheLineLikeTheKernel) {
    struct Case {
        std::string first_line;
        std::optional<std::vector<std::string>> expected;
    };
    const Case cases[] = {
        {"#!/work/.venv/bin/python", std::vector<std::string>{"/work/.venv/bin/python"}},
        {"#! /usr/bin/python3.11  \r", std::vector<std::string>{"/usr/bin/python3.11"}},
        {"#!/usr/bin/env python3", std::vector<std::string>{"/usr/bin/env", "python3"}},
        {"#!/opt/pypy/bin/pypy3", std::vector<std::string>{"/opt/pypy/bin/pypy3"}},
        {"#!/usr/bin/env bash", std::nullopt},  // what a pyenv shim starts with
        {"#!/bin/sh", std::nullopt},
        {"#!/usr/bin/python3 -E", std::nullopt},  // options we would have to understand
        {"#!/usr/bin/env python3 -E", std::nullopt},
        {"#!python3", std::nullopt},
        {"import sys", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(python_from_hash_bang(c.first_line), c.expected) << c.first_line;
}

TEST(PythonFromScript, TakesTheHashBangOrPipsShellTrampoline) {
    struct Case {
        const char* name;
        std::string head;
        std::optional<std::vector<std::string>> expected;
    };
    const std::string trampoline_end = "\n' '''\n# -*- coding: utf-8 -*-\nimport re\n";
    const Case cases[] = {
        {"hash_bang", "#!/venv/bin/python\nimport sys\n", std::vector<std::string>{"/venv/bin/python"}},
        {"trampoline_with_space",
         "#!/bin/sh\n'''exec' \"/home/me/my venvs/tools/bin/python\" \"$0\" \"$@\"" + trampoline_end,
         std::vector<std::string>{"/home/me/my venvs/tools/bin/python"}},
        {"trampoline_long_path", "#!/bin/sh\n'''exec' /" + std::string(150, 'd') + "/bin/python3 \"$0\" \"$@\"" +
                                     trampoline_end,
         std::vector<std::string>{"/" + std::string(150, 'd') + "/bin/python3"}},
        {"shell_expansion_inside", "#!/bin/sh\n'''exec' \"$HOME/venv/bin/python\" \"$0\" \"$@\"" + trampoline_end,
         std::nullopt},
        {"not_python", "#!/bin/sh\n'''exec' \"/usr/bin/node\" \"$0\" \"$@\"" + trampoline_end, std::nullopt},
        {"unquoted_with_space", "#!/bin/sh\n'''exec' /my venv/bin/python \"$0\" \"$@\"" + trampoline_end, std::nullopt},
        {"relative", "#!/bin/sh\n'''exec' \"venv/bin/python\" \"$0\" \"$@\"" + trampoline_end, std::nullopt},
        {"other_arguments", "#!/bin/sh\n'''exec' \"/v/bin/python\" -E \"$0\" \"$@\"" + trampoline_end, std::nullopt},
        {"plain_shell_script", "#!/bin/sh\nexec /v/bin/python -m mpremote \"$@\"\n", std::nullopt},
        {"first_line_only", "#!/bin/sh", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(python_from_script(c.head), c.expected) << c.name;
}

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
    const std::string sizes = little_endian(0, 4) + little_endian(content.size(), 4) + little_endian(content.size(), 4);
    const std::string local = "PK\x03\x04" + little_endian(20, 2) + little_endian(0, 2) + little_endian(0, 2) +
                              little_endian(0, 4) + sizes + little_endian(name.size(), 2) + little_endian(0, 2) +
                              name + content;
    const std::string central = std::string("PK\x01\x02") + little_endian(20, 2) + little_endian(20, 2) +
                                little_endian(0, 2) + little_endian(0, 2) + little_endian(0, 4) + sizes +
                                little_endian(name.size(), 2) + little_endian(0, 2) + little_endian(0, 2) +
                                little_endian(0, 2) + little_endian(0, 2) + little_endian(0, 4) +
                                little_endian(0, 4) + name;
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

}  // namespace
}  // namespace zelbrim::board
