// On Windows the end of the session comes to the window as WM_QUERYENDSESSION,
// which Tk passes on as the WM_SAVE_YOURSELF protocol; a console we are
// attached to (the one we were started from, or the hidden one the mpremote
// runs share) sends its close, Ctrl+C and Ctrl+Break to a handler that runs on
// a thread of the system's, which passes the request to the window's thread.
// For a console's close the system ends the process when the handler returns,
// so the handler waits; the system's own time limit still applies.

#include "app/polite_end.h"

#include "app/tcl/exit_hook.h"
#include "app/tcl/thread_calls.h"

#include <windows.h>

#include <atomic>

namespace zelbrim {
namespace {

constexpr const char* session_end_command = "::zelbrim::end_of_session";

std::atomic<tcl::ThreadCalls*> window_calls{nullptr};
std::atomic<bool> requested{false};
std::function<void()>* console_request = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
    tcl::ThreadCalls* calls = window_calls.load();
    // A second request, or one before the window listens: the system's default.
    if (!calls || requested.exchange(true)) return FALSE;
    calls->post([] {
        if (console_request) (*console_request)();
    });
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(INFINITE);
    return TRUE;
}

}  // namespace

struct PoliteEndings::Platform {
    explicit Platform(tcl::Interp& tk) : calls(tk) {}
    tcl::ThreadCalls calls;
    std::function<void()> request;
};

PoliteEndings::PoliteEndings(tcl::Interp& tk) : tk_(tk), platform_(std::make_unique<Platform>(tk)) {
    tcl::set_exit_handler([this](int status) { exit_after_close(status); });
    platform_->request = [this] { request_close(); };
    console_request = &platform_->request;
    window_calls = &platform_->calls;
    SetConsoleCtrlHandler(on_console_event, TRUE);
    tk_.create_command(session_end_command, [this](const std::vector<std::string>&) { request_close(); });
    tk_.eval({"wm", "protocol", ".", "WM_SAVE_YOURSELF", session_end_command});
}

PoliteEndings::~PoliteEndings() {
    SetConsoleCtrlHandler(on_console_event, FALSE);
    window_calls = nullptr;
    console_request = nullptr;
    tcl::set_exit_handler(nullptr);
}

}  // namespace zelbrim
