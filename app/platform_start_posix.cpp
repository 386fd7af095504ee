// On POSIX systems the standard streams are inherited from whoever started us,
// and Tcl/Tk come from the system with their library paths compiled in.
#include "app/platform_start.h"

#include <signal.h>

#include <cstdlib>
#include <system_error>

namespace zelbrim {

void connect_standard_streams_to_console() {}

void use_bundled_tcl_library() {}

std::filesystem::path program_folder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : program.parent_path();
}

// As the XDG base directory rules say: XDG_DATA_HOME when it is an absolute
// path, else ~/.local/share.
std::filesystem::path user_resources_folder() {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home && data_home[0] == '/') return std::filesystem::path(data_home) / "zelbrim";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::filesystem::path(home) / ".local/share/zelbrim";
    return {};
}

// Installed as /usr/bin/zelbrim with its data in /usr/share/zelbrim (or under
// /usr/local, or wherever the prefix is): the same relative place.
std::filesystem::path installed_resources() {
    const std::filesystem::path folder = program_folder();
    if (folder.empty()) return {};
    return (folder / "../share/zelbrim/Resources").lexically_normal();
}

std::string how_to_start() {
    return "Start zelbrim in the folder that holds Resources (the repository's root, where scripts/run.sh "
           "starts it), or keep Resources beside the program.";
}

// SIGCHLD ignored survives exec, and with it the kernel reaps our children
// itself: waitpid finds none. SIGPIPE stays as Tcl sets it (ignored: a write to
// a closed pipe fails instead of ending us); children get both at their defaults.
void use_default_child_signal() {
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    sigaction(SIGCHLD, &defaults, nullptr);
}

}  // namespace zelbrim
