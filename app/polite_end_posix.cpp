// SIGTERM, SIGHUP and SIGINT reach the window's thread through a pipe the
// signal handler writes one byte to: the only thing it may safely do. The
// handler puts every one of the three back to its default at once, so a second
// signal ends the program as it would have without us. A signal the program
// was started with ignored (nohup, a background job) stays ignored.

#include "app/polite_end.h"

#include "app/tcl/exit_hook.h"
#include "app/tcl/file_watch_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace zelbrim {
namespace {

constexpr std::array polite_signals = {SIGTERM, SIGHUP, SIGINT};
// Which of them we listen to; written before any handler is in place.
std::array<bool, polite_signals.size()> listening{};
int wake_pipe[2] = {-1, -1};

void set_disposition(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, nullptr);
}

extern "C" void on_polite_signal(int) {
    const int saved = errno;
    for (std::size_t i = 0; i < polite_signals.size(); ++i) {
        if (listening[i]) set_disposition(polite_signals[i], SIG_DFL);
    }
    const char byte = 1;
    (void)write(wake_pipe[1], &byte, 1);
    errno = saved;
}

bool ignored_at_start(int signal_number) {
    struct sigaction current {};
    return sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

struct PoliteEndings::Platform {
    std::unique_ptr<tcl::FileWatch> watch;
};

PoliteEndings::PoliteEndings(tcl::Interp& tk) : tk_(tk), platform_(std::make_unique<Platform>()) {
    tcl::set_exit_handler([this](int status) { exit_after_close(status); });
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;  // then signals keep their defaults
    platform_->watch = std::make_unique<tcl::FileWatch>(wake_pipe[0], [this] {
        char bytes[64];
        while (read(wake_pipe[0], bytes, sizeof bytes) > 0) {
        }
        request_close();
    });
    for (std::size_t i = 0; i < polite_signals.size(); ++i) listening[i] = !ignored_at_start(polite_signals[i]);
    for (std::size_t i = 0; i < polite_signals.size(); ++i) {
        if (listening[i]) set_disposition(polite_signals[i], on_polite_signal);
    }
}

PoliteEndings::~PoliteEndings() {
    tcl::set_exit_handler(nullptr);
    if (!platform_->watch) return;
    for (std::size_t i = 0; i < polite_signals.size(); ++i) {
        if (listening[i]) set_disposition(polite_signals[i], SIG_DFL);
        listening[i] = false;
    }
    platform_->watch.reset();
    close(wake_pipe[0]);
    close(wake_pipe[1]);
    wake_pipe[0] = wake_pipe[1] = -1;
}

}  // namespace zelbrim
