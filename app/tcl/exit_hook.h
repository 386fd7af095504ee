#pragma once
// Tcl's `exit` (and Tcl_Exit), taken over: a script, a theme or a remote
// request that asks the interpreter to exit reaches a handler of ours instead
// of ending the process where it stands.

#include <functional>

namespace zelbrim::tcl {

// From now on `exit STATUS` calls handler(STATUS); the handler must not return:
// it ends with exit_now. An empty handler gives Tcl its own exit back.
void set_exit_handler(std::function<void(int status)> handler);

// Tcl's own exit, as it would have run without a handler.
[[noreturn]] void exit_now(int status);

}  // namespace zelbrim::tcl
