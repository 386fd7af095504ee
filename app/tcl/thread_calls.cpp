#include "app/tcl/thread_calls.h"

#include <exception>

namespace zelbrim::tcl {
namespace {

// One queued event per call; the call itself waits in ThreadCalls, in order.
struct CallEvent {
    Tcl_Event header;
    ThreadCalls* calls;
};

}  // namespace

ThreadCalls::ThreadCalls(Interp& interp) : interp_(interp), owner_(Tcl_GetCurrentThread()) {}

ThreadCalls::~ThreadCalls() {
    {
        std::lock_guard lock(mutex_);
        open_ = false;
        calls_.clear();
    }
    Tcl_DeleteEvents(is_ours, this);
}

void ThreadCalls::post(std::function<void()> call) {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    calls_.push_back(std::move(call));
    // Tcl frees the event once it has run, on the owner's thread.
    auto* event = static_cast<CallEvent*>(static_cast<void*>(Tcl_Alloc(sizeof(CallEvent))));
    event->header.proc = run_event;
    event->header.nextPtr = nullptr;
    event->calls = this;
    Tcl_ThreadQueueEvent(owner_, &event->header, TCL_QUEUE_TAIL);
    Tcl_ThreadAlert(owner_);
}

int ThreadCalls::run_event(Tcl_Event* event, int flags) {
    // They change what the window shows: run them where window events are taken.
    if (!(flags & TCL_WINDOW_EVENTS)) return 0;
    reinterpret_cast<CallEvent*>(event)->calls->run_next();
    return 1;
}

int ThreadCalls::is_ours(Tcl_Event* event, ClientData calls) {
    return event->proc == run_event && reinterpret_cast<CallEvent*>(event)->calls == calls;
}

void ThreadCalls::run_next() {
    std::function<void()> call;
    {
        std::lock_guard lock(mutex_);
        if (calls_.empty()) return;
        call = std::move(calls_.front());
        calls_.pop_front();
    }
    try {
        call();
    } catch (const std::exception& error) {
        Tcl_SetObjResult(interp_.raw(), Obj::from_utf8(error.what()).get());
        Tcl_BackgroundException(interp_.raw(), TCL_ERROR);
    }
}

}  // namespace zelbrim::tcl
