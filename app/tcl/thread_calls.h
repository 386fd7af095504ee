#pragma once
// Calls from other threads, run on the thread that made this object (the
// window's): each is queued as a Tcl event for that thread, which is woken to
// run it from its event loop. The only way the upload worker reaches the window.

#include "app/tcl/interp.h"

#include <tcl.h>

#include <deque>
#include <functional>
#include <mutex>

namespace zelbrim::tcl {

class ThreadCalls {
public:
    // The calling thread becomes the one the calls run on.
    explicit ThreadCalls(Interp& interp);
    // On that thread: calls not yet run never run, and later posts are dropped.
    ~ThreadCalls();
    ThreadCalls(const ThreadCalls&) = delete;
    ThreadCalls& operator=(const ThreadCalls&) = delete;

    // From any thread. Calls run in the order posted. An exception a call throws
    // becomes a background error of the interpreter.
    void post(std::function<void()> call);

private:
    static int run_event(Tcl_Event* event, int flags);
    static int is_ours(Tcl_Event* event, ClientData calls);
    void run_next();

    Interp& interp_;
    Tcl_ThreadId owner_;
    std::mutex mutex_;
    std::deque<std::function<void()>> calls_;
    bool open_ = true;
};

}  // namespace zelbrim::tcl
