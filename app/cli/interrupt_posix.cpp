#include "app/cli/interrupt.h"

#include <cerrno>

#include <signal.h>
#include <unistd.h>

namespace zelbrim::cli {
namespace {

constexpr int polite_signals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<bool> requested{false};
std::atomic<int> first_signal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "set from a signal handler");

void on_request(int number) {
    int none = 0;
    if (!first_signal.compare_exchange_strong(none, number)) {
        // Asked again: the signal's own end, at once (sigaction and raise may be called here).
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        sigemptyset(&plain.sa_mask);
        sigaction(number, &plain, nullptr);
        raise(number);
        return;
    }
    // After the number, so whoever sees the request also sees which signal made it.
    requested = true;
    // Heard: said at once (write may be called here), as the copy under way may take a while.
    const int saved_errno = errno;
    (void)!write(STDERR_FILENO, stopping_after_copy_text.data(), stopping_after_copy_text.size());
    (void)!write(STDERR_FILENO, "\n", 1);
    errno = saved_errno;
}

bool ignored_at_start(int number) {
    struct sigaction current {};
    return sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void catch_interrupts() {
    struct sigaction action {};
    action.sa_handler = on_request;
    sigemptyset(&action.sa_mask);
    for (int number : polite_signals) sigaddset(&action.sa_mask, number);
    // Reads and writes carry on; the waits for a tool, which do not restart, look again.
    action.sa_flags = SA_RESTART;
    // One ignored at start (nohup, a background job of a script) stays ignored, as it was asked to.
    for (int number : polite_signals) {
        if (!ignored_at_start(number)) sigaction(number, &action, nullptr);
    }
}

const std::atomic<bool>& interrupt_requested() { return requested; }

int interrupted_exit_status() { return 128 + (first_signal != 0 ? first_signal.load() : SIGINT); }

}  // namespace zelbrim::cli
