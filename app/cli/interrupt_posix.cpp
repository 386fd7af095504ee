#include "app/cli/interrupt.h"

#include <signal.h>

namespace zelbrim::cli {
namespace {

std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void on_interrupt(int) { requested = true; }

}  // namespace

void catch_interrupts() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // Reads and writes carry on; the waits for a tool, which do not restart, look again.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

const std::atomic<bool>& interrupt_requested() { return requested; }

}  // namespace zelbrim::cli
