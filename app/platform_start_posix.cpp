// On POSIX systems the standard streams are inherited from whoever started us,
// and Tcl/Tk come from the system with their library paths compiled in.
#include "app/platform_start.h"

#include <signal.h>

#include <system_error>

namespace zelbrim {

void connect_standard_streams_to_console() {}

void use_bundled_tcl_library() {}

std::filesystem::path program_folder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : program.parent_path();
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
