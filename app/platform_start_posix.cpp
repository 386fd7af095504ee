// On POSIX systems the standard streams are inherited from whoever started us,
// and Tcl/Tk come from the system with their library paths compiled in.
#include "app/platform_start.h"

#include <signal.h>

namespace zelbrim {

void connect_standard_streams_to_console() {}

void use_bundled_tcl_library() {}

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
