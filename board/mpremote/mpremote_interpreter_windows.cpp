// On Windows pip and pipx install mpremote as mpremote.exe, a launcher with
// the interpreter's path written into it (python_launcher.h). The interpreter
// must still exist: a launcher left behind by a removed Python names nothing.
// A batch file found first stands for the program run_process would start in
// its place (program_to_start.h), and that program is read.
#include "board/mpremote/mpremote_interpreter.h"

#include "board/process/program_to_start.h"
#include "board/process/python_launcher.h"
#include "view/windows_text.h"

#include <windows.h>

#include <filesystem>
#include <fstream>

namespace zelbrim::board {
namespace {

// Launchers are about 100 KB; anything far larger is not one.
constexpr std::uintmax_t largest_launcher = 4u << 20;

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
    const std::filesystem::path path(*wide_path);
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > largest_launcher) return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!file.read(bytes.data(), static_cast<std::streamsize>(size))) return std::nullopt;

    const auto interpreter = python_from_windows_launcher(bytes);
    if (!interpreter) return std::nullopt;
    const auto wide_interpreter = wide_from_utf8(*interpreter);
    if (!wide_interpreter) return std::nullopt;
    const DWORD attributes = GetFileAttributesW(wide_interpreter->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    return std::vector<std::string>{*interpreter};
}

}  // namespace zelbrim::board
