#include "board/process/program_path.h"
#include "board/process/program_path_posix.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace zelbrim::board {
namespace {

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The home folder as the shell's ~ means it: HOME, or the user's entry in the password database.
std::string home_folder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return "";
}

}  // namespace

std::vector<std::string> command_candidates(const std::string& name) {
    if (name.find('/') != std::string::npos) return {name};
    if (name.empty()) return {};
    std::string dirs;
    if (const char* path = std::getenv("PATH")) {
        dirs = path;
    } else {
        dirs.resize(confstr(_CS_PATH, nullptr, 0));
        confstr(_CS_PATH, dirs.data(), dirs.size());
        dirs.resize(dirs.empty() ? 0 : dirs.size() - 1);
    }
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = dirs.substr(start, end - start);
        paths.push_back((dir.empty() ? "." : dir) + "/" + name);
        start = end + 1;
    }
    std::string home = home_folder();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (!home.empty()) {
        const std::string candidate = (home == "/" ? "" : home) + "/.local/bin/" + name;
        if (std::find(paths.begin(), paths.end(), candidate) == paths.end()) paths.push_back(candidate);
    }
    return paths;
}

// The first candidate that is a program we may run: the one execve succeeds
// with, as the others fail with errors posix_spawnp passes over.
std::optional<std::string> find_on_path(const std::string& command) {
    for (const std::string& candidate : command_candidates(command)) {
        if (is_executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace zelbrim::board
