#pragma once
// Requests to end the program that come from outside its window: SIGTERM and
// SIGHUP (a logout, systemd stopping a session), SIGINT sent to us, Tcl's
// `exit`, and on Windows the end of the session and a console's close. Each
// takes the path a close of the window takes: the copy under way finishes,
// nothing further is started or shown, the board is not reset, and the
// program ends (a signal or the session's end: with status 0; Tcl's exit: with
// the status it names). A second request ends the program at once, as the
// first would have if we did not listen (polite_end_posix.cpp,
// polite_end_windows.cpp).

#include "app/tcl/interp.h"

#include <functional>
#include <memory>

namespace zelbrim {

class PoliteEndings {
public:
    // Listens from now on. Until close_with() says otherwise, a request closes the
    // main window, as the window manager's close does before the program has
    // taken over the close.
    explicit PoliteEndings(tcl::Interp& tk);
    // Stops listening: the defaults are back.
    ~PoliteEndings();
    PoliteEndings(const PoliteEndings&) = delete;
    PoliteEndings& operator=(const PoliteEndings&) = delete;

    // What a request does from now on; called on the window's thread.
    void close_with(std::function<void()> close);

private:
    struct Platform;
    // Tcl's exit: close, run the window's events until the window is gone, then exit.
    [[noreturn]] void exit_after_close(int status);
    void request_close();

    tcl::Interp& tk_;
    std::function<void()> close_;
    bool exiting_ = false;
    std::unique_ptr<Platform> platform_;
};

}  // namespace zelbrim
