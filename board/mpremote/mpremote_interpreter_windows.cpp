// On Windows pip and pipx install mpremote as mpremote.exe, a launcher with
// the interpreter's path written into it (python_launcher.h). The interpreter
// must still exist: a launcher left behind by a removed Python names nothing.
// A venv's python.exe (pip in a venv, and every pipx install) only hands the
// run on to the Python its pyvenv.cfg names as `home`; with that one gone the
// command fails, and so there is no helper either.
// A batch file found first stands for the program run_process would start in
// its place (program_to_start.h: pyenv-win's shim is asked once, then
// remembered), and that program is read.
#include "board/mpremote/mpremote_interpreter.h"

#include "board/process/program_to_start.h"
#include "board/mpremote/python_launcher.h"
#include "view/windows_text.h"

#include <windows.h>

#include <filesystem>
#include <fstream>

namespace zelbrim::board {
namespace {

// Launchers are about 100 KB; anything far larger is not one.
constexpr std::uintmax_t largest_launcher = 4u << 20;
// pyvenv.cfg is a few lines.
constexpr std::uintmax_t largest_pyvenv_cfg = 64u << 10;

bool is_file(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::uintmax_t largest) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > largest) return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!file.read(bytes.data(), static_cast<std::streamsize>(size))) return std::nullopt;
    return bytes;
}

// False when the interpreter is a venv's and the Python it hands runs to is gone. The venv's
// python.exe looks for pyvenv.cfg beside itself, then one folder up (venv\Scripts\python.exe).
bool venv_base_is_there(const std::filesystem::path& interpreter) {
    for (const auto& folder : {interpreter.parent_path(), interpreter.parent_path().parent_path()}) {
        const auto cfg = folder / L"pyvenv.cfg";
        if (!is_file(cfg)) continue;
        const auto text = read_small_file(cfg, largest_pyvenv_cfg);
        const auto home = text ? venv_home(*text) : std::nullopt;
        const auto wide_home = home ? wide_from_utf8(*home) : std::nullopt;
        return wide_home && is_file(std::filesystem::path(*wide_home) / interpreter.filename());
    }
    return true;  // not a venv
}

}  // namespace

std::optional<std::vector<std::string>> mpremote_interpreter(const std::string& found_path) {
    std::string command_path = found_path;
    if (is_batch_file(found_path)) {
        const auto program = program_to_start(found_path).path;
        if (!program) return std::nullopt;
        command_path = *program;
    }
    const auto wide_path = wide_from_utf8(command_path);
    if (!wide_path) return std::nullopt;
    const auto bytes = read_small_file(std::filesystem::path(*wide_path), largest_launcher);
    if (!bytes) return std::nullopt;

    const auto interpreter = python_from_windows_launcher(*bytes);
    if (!interpreter) return std::nullopt;
    const auto wide_interpreter = wide_from_utf8(*interpreter);
    if (!wide_interpreter || !is_file(*wide_interpreter) || !venv_base_is_there(*wide_interpreter)) {
        return std::nullopt;
    }
    return std::vector<std::string>{*interpreter};
}

}  // namespace zelbrim::board
