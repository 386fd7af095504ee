// The distribution's Python decides: pip where it may install, pipx where it
// is marked as managed by the system's package manager.
#include "board/mpremote_install_hint.h"

#include <cctype>
#include <system_error>

namespace zelbrim::board {
namespace {

bool is_python3_library(const std::string& name) {
    const std::string prefix = "python3.";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    }
    return true;
}

}  // namespace

bool python_externally_managed(const std::filesystem::path& lib_folder) {
    std::error_code error;
    std::filesystem::directory_iterator entries(lib_folder, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (!is_python3_library(entries->path().filename().string())) continue;
        std::error_code ignored;
        if (std::filesystem::is_regular_file(entries->path() / "EXTERNALLY-MANAGED", ignored)) return true;
    }
    return false;
}

std::string mpremote_install_hint() {
    return python_externally_managed("/usr/lib") ? mpremote_pipx_hint : mpremote_pip_hint;
}

}  // namespace zelbrim::board
